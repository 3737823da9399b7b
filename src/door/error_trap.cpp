#include "door/error_trap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

// One log line; a failure with a detail also names its file and what was
// wrong, so the sysop can tell which drop file the BBS got wrong.
void AppendLog(int code, int location, const std::string& file, const std::string& detail) {
  WallTime t = TheHost().clock->Now();
  std::string line = ErrorLogLine(code, location, t.month, t.day, t.year, t.hour, t.minute, t.second);
  if (!detail.empty()) line.insert(line.size() - 2, " " + file + ": " + detail);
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
  // Never through a link, never blocking on a FIFO, only a regular file.
  const std::string name = ResolveDosName("TABRIX.ERR");
  int fd = -1;
  try {
    fd = OpenRegularFile(name, O_WRONLY | O_APPEND | O_CREAT, 0644, 0);
  } catch (const NotARegularFile& e) {
    FinalWords() += std::string("Lotmara: ") + e.what() + "; the error log was not written\n";
  }
  if (fd < 0) return;
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  fsync(fd);
  close(fd);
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
