#include "dropfiles/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "door/session.h"
#include "dropfiles/dropfiles.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/numbers.h"
#include "system/services.h"

namespace lotmara {

namespace {

// No drop file a BBS writes comes near these; beyond them the file is damaged.
constexpr size_t kMaxLineBytes = 32767;
constexpr size_t kMaxBinaryBytes = 1 << 20;

void WriteAll(int fd, const std::string& bytes, int location, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(location, path);
    done += static_cast<size_t>(n);
  }
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes bytes over the file in place: the fallback where the directory takes
// no new file but the drop file itself is writable.
void OverwriteInPlace(const std::string& target, const std::string& bytes, int location,
                      const std::string& path) {
  FileDescriptor fd(open(target.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0660));
  if (fd.get() < 0) ThrowErrno(location, path);
  WriteAll(fd.get(), bytes, location, path);
  if (fsync(fd.get()) != 0) ThrowErrno(location, path);
  if (!fd.Close()) ThrowErrno(location, path);
}

}  // namespace

FileDescriptor OpenForReading(const std::string& path, int location) {
  if (path.empty()) throw DoorError(kErrFileNotFound, location, path);
  FileDescriptor fd(open(ResolveDosName(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) ThrowErrno(location, path);
  struct stat st{};
  if (fstat(fd.get(), &st) != 0) ThrowErrno(location, path);
  if (!S_ISREG(st.st_mode)) throw DoorError(kErrPathAccess, location, path);
  return fd;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

bool FileDescriptor::Close() {
  int fd = fd_;
  fd_ = -1;
  return fd < 0 || close(fd) == 0;
}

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

void CheckDropFile(const std::string& path, int location) {
  if (!path.empty()) {
    FileDescriptor fd(open(ResolveDosName(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st{};
    if (fd.get() >= 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) return;
  }
  ConsoleModel& con = TheHost().console;
  con.ClearAll();
  con.Write("\a");
  con.SetColour(12, 0);
  con.Locate(19, 20);
  con.Write("Error reading System File!!");
  PauseForKey(4);
  throw DoorError(kErrFileNotFound, location, path);
}

TextLines ReadTextLines(const std::string& path, int count, bool trim, const ReadPlace& at) {
  FileDescriptor fd = OpenForReading(path, at.location);
  TextLines out;
  bool sawCrLf = false, sawLf = false, ended = false;
  std::string line;
  auto finish = [&](bool hadLf) {
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    if (hadLf) (cr ? sawCrLf : sawLf) = true;
    out.lines.push_back(trim ? Trim(line) : line);
    line.clear();
  };
  char buf[4096];
  while (!ended && static_cast<int>(out.lines.size()) < count) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(at.location, path);
    if (n == 0) break;
    for (ssize_t i = 0; i < n && static_cast<int>(out.lines.size()) < count; ++i) {
      char ch = buf[i];
      if (ch == '\x1a') {  // DOS end-of-file mark
        ended = true;
        break;
      }
      if (ch == '\0') throw DoorError(kErrBadFileMode, at.location, path);
      if (ch == '\n') {
        finish(true);
        continue;
      }
      if (line.size() >= kMaxLineBytes) throw DoorError(kErrOutOfStringSpace, at.location, path);
      line.push_back(ch);
    }
  }
  if (!line.empty() && static_cast<int>(out.lines.size()) < count) finish(false);
  out.found = static_cast<int>(out.lines.size());
  out.lines.resize(static_cast<size_t>(std::max(count, 0)));
  out.lfOnly = sawLf && !sawCrLf;
  return out;
}

std::vector<uint8_t> ReadBinaryFile(const std::string& path, int location) {
  FileDescriptor fd = OpenForReading(path, location);
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(location, path);
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kMaxBinaryBytes)
      throw DoorError(kErrOutOfMemory, location, path);
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

std::string JoinLines(const std::vector<std::string>& lines, bool lfOnly) {
  std::string out;
  for (const std::string& l : lines) out += l + (lfOnly ? "\n" : "\r\n");
  return out;
}

// Durability of a rewritten drop file:
// (1) the original is never truncated or partly overwritten: the new bytes go
//     to a fresh file in the same directory, which is synced first;
// (2) rename() then puts it in the original's place in one step, with the
//     original's permissions, and the directory is synced; a symbolic link
//     is followed, so the file the BBS reads is the one replaced.
// Only where the directory takes no new file is the file overwritten in place.
void ReplaceFile(const std::string& path, const std::string& bytes, int location) {
  // Through a symbolic link to the file the BBS reads, not over the link.
  std::string target = ResolveDosName(path);
  if (char* real = realpath(target.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  const std::string dir = DirectoryOf(target);
  std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  std::string tmp = dir + "/." + base + ".XXXXXX";
  FileDescriptor fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      OverwriteInPlace(target, bytes, location, path);
      return;
    }
    ThrowErrno(location, path);
  }
  struct Unlinker {
    std::string name;
    ~Unlinker() { if (!name.empty()) unlink(name.c_str()); }
  } cleanup{tmp};
  WriteAll(fd.get(), bytes, location, path);
  struct stat st{};
  mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (fchmod(fd.get(), mode) != 0) ThrowErrno(location, path);
  if (fsync(fd.get()) != 0) ThrowErrno(location, path);
  if (!fd.Close()) ThrowErrno(location, path);
  if (rename(tmp.c_str(), target.c_str()) != 0) ThrowErrno(location, path);
  cleanup.name.clear();
  FileDescriptor d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) fsync(d.get());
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
T ReadInt(const std::string& text, const ReadPlace& at) {
  double v = LeadingNumber(text);
  if (!(v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()))
    throw DoorError(kErrOverflow, at.location, at.path);
  return static_cast<T>(v);
}
}  // namespace

int16_t ReadInt16(const std::string& text, const ReadPlace& at) { return ReadInt<int16_t>(text, at); }
int32_t ReadInt32(const std::string& text, const ReadPlace& at) { return ReadInt<int32_t>(text, at); }

double PortNumber(const std::string& name) { return LeadingNumber(Mid(name, 4)); }

int16_t MinuteOfDay(const std::string& time) {
  // Two characters hold at most two digits, so the result always fits.
  return static_cast<int16_t>(LeadingNumber(Left(time, 2)) * 60 + LeadingNumber(Right(time, 2)));
}

std::string NowHhMm() {
  WallTime t = TheHost().clock->Now();
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour % 100, t.minute % 100);
  return buf;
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

void ReadByTable(std::span<const LineRule> rules, int location, bool trim) {
  CallerInfo& c = Caller();
  const ReadPlace at{location, c.dropFilePath};
  CheckDropFile(c.dropFilePath, location);
  TextLines file = ReadTextLines(c.dropFilePath, static_cast<int>(rules.size()), trim, at);
  c.lfLineEnds = file.lfOnly;
  for (size_t i = 0; i < rules.size(); ++i) {
    const LineRule& r = rules[i];
    const std::string& entry = file.lines[i];
    if (r.ifNotEmpty && entry.empty()) continue;
    if (r.text) c.*r.text = entry;
    if (r.int16) c.*r.int16 = ReadInt16(entry, at);
    if (r.int32) c.*r.int32 = ReadInt32(entry, at);
    if (r.read) r.read(entry, at);
  }
}

void WriteByTable(std::span<const LineRule> rules, int location) {
  CallerInfo& c = Caller();
  std::vector<std::string> lines;
  for (const LineRule& r : rules) {
    if (r.written && !r.written()) break;
    if (r.write) lines.push_back(r.write());
    else if (r.text) lines.push_back(c.*r.text);
    else if (r.int16) lines.push_back(std::to_string(c.*r.int16));
    else if (r.int32) lines.push_back(std::to_string(c.*r.int32));
    else lines.emplace_back();
  }
  ReplaceFile(c.dropFilePath, JoinLines(lines, c.lfLineEnds), location);
}

}  // namespace lotmara
