#include "door/error_trap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/door_error.h"
#include "system/host.h"
#include "system/numbers.h"
#include "system/regular_file.h"
#include "system/services.h"
#include "screen/video.h"

namespace lotmara {

namespace {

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

// The error screen on the local console; file names what failed when known,
// detail what was wrong with it.
void ShowErrorScreen(int code, const std::string& file, const std::string& detail) {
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
}

// One log line; the file that failed and what was wrong with it (or the
// system's reason) follow on the same line, so the sysop reading the log
// learns what to fix.
void AppendLog(int code, int location, const std::string& file, const std::string& detail) {
  WallTime t = TheHost().clock->Now();
  std::string line = ErrorLogLine(code, location, t.month, t.day, t.year, t.hour, t.minute, t.second);
  std::string what = file.empty() ? detail : detail.empty() ? file : file + ": " + detail;
  if (!what.empty()) line.insert(line.size() - 2, " " + what);
  AppendToErrorLog(line);
}

[[noreturn]] void Report(int location, int code, const std::string& file, const std::string& detail) {
  ShowErrorScreen(code, file, detail);
  FinalWords() += std::string("Lotmara: ") + ErrorText(code) + (file.empty() ? "" : " (" + file + ")") +
                  (detail.empty() ? "" : ": " + detail) + "\n";
  Delay(2);
  AppendLog(code, location, file, detail);
  EndProgram();
}

}  // namespace

void AppendToErrorLog(const std::string& text) {
  const std::string name = ResolveDosName("TABRIX.ERR");
  // Never through a link, never blocking on a FIFO, only a regular file.
  int fd = -1;
  bool written = false;
  int err = 0;
  std::string reason;
  try {
    fd = OpenRegularFile(name, O_WRONLY | O_APPEND | O_CREAT, kDataFileMode, 0);
    if (fd < 0) err = errno;
  } catch (const NotARegularFile& e) {
    reason = "it is " + e.kind() + ", not a regular file";
  }
  if (fd >= 0) {
    ssize_t n = write(fd, text.data(), text.size());
    written = n == static_cast<ssize_t>(text.size());
    if (!written) err = n < 0 ? errno : ENOSPC;
    if (fsync(fd) != 0 && written && errno != EINVAL) err = errno, written = false;
    close(fd);
  }
  if (written) return;
  // The log is the sysop's only record of the failure: say so where they can see it.
  char cwd[4096];
  std::string where = name;
  if (name.empty() || name[0] != '/') {
    if (getcwd(cwd, sizeof cwd)) where = std::string(cwd) + (cwd[1] ? "/" : "") + name;
  }
  if (reason.empty()) reason = std::strerror(err);
  // Once per cause: the auction's trap writes twice for one failure.
  static std::string told;
  const std::string tellLine = "Lotmara: cannot write the error log " + where + ": " + reason + "\n";
  if (told != tellLine) FinalWords() += tellLine;
  told = tellLine;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) FinalWords() += "Lotmara: " + line + "\n";
    at = end + 1;
  }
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
  Report(error.location(), error.code(), error.file(), error.detail());
}

}  // namespace lotmara
