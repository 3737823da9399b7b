// The rules every drop-file reader and writer shares: finding and reading the
// file, lines and their ends, numbers and their ranges. The safe rewrite is
// system/files.h's WriteBackFile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "records/caller_info.h"
#include "system/fd.h"
#include "system/durable_file.h"  // WriteBackFile, the safe rewrite
#include "system/text.h"

namespace lotmara {

// Door error codes the drop files raise besides those of system/door_error.h.
inline constexpr int kErrIllegalFunctionCall = 5;  // a GTUSER.BBS line without its fields
inline constexpr int kErrTypeMismatch = 13;        // no number where the door needs one
inline constexpr int kErrOutOfStringSpace = 14;    // a text line longer than any drop file's
inline constexpr int kErrBadFileMode = 54;         // a NUL byte in a text drop file

// Shows nothing; waits up to seconds for a local key (taking it) or the time.
void PauseForKey(int seconds);

// Where a reader is: the format's location number and the file, for errors.
struct ReadPlace {
  int location = 0;
  std::string path;
};

// Ends the reading of a drop file that no BBS would write: the error screen
// and the error log name the file and what is wrong with it.
[[noreturn]] void Refuse(const ReadPlace& at, int code, const std::string& detail);

// A text file's lines and how it ended them.
struct TextLines {
  std::vector<std::string> lines;  // at least the number asked for; missing ones empty
  std::vector<std::string> raw;    // the lines present, untrimmed
  std::vector<std::string> ends;   // the end of each line present ("" for a last line without one)
  std::string bom;                 // a UTF-8 byte-order mark that preceded line 1
  std::string tail;                // Ctrl-Z and the bytes after it
  bool lfOnly = false;             // every line end read was LF alone
  int found = 0;                   // lines actually present in the file
};

// Reads up to count lines (every line when count is negative) of the file at
// path (found case-insensitively). LF ends a line, with any CRs before it;
// Ctrl-Z ends the file as on DOS; a UTF-8 byte-order mark before line 1 is
// set aside. Lines are trimmed of blanks when trim is set. A line over 32767
// bytes, a NUL byte or a file over 1 MiB marks a damaged file and throws; so
// does a file that cannot be read.
TextLines ReadTextLines(const std::string& path, int count, bool trim, const ReadPlace& at);

// Joins lines, each ended by LF or CR LF.
std::string JoinLines(const std::vector<std::string>& lines, bool lfOnly);

// Opens a regular file for reading (found case-insensitively); throws the
// door's code for the failure. The file opened is noted by path, for the
// writers, and what a killed write-back left beside it is removed.
Fd OpenForReading(const std::string& path, int location);

// Writes a drop file back whole, or one record of it in place, only to the
// file that was read under path (system/files.h's WriteBackFile and
// WriteBackAt): a name that leads elsewhere now is refused, naming the file
// and what changed, and nothing is written.
void WriteBack(const std::string& path, const std::string& bytes, int location);
void WriteBackRecord(const std::string& path, const std::vector<uint8_t>& record, off_t offset,
                     int location);
// Throws as WriteBack would when the file read under path may not be written
// back now: a writer of several files asks for each before it writes any.
void CheckWriteBack(const std::string& path, int location);

// Reads the whole file at path (found case-insensitively); throws on failure
// or when it is larger than any drop file.
std::vector<uint8_t> ReadBinaryFile(const std::string& path, int location);

// Text helpers.
// Up to n characters of s from pos (1-based), "" past the end.
std::string Mid(const std::string& s, size_t pos, size_t n = std::string::npos);
std::string Left(const std::string& s, size_t n);
std::string Right(const std::string& s, size_t n);
// s with its last n characters replaced by tail (the whole of s when shorter).
std::string ReplaceEnd(const std::string& s, size_t n, const std::string& tail);

// The leading number of text as an int16 or int32, held to the field's range:
// hosts write numbers beyond it (4294967295 for "unlimited"), and a line the
// door does not change goes back as read anyway.
int16_t ReadInt16(const std::string& text, const ReadPlace& at);
int32_t ReadInt32(const std::string& text, const ReadPlace& at);

// The port number of a port name as hosts write it: the number after "COM"
// (COM2: gives 2), or the number alone (2); 0 for anything else. Only tested
// against 1-15, so never overflows.
double PortNumber(const std::string& name);
// Minutes after midnight of a time text: first two characters * 60 + last two.
int16_t MinuteOfDay(const std::string& time);
// Today as mm-dd-yy (the time as hh:mm is system/host.h's NowHhMm).
std::string TodayMmDdYy();
// logonTime and logonMinute from the current time.
void LogonNow(CallerInfo& c);
// The door's Y/N words for a flag that is on at value on.
std::string YesNo(bool on);

// One line of a text drop file, read and written by the format's table.
// A row's field is read and written as it stands (text, or a number in
// canonical decimal). read, when set, runs after the field is stored and does
// what else the line means; write, when set, makes the line instead of the
// field. written, when set, decides whether the file reaches this line: the
// first row it refuses ends the file there.
struct LineRule {
  int line = 0;
  bool live = false;  // the door keeps it up to date: always written from the session
  std::string CallerInfo::*text = nullptr;
  int16_t CallerInfo::*int16 = nullptr;
  int32_t CallerInfo::*int32 = nullptr;
  bool ifNotEmpty = false;  // an empty entry leaves the field as it was
  void (*read)(const std::string& entry, const ReadPlace& at) = nullptr;
  std::string (*write)() = nullptr;
  bool (*written)() = nullptr;
};

// True when the rows number the lines 1, 2, 3, ... in order (for static_assert).
constexpr bool LinesInOrder(std::span<const LineRule> rules) {
  for (size_t i = 0; i < rules.size(); ++i)
    if (rules[i].line != static_cast<int>(i) + 1) return false;
  return true;
}

// What a format needs before a session can start on it: the lines up to the
// last whose field the door uses, and the line of the minutes left, which
// must hold a number.
struct FileNeeds {
  int lines = 0;
  int minutesLine = 0;
};

// Reads the file at Caller().dropFilePath by the format's table: CheckDropFile,
// one entry per row (trimmed unless trim is false), the rows applied in line
// order. A file below its needs or holding control characters outside the
// caller's names is refused.
// Keeps the file as read for the writer.
void ReadByTable(std::span<const LineRule> rules, int location, const FileNeeds& needs,
                 bool trim = true);
// Notes what the writer would make of each line of the table last read, so
// that a line whose field has not changed since goes back as read. The
// reader does it; the start-up does it again once it has completed the record.
void NoteFieldsAsRead();
// Rewrites Caller().dropFilePath from the table: a line whose field the door
// did not change as read, the others as the table writes them, then the lines
// after the table as read, with the file's own line ends. Never fewer lines
// than the file had.
void WriteByTable(std::span<const LineRule> rules, int location);

}  // namespace lotmara
