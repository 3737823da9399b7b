#include "door/error_trap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "door/supervise.h"
#include "records/process_state.h"
#include "system/door_error.h"
#include "system/files.h"
#include "system/host.h"
#include "system/numbers.h"
#include "system/regular_file.h"
#include "system/serial.h"
#include "system/services.h"
#include "system/text.h"
#include "screen/video.h"

namespace lotmara {

namespace {

// What the error log's trouble has already told standard error.
struct ErrorLogPart {
  std::string told;
};

// What the caller is to be told on standard error at the end.
struct CallerWordsPart {
  std::string words;
};

struct CodeText {
  int code;
  const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {1, "NEXT without FOR"},     {2, "Syntax Error"},          {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},          {5, "Illegal Function Call"}, {6, "Overflow"},
    {7, "Out of Memory"},        {9, "Subscript out of range"}, {10, "Duplicate Definition"},
    {11, "Division by Zero"},    {13, "Type Mismatch"},        {14, "Out of String Space"},
    {24, "Device Timeout"},      {26, "FOR without NEXT"},     {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},  {50, "FIELD overflow"},       {52, "Bad File Number"},
    {53, "File not found"},      {54, "Bad File Mode"},        {55, "File already OPEN"},
    {57, "Device I/O Error"},    {58, "File Already Exists"},  {61, "Disk Full"},
    {62, "Input Past End"},      {63, "Bad record number"},    {64, "Bad file name"},
    {68, "Device unavailable"},  {70, "Permission denied"},    {75, "Path/File access error"},
    {76, "Path not found"},
};

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

// Where in the door's code a failure was raised, as "raised at
// auction/item_file.cpp:166" (the path below src/), for the sysop's report
// to the developer.
std::string RaisedAt(const std::source_location& where) {
  std::string path = where.file_name();
  const auto src = path.rfind("/src/");
  if (src != std::string::npos) path = path.substr(src + 5);
  else if (const auto slash = path.rfind('/'); slash != std::string::npos) path = path.substr(slash + 1);
  return "raised at " + path + ":" + std::to_string(where.line());
}

// The error screen on the local console; file names what failed when known,
// detail what was wrong with it, raised where in the code.
void ShowErrorScreen(int code, const std::string& file, const std::string& detail,
                     const std::string& raised) {
  ConsoleModel& con = TheHost().console;
  con.ClearAll();
  con.Write("\a");
  DrawBigText("ERROR!", "#", 8, 20, 207);
  con.Locate(20, 20);
  con.SetColour(28, 0);
  con.Write(ErrorText(code));
  con.SetColour(15, 0);
  con.Write("  Aborting.......\r\n");
  if (!file.empty()) {
    con.Locate(21, 20);
    con.SetColour(7, 0);
    con.Write(file.substr(0, 60));
  }
  if (!detail.empty()) {
    con.Locate(22, 20);
    con.SetColour(7, 0);
    con.Write(detail.substr(0, 60));
  }
  if (!raised.empty()) {
    con.Locate(23, 20);
    con.SetColour(8, 0);
    con.Write(raised.substr(0, 60));
  }
}

// One log line; the file that failed and what was wrong with it (or the
// system's reason), then where the code raised it, follow on the same line,
// so the sysop reading the log learns what to fix.
void AppendLog(int code, int location, const std::string& file, const std::string& detail,
               const std::string& raised) {
  WallTime t = TheHost().clock->Now();
  std::string line = ErrorLogLine(code, location, t.month, t.day, t.year, t.hour, t.minute, t.second);
  std::string what = file.empty() ? detail : detail.empty() ? file : file + ": " + detail;
  if (!raised.empty()) what += what.empty() ? raised : " (" + raised + ")";
  if (!what.empty()) line.insert(line.size() - 2, " " + what);
  AppendToErrorLog(line);
}

[[noreturn]] void Report(int location, int code, const std::string& file, const std::string& detail,
                         const std::string& raised = "") {
  TellCallerTheDoorCannotGoOn();
  ShowErrorScreen(code, file, detail, raised);
  FinalWords() += std::string("Lotmara: ") + ErrorText(code) + (file.empty() ? "" : " (" + file + ")") +
                  (detail.empty() ? "" : ": " + detail) + "\n";
  Delay(2);
  AppendLog(code, location, file, detail, raised);
  EndProgram(kCannotGoOnExitCode);
}

}  // namespace

std::string& CallerWords() { return ProcessPart<CallerWordsPart>().words; }

void NoteCallerWords(const std::string& sentence) { CallerWords() = sentence; }

void TellCallerTheDoorCannotGoOn() {
  if (SerialIsOpen()) {
    // The line may be held or gone: the send is given up after a short while,
    // and a lost carrier found meanwhile ends nothing but this send.
    ClearCarrierLostHandler();
    BeginEnding();
    try {
      SerialSend(std::string("\r\n") + kTellTheSysop + "\r\n");
    } catch (const DoorError&) {
    }
    return;
  }
  if (CallerWords().empty()) NoteCallerWords(kTellTheSysop);
}

void AppendToErrorLog(const std::string& text) {
  const std::string name = ResolveDosName("TABRIX.ERR");
  // Never through a link, never blocking on a FIFO, only a regular file.
  Fd fd;
  bool written = false;
  int err = 0;
  std::string reason;
  try {
    fd = OpenDoorFile(name, FileMode::kWrite | FileMode::kAppend | FileMode::kCreate, 0);
    if (!fd) err = errno;
  } catch (const NotARegularFile& e) {
    reason = "it is " + e.kind() + ", not a regular file";
  }
  if (fd) {
    written = WriteAll(fd.get(), text);
    if (!written) err = errno;
    if (!SyncFile(fd.get()) && written && errno != EINVAL) err = errno, written = false;
    fd.Reset();
  }
  if (written) return;
  // The log is the sysop's only record of the failure: say so where they can see it.
  std::string where = name;
  if (name.empty() || name[0] != '/') {
    if (const std::string cwd = CurrentDirectory(); !cwd.empty())
      where = cwd + (cwd.size() > 1 ? "/" : "") + name;
  }
  if (reason.empty()) reason = std::strerror(err);
  // Once per cause: the auction's trap writes twice for one failure.
  std::string& told = ProcessPart<ErrorLogPart>().told;
  const std::string tellLine = "Lotmara: cannot write the error log " + where + ": " + reason + "\n";
  if (told != tellLine) FinalWords() += tellLine;
  told = tellLine;
  for (const std::string& line : SplitLines(text))
    if (!line.empty()) FinalWords() += "Lotmara: " + line + "\n";
}

const char* ErrorText(int code) {
  for (const auto& row : kCodeTexts)
    if (row.code == code) return row.text;
  return "Undefined error";
}

std::string ErrorLogLine(int code, int location, int month, int day, int year, int hour,
                         int minute, int second) {
  return "Tabrix: ERROR # " + ConsoleNumber(code) + " in Line" + ConsoleNumber(location) + " ON " +
         Two(month) + "-" + Two(day) + "-" + std::to_string(year) + " AT " + Two(hour) + ":" +
         Two(minute) + ":" + Two(second) + "\r\n";
}

void ReportError(int location, int code) { Report(location, code, "", ""); }

void ReportError(const DoorError& error) {
  Report(error.location(), error.code(), error.file(), error.detail(), RaisedAt(error.where()));
}

}  // namespace lotmara
