/*
 * Reads a text drop file into the caller's record by a table of line rules and writes it back with
 * unchanged lines kept as they were. ReadByTable splits the file, refuses damaged content, stores
 * the fields and keeps the original text; WriteByTable compares fields with their values at
 * reading to choose the old line or a new one. OpenForReading notes a file under the path asked
 * for, and writing refuses a path without a note, so reading must come first. The notes and the
 * last table used are process state.
 */
#include "dropfiles/common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "records/process_state.h"
#include "records/session.h"
#include "dropfiles/dropfiles.h"
#include "system/door_error.h"
#include "system/files.h"
#include "system/host.h"
#include "system/numbers.h"
#include "system/services.h"

namespace lotmara {

namespace {

// No drop file a BBS writes comes near these; beyond them the file is damaged.
constexpr size_t kMaxLineBytes = 32767;
constexpr size_t kMaxBinaryBytes = 1 << 20;
constexpr size_t kMaxTextBytes = 1 << 20;
constexpr const char kBom[] = "\xEF\xBB\xBF";

std::string NameOnly(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The one file a drop-file name stands for: the exact name, else the only
// name that matches it in another letter case. Two such names and no exact
// one are refused, naming both, rather than one taken at random.
std::string FindFile(const std::string& path, int location) {
  std::vector<std::string> found = DosNameMatches(path);
  if (found.size() > 1)
    Refuse({location, path}, kErrBadFileName,
           "both " + NameOnly(found[0]) + " and " + NameOnly(found[1]) + " match; name one exactly");
  return found.empty() ? path : found.front();
}

}  // namespace

namespace {

// The files read, by the path they were asked for: a writer writes back only
// to the file read.
struct NotedFilesPart {
  std::map<std::string, NotedFile> files;
  std::map<std::string, std::string> unnoted;  // why a file read could not be noted
};

NotedFile& NotedFor(const std::string& path, int location) {
  auto& files = ProcessPart<NotedFilesPart>().files;
  const auto it = files.find(path);
  if (it == files.end()) {
    const auto& unnoted = ProcessPart<NotedFilesPart>().unnoted;
    if (const auto why = unnoted.find(path); why != unnoted.end())
      throw DoorError(kErrPathAccess, location, path,
                      "could not be noted when read (" + why->second + "); nothing was written back");
    throw DoorError(kErrPathAccess, location, path, "was not read by the door; nothing was written back");
  }
  return it->second;
}

}  // namespace

Fd OpenForReading(const std::string& path, int location) {
  if (path.empty()) throw DoorError(kErrFileNotFound, location, path);
  const std::string name = FindFile(path, location);
  // Opened without blocking so that a FIFO cannot hold the door up before the regular-file test
  // below refuses it.
  Fd fd = OpenFile(name, FileMode::kRead | FileMode::kNoBlock);
  if (!fd) ThrowErrno(location, path);
  const auto facts = FactsOf(fd.get());
  if (!facts) ThrowErrno(location, path);
  if (!facts->regular) throw DoorError(kErrPathAccess, location, path);
  if (auto noted = NoteFile(fd.get(), name)) {
    RemoveStaleCopies(*noted);
    ProcessPart<NotedFilesPart>().unnoted.erase(path);
    ProcessPart<NotedFilesPart>().files.insert_or_assign(path, std::move(*noted));
  } else {
    // The read still succeeds; it is writing back that is refused later. An older note is dropped
    // so that it cannot stand in for this newer read, and a path is in one map at a time.
    ProcessPart<NotedFilesPart>().files.erase(path);
    ProcessPart<NotedFilesPart>().unnoted.insert_or_assign(path, std::strerror(errno));
  }
  return fd;
}

void WriteBack(const std::string& path, const std::string& bytes, int location) {
  WriteBackFile(NotedFor(path, location), bytes, location);
}

void CheckWriteBack(const std::string& path, int location) {
  const NotedFile& noted = NotedFor(path, location);
  if (const std::string change = ChangedSinceRead(noted); !change.empty())
    throw DoorError(kErrPathAccess, location, noted.name, change + "; nothing was written back");
}

void WriteBackRecord(const std::string& path, const std::vector<uint8_t>& record, off_t offset,
                     int location) {
  WriteBackAt(NotedFor(path, location), record.data(), record.size(), offset, location);
}

// Waits until a key comes or the time is up, and takes the key so that later reads do not see it.
// Each wait lasts at most 1000 ms, so 4 seconds without a key take four rounds or more. With 0
// seconds it just takes a key already waiting.
void PauseForKey(int seconds) {
  Host& h = TheHost();
  const int64_t end = h.clock->MonotonicMs() + int64_t{seconds} * 1000;
  while (!h.keyboard->KeyWaiting()) {
    int64_t left = end - h.clock->MonotonicMs();
    if (left <= 0) break;
    WaitForInput(static_cast<int>(std::min<int64_t>(left, 1000)));
  }
  if (h.keyboard->KeyWaiting()) h.keyboard->ReadKey();
}

// Returns only when the path opens as a regular file. Otherwise it shows the error on the console,
// pauses up to 4 seconds and throws; two names that differ in letter case throw in FindFile before
// the screen is touched.
void CheckDropFile(const std::string& path, int location) {
  if (!path.empty()) {
    Fd fd = OpenFile(FindFile(path, location), FileMode::kRead | FileMode::kNoBlock);
    if (fd) {
      const auto facts = FactsOf(fd.get());
      if (facts && facts->regular) return;
    }
  }
  ConsoleModel& con = TheHost().console;
  con.ClearAll();
  con.Write("\a");
  con.SetColour(12, 0);
  con.Locate(19, 20);
  con.Write("Error reading System File!!");
  PauseForKey(4);
  throw DoorError(kErrFileNotFound, location, path, "the file cannot be opened");
}

void Refuse(const ReadPlace& at, int code, const std::string& detail) {
  throw DoorError(code, at.location, at.path, detail);
}

// A negative count takes all lines; otherwise reading stops after count lines, and for a shorter
// file out.lines is padded with empty entries. raw, ends and found describe just what was read. A
// file of A, CR CR LF, B gives the lines A and B, the first ending in CR CR LF and the second in
// nothing.
TextLines ReadTextLines(const std::string& path, int count, bool trim, const ReadPlace& at) {
  Fd fd = OpenForReading(path, at.location);
  std::string bytes;
  // One byte over the limit is asked for, so that a file too large can be told from one that just
  // fits.
  if (!ReadToEnd(fd.get(), bytes, kMaxTextBytes + 1)) ThrowErrno(at.location, path);
  if (bytes.size() > kMaxTextBytes) Refuse(at, kErrOutOfMemory, "it is larger than any drop file");
  TextLines out;
  size_t pos = 0;
  if (bytes.compare(0, 3, kBom) == 0) {
    out.bom = kBom;
    pos = 3;
  }
  if (size_t eof = bytes.find('\x1a', pos); eof != std::string::npos) {  // DOS end-of-file mark
    out.tail = bytes.substr(eof);
    bytes.resize(eof);
  }
  bool sawCr = false, sawLf = false;
  while (pos < bytes.size() && (count < 0 || static_cast<int>(out.raw.size()) < count)) {
    size_t lf = bytes.find('\n', pos);
    std::string line = bytes.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    std::string end = lf == std::string::npos ? "" : "\n";
    // Any CRs before the LF belong to the line end (some hosts write CR CR LF).
    while (!line.empty() && line.back() == '\r') {
      line.pop_back();
      end.insert(0, "\r");
    }
    if (line.find('\0') != std::string::npos) Refuse(at, kErrBadFileMode, "it holds a NUL byte");
    if (line.size() > kMaxLineBytes)
      Refuse(at, kErrOutOfStringSpace, "line " + std::to_string(out.raw.size() + 1) + " is too long");
    // An end longer than one byte holds a CR. One such line makes lfOnly false, and a last line
    // without LF counts for neither.
    if (end.find('\n') != std::string::npos) (end.size() > 1 ? sawCr : sawLf) = true;
    // raw keeps the blanks that Trim removes, since the writer puts unchanged lines back from it.
    out.lines.push_back(trim ? Trim(line) : line);
    out.raw.push_back(std::move(line));
    out.ends.push_back(std::move(end));
    pos = lf == std::string::npos ? bytes.size() : lf + 1;
  }
  out.found = static_cast<int>(out.raw.size());
  if (count > out.found) out.lines.resize(static_cast<size_t>(count));
  out.lfOnly = sawLf && !sawCr;
  return out;
}

std::vector<uint8_t> ReadBinaryFile(const std::string& path, int location) {
  Fd fd = OpenForReading(path, location);
  std::string bytes;
  if (!ReadToEnd(fd.get(), bytes, kMaxBinaryBytes + 1)) ThrowErrno(location, path);
  if (bytes.size() > kMaxBinaryBytes) throw DoorError(kErrOutOfMemory, location, path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string JoinLines(const std::vector<std::string>& lines, bool lfOnly) {
  std::string out;
  for (const std::string& l : lines) out += l + (lfOnly ? "\n" : "\r\n");
  return out;
}

std::string Mid(const std::string& s, size_t pos, size_t n) {
  if (pos < 1 || pos > s.size()) return "";
  return s.substr(pos - 1, n);
}

std::string Left(const std::string& s, size_t n) { return s.substr(0, n); }

std::string Right(const std::string& s, size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

std::string ReplaceEnd(const std::string& s, size_t n, const std::string& tail) {
  return (s.size() <= n ? "" : s.substr(0, s.size() - n)) + tail;
}

namespace {
template <typename T>
T ReadInt(const std::string& text) {
  // Clamped before the cast, because casting a double outside the type's range is undefined:
  // "40000" read as int16_t gives 32767.
  double v = LeadingNumber(text);
  if (v < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (v > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}
}  // namespace

int16_t ReadInt16(const std::string& text, const ReadPlace&) { return ReadInt<int16_t>(text); }
int32_t ReadInt32(const std::string& text, const ReadPlace&) { return ReadInt<int32_t>(text); }

double PortNumber(const std::string& name) {
  const std::string t = TrimLeft(name);
  if (!t.empty() && t[0] >= '0' && t[0] <= '9') return LeadingNumber(t);  // "1" for COM1
  // Skips the three letters of a name such as "COM12:", giving 12.
  return LeadingNumber(Mid(name, 4));
}

// "07:05" gives 7 * 60 + 5 = 425; what stands between the two pairs is not looked at.
int16_t MinuteOfDay(const std::string& time) {
  // Two characters hold at most two digits, so the result always fits.
  return static_cast<int16_t>(LeadingNumber(Left(time, 2)) * 60 + LeadingNumber(Right(time, 2)));
}

std::string TodayMmDdYy() {
  WallTime t = TheHost().clock->Now();
  char buf[12];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", t.month % 100, t.day % 100, t.year % 100);
  return buf;
}

void LogonNow(CallerInfo& c) {
  c.logonTime = NowHhMm();
  c.logonMinute = MinuteOfDay(c.logonTime);
}

std::string YesNo(bool on) { return on ? "Y" : "N"; }

namespace {

// The table of the text file last read, for NoteFieldsAsRead.
struct ReadRulesPart {
  // A view and not a copy, so a table given to ReadByTable must outlive the call, as a constexpr
  // array at namespace scope does.
  std::span<const LineRule> rules;
};

std::span<const LineRule>& ReadRules() { return ProcessPart<ReadRulesPart>().rules; }

bool StartsWithNumber(const std::string& entry) {
  const std::string t = TrimLeft(entry);
  size_t at = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  return at < t.size() && t[at] >= '0' && t[at] <= '9';
}

// The line the table writes for a row from the record as it stands.
std::string RowText(const LineRule& r) {
  // A write function wins over the field, and a row with neither gives an empty string, which
  // makes WriteByTable keep the host's line.
  const CallerInfo& c = Caller();
  if (r.write) return r.write();
  if (r.text) return c.*r.text;
  if (r.int16) return std::to_string(c.*r.int16);
  if (r.int32) return std::to_string(c.*r.int32);
  return "";
}

// Whether a row holds one of the caller's names. A name may hold any byte a
// caller chose: it keeps its printable characters, and the output path
// replaces the controls, so a control in a name is not garbage.
bool IsNameRow(const LineRule& r) {
  return r.text == &CallerInfo::fullName || r.text == &CallerInfo::firstName ||
         r.text == &CallerInfo::lastName || r.text == &CallerInfo::alias;
}

// Refuses a file that no BBS writes: garbage, cut short, or without a
// number where the door needs the minutes left.
void CheckNeeds(const TextLines& file, const FileNeeds& needs, const ReadPlace& at,
                std::span<const LineRule> rules) {
  for (size_t i = 0; i < file.raw.size(); ++i) {
    const bool name = i < rules.size() && IsNameRow(rules[i]);
    // Unsigned, so that bytes from 0x80 up do not turn negative and count as controls.
    for (unsigned char ch : file.raw[i]) {
      // Tested before the exemption for names, since a CR left inside a line means that the text
      // was not split there.
      if (ch == '\r') Refuse(at, kErrBadFileMode, "its lines end in CR alone");
      if (ch < 0x20 && ch != '\t' && !name)
        Refuse(at, kErrBadFileMode, "line " + std::to_string(i + 1) + " holds a control character");
    }
  }
  if (file.found < needs.lines)
    Refuse(at, kErrInputPastEnd,
           file.found == 0 ? "it is empty"
                           : "it has " + std::to_string(file.found) + " lines of the " +
                                 std::to_string(needs.lines) + " the door needs");
  // The count test above makes this index valid as long as minutesLine does not exceed
  // needs.lines.
  if (needs.minutesLine > 0 && !StartsWithNumber(file.raw[needs.minutesLine - 1]))
    Refuse(at, kErrTypeMismatch,
           "line " + std::to_string(needs.minutesLine) + ", the minutes left, holds no number");
}

}  // namespace

void ReadByTable(std::span<const LineRule> rules, int location, const FileNeeds& needs, bool trim) {
  CallerInfo& c = Caller();
  const ReadPlace at{location, c.dropFilePath};
  CheckDropFile(c.dropFilePath, location);
  TextLines file = ReadTextLines(c.dropFilePath, -1, trim, at);
  CheckNeeds(file, needs, at, rules);
  c.lfLineEnds = file.lfOnly;
  c.dropFileText = {file.raw, file.ends, {}, file.bom, file.tail};
  if (file.lines.size() < rules.size()) file.lines.resize(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const LineRule& r = rules[i];
    const std::string& entry = file.lines[i];
    // The field keeps the value it had before, such as the node 1 preset by ReadCallinfo.
    if (r.ifNotEmpty && entry.empty()) continue;
    if (r.text) c.*r.text = entry;
    if (r.int16) c.*r.int16 = ReadInt16(entry, at);
    if (r.int32) c.*r.int32 = ReadInt32(entry, at);
    // Runs after the field is stored, so it can derive from it or replace it, as CHAIN.TXT does
    // for an empty real name.
    if (r.read) r.read(entry, at);
  }
  ReadRules() = rules;
  NoteFieldsAsRead();
}

void NoteFieldsAsRead() {
  std::vector<std::string>& readBack = Caller().dropFileText.readBack;
  const std::span<const LineRule> rules = ReadRules();
  readBack.assign(rules.size(), "");
  for (size_t i = 0; i < rules.size(); ++i)
    if (!rules[i].live) readBack[i] = RowText(rules[i]);
}

void WriteByTable(std::span<const LineRule> rules, int location) {
  CallerInfo& c = Caller();
  const CallerInfo::TextImage& was = c.dropFileText;
  const size_t found = was.lines.size();
  size_t tableLines = 0;
  for (const LineRule& r : rules) {
    // The first row that says it is not written ends the count, so rows after it are not added to
    // a shorter file.
    if (r.written && !r.written()) break;
    ++tableLines;
  }
  // The file never loses lines: 29 lines read for a table of 36 become 36, and 40 stay 40.
  const size_t total = std::max(tableLines, found);
  const std::string newEnd = c.lfLineEnds ? "\n" : "\r\n";
  std::string out = was.bom;
  for (size_t i = 0; i < total; ++i) {
    std::string line;
    if (i < rules.size()) {
      const LineRule& r = rules[i];
      line = RowText(r);
      // Equal text means the field is unchanged, so the host's own form survives: "050" read as 50
      // goes back as "050", but a level changed to 60 is written as "60".
      if (i < found && !r.live && i < was.readBack.size() && was.readBack[i] == line) line = was.lines[i];
    } else {
      line = was.lines[i];  // past the format's lines: as read
    }
    std::string end = i < found ? was.ends[i] : newEnd;
    // A last line read without LF would run into the one added after it.
    if (end.find('\n') == std::string::npos && i + 1 < total) end = newEnd;  // lines follow it now
    out += line + end;
  }
  out += was.tail;
  WriteBack(c.dropFilePath, out, location);
}

}  // namespace lotmara
