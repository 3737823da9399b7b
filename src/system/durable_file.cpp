#include "system/durable_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "system/door_error.h"
#include "system/file_ops.h"
#include "system/regular_file.h"
#include "system/services.h"

namespace lotmara {

namespace {

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The process's umask, as open() would apply it to a new file.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Writes bytes over the file in place: the fallback where the directory takes
// no new file but the file itself is writable.
void OverwriteInPlace(const std::string& target, const std::string& bytes, int location,
                      const std::string& path, std::source_location where) {
  Fd fd = OpenFile(target, FileMode::kWrite | FileMode::kTruncate | FileMode::kCreate);
  if (!fd) ThrowErrno(location, path, where);
  if (!WriteAll(fd.get(), bytes)) ThrowErrno(location, path, where);
  if (!SyncFile(fd.get())) ThrowErrno(location, path, where);
  if (!fd.Close()) ThrowErrno(location, path, where);
}

}  // namespace

// Durability of a replaced file:
// (1) the original is never truncated or partly overwritten: the new bytes go
//     to a fresh file in the same directory, of a name no other writer uses,
//     created exclusively, which is synced first;
// (2) rename() then puts it in the original's place in one step, with the
//     original's permissions, and the directory is synced; a symbolic link
//     to a drop file is followed, so the file its readers open is the one
//     replaced; any other path's link is replaced itself.
// Only where the directory takes no new file, and the caller allows it, is
// the file overwritten in place.
void ReplaceFile(const std::string& path, const std::string& bytes, int location,
                 const ReplaceOptions& options, std::source_location where) {
  std::string target = path;
  if (options.dosName) {
    // Through a symbolic link to the file itself, not over the link.
    target = ResolveDosName(path);
    if (char* real = Ops().realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const std::string dir = DirectoryOf(target);
  std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  std::string tmp = dir + "/." + base + ".XXXXXX";
  Fd fd(Ops().mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) {
    if (options.inPlace && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      OverwriteInPlace(target, bytes, location, path, where);
      return;
    }
    ThrowErrno(location, path, where);
  }
  struct Unlinker {
    std::string name;
    ~Unlinker() {
      if (!name.empty()) RemoveName(name);
    }
  } cleanup{tmp};
  if (!WriteAll(fd.get(), bytes)) ThrowErrno(location, path, where);
  const auto was = FactsAt(target, options.dosName);
  const mode_t mode = was && was->regular ? was->permissions : options.newMode & ~CurrentUmask();
  if (Ops().fchmod(fd.get(), mode) != 0) ThrowErrno(location, path, where);
  if (!SyncFile(fd.get())) ThrowErrno(location, path, where);
  if (!fd.Close()) ThrowErrno(location, path, where);
  if (!RenameFile(tmp, target)) ThrowErrno(location, path, where);
  cleanup.name.clear();
  SyncDirectory(dir);  // the replace is done: a failure here loses only its name's durability
}

// Durability of a file its caller replaces (the item file, the closing's
// journal): (1) of the replaced file above, with a temporary name the
// caller's lock makes its own, so a leftover there is a killed
// replacement's and is removed first; (2) the directory is synced after the
// rename, so the replacement survives a power loss once ReplaceOver returns.
ReplacementFile::ReplacementFile(std::string tempName, Locations at)
    : tempName_(std::move(tempName)), at_(at) {
  RemoveLeftover(tempName_, at_.open);
  fd_ = OpenDoorFile(tempName_, FileMode::kReadWrite | FileMode::kNew, at_.open);
  if (!fd_) throw WriteFailure(errno, at_.open, tempName_);
}

ReplacementFile::~ReplacementFile() {
  if (renamed_) return;
  fd_.Reset();
  RemoveName(tempName_);
}

void ReplacementFile::Sync() {
  if (!SyncFile(fd_.get())) throw WriteFailure(errno, at_.sync, tempName_);
}

void ReplacementFile::ReplaceOver(const std::string& name) {
  if (!RenameFile(tempName_, name)) throw WriteFailure(errno, at_.rename, name);
  renamed_ = true;
  const std::string dir = DirectoryOf(name);
  Fd d = OpenDoorFile(dir, FileMode::kRead | FileMode::kDirectory, at_.directory);
  if (!d) ThrowErrno(at_.directory, dir);
  if (!SyncFile(d.get())) throw WriteFailure(errno, at_.directory, dir);
}

// Writing a drop file back (the BBS's file, in a directory others may write):
// (1) it goes only to the file the door read: the name must still lead, by
//     the same links, to that regular file with the hard links it had;
// (2) nothing there is opened before that is known, and nothing opened blocks;
// (3) the new bytes go to an unnamed file, which has a name only for the
//     instant between its link and the rename over the original, and a name
//     left by a kill in that instant is removed at the next reading;
// (4) only where the directory takes no new file is the file overwritten in
//     place, through a descriptor checked to be the file read.

namespace {

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute path a name leads to, every link resolved; "" when it leads nowhere.
std::string Resolved(const std::string& path) {
  char* real = Ops().realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  std::free(real);
  return out;
}

constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

bool IsCopyName(const std::string& entry, const std::string& base) {
  const std::string head = "." + base + ".";
  if (entry.size() != head.size() + kSuffixLength || entry.compare(0, head.size(), head) != 0) return false;
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(head.size()), entry.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string RandomSuffix() {
  unsigned char raw[kSuffixLength] = {};
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // Only this early in a boot: the time and the process make it unlikely
    // taken, and a taken name is tried again.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t v = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(::getpid());
    for (unsigned char& c : raw) c = static_cast<unsigned char>(v >>= 6);
  }
  std::string out;
  for (unsigned char c : raw) out += kNameLetters[c % (sizeof kNameLetters - 1)];
  return out;
}

// How the file now at the name differs from the file read; "" when it is that file.
std::string Difference(const NotedFile& was, const FileFacts& now) {
  if (!now.regular) {
    const std::string kind = WhatIsAt(was.target);
    return "is now " + (kind.empty() ? std::string("not a regular file") : kind) +
           ", not the file the door read";
  }
  if (!now.SameFileAs(was.facts)) return "is now another file than the one the door read";
  if (now.links != was.facts.links)
    return "now has " + std::to_string(now.links) + " hard links where it had " +
           std::to_string(was.facts.links);
  return "";
}

// Why a name that was read cannot be looked at now: gone, or the system's reason.
std::string GoneOrUnseen() {
  if (errno == ENOENT || errno == ENOTDIR) return "is gone since the door read it";
  return std::string("cannot be looked at (") + std::strerror(errno) + ")";
}

[[noreturn]] void RefuseWriteBack(const NotedFile& was, const std::string& change, int location,
                                  std::source_location where) {
  throw DoorError(kErrPathAccess, location, was.name, change + "; nothing was written back", where);
}

// Writes size bytes at offset through a descriptor checked to be the file
// read; whole cuts the file to them.
void OverwriteNoted(const NotedFile& was, const void* bytes, std::size_t size, off_t offset,
                    bool whole, int location, std::source_location where) {
  Fd fd(Ops().open(was.target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (!fd) {
    // A link (ELOOP) or a FIFO without a reader (ENXIO) put there since the check.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
      const std::string change = ChangedSinceRead(was);
      RefuseWriteBack(was, change.empty() ? "is now " + WhatIsAt(was.target) : change, location, where);
    }
    ThrowErrno(location, was.name, where);
  }
  const auto now = FactsOf(fd.get());
  if (!now) ThrowErrno(location, was.name, where);
  if (const std::string change = Difference(was, *now); !change.empty())
    RefuseWriteBack(was, change, location, where);
  if (!WriteFullAt(fd.get(), bytes, size, offset)) ThrowErrno(location, was.name, where);
  if (whole && !CutTo(fd.get(), static_cast<off_t>(size))) ThrowErrno(location, was.name, where);
  if (!SyncFile(fd.get()) || !fd.Close()) ThrowErrno(location, was.name, where);
}

}  // namespace

std::optional<NotedFile> NoteFile(int fd, const std::string& name) {
  const auto facts = FactsOf(fd);
  const std::string target = Resolved(name);
  if (!facts || target.empty()) return std::nullopt;
  return NotedFile{name, target, *facts};
}

std::string ChangedSinceRead(const NotedFile& was) {
  struct stat st {};
  if (Ops().fstatat(AT_FDCWD, was.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return GoneOrUnseen();
  const std::string now = Resolved(was.name);
  if (now.empty()) return "is now a link that leads nowhere";
  if (now != was.target) return "now leads to " + now + ", not to the file the door read";
  if (Ops().fstatat(AT_FDCWD, was.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return GoneOrUnseen();
  return Difference(was, FactsFrom(st));
}

void WriteBackFile(NotedFile& was, const std::string& bytes, int location,
                   std::source_location where) {
  if (const std::string change = ChangedSinceRead(was); !change.empty())
    RefuseWriteBack(was, change, location, where);
  const std::string dir = DirectoryOf(was.target);
  const std::string base = BaseOf(was.target);
  std::string named;  // the new file's name while it has one beside the original
  Fd fd = OpenUnnamedFile(dir);
  if (!fd && UnnamedFilesMissing(errno)) {
    named = dir + "/." + base + ".XXXXXX";
    fd = Fd(Ops().mkostemp(named.data(), O_CLOEXEC));
    if (!fd) named.clear();
  }
  if (!fd) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      OverwriteNoted(was, bytes.data(), bytes.size(), 0, true, location, where);
      return;
    }
    ThrowErrno(location, was.name, where);
  }
  struct Unlinker {
    std::string name;
    ~Unlinker() {
      if (!name.empty()) RemoveName(name);
    }
  } cleanup{named};
  if (!WriteAll(fd.get(), bytes)) ThrowErrno(location, was.name, where);
  if (Ops().fchmod(fd.get(), was.facts.permissions) != 0) ThrowErrno(location, was.name, where);
  if (!SyncFile(fd.get())) ThrowErrno(location, was.name, where);
  for (int attempt = 0; named.empty(); ++attempt) {
    const std::string name = dir + "/." + base + "." + RandomSuffix();
    if (NameUnnamed(fd.get(), name)) {
      named = cleanup.name = name;
    } else if (errno != EEXIST || attempt >= 16) {
      ThrowErrno(location, was.name, where);
    }
  }
  const auto written = FactsOf(fd.get());
  if (!written) ThrowErrno(location, was.name, where);
  if (!fd.Close()) ThrowErrno(location, was.name, where);
  if (!RenameFile(named, was.target)) ThrowErrno(location, was.name, where);
  cleanup.name.clear();
  was.facts = *written;  // one name still: the temporary one became the file's
  SyncDirectory(dir);
}

void WriteBackAt(const NotedFile& was, const void* bytes, std::size_t size, off_t offset,
                 int location, std::source_location where) {
  if (const std::string change = ChangedSinceRead(was); !change.empty())
    RefuseWriteBack(was, change, location, where);
  OverwriteNoted(was, bytes, size, offset, false, location, where);
}

void RemoveStaleCopies(const NotedFile& was) {
  const std::string dir = DirectoryOf(was.target);
  const std::string base = BaseOf(was.target);
  std::vector<std::string> stale;
  ListDirectory(dir, [&](const char* entry) {
    if (IsCopyName(entry, base)) stale.push_back(dir + "/" + entry);
  });
  for (const std::string& path : stale) {
    struct stat st {};
    if (Ops().fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      RemoveName(path);
  }
}

// Publishing a new file under the lowest free number:
// (1) the file is whole before it has a number: written to a file without a
//     name, or under a temporary name only its writer uses;
// (2) link() gives it the number, and fails on a number taken, so two
//     writers never share one;
// (3) the caller syncs the file and the directory, before or after, as its
//     own order requires (a closing's journal, a notice's lock).

PendingFile PendingFile::Unnamed(const std::string& dir) {
  PendingFile p;
  p.fd_ = OpenUnnamedFile(dir);
  return p;
}

PendingFile PendingFile::Named(Fd fd, const std::string& tempName) {
  PendingFile p;
  p.fd_ = std::move(fd);
  p.tempName_ = tempName;
  return p;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)), tempName_(std::exchange(other.tempName_, {})) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::move(other.fd_);
    tempName_ = std::exchange(other.tempName_, {});
  }
  return *this;
}

bool PendingFile::PublishAs(const std::string& name) {
  return named() ? LinkName(tempName_, name) : NameUnnamed(fd_.get(), name);
}

bool PendingFile::Done(Fd& fd) {
  fd = std::move(fd_);
  const std::string temp = std::exchange(tempName_, {});
  return temp.empty() || RemoveName(temp);
}

void PendingFile::Discard() {
  const int err = errno;
  fd_.Reset();
  if (named()) RemoveName(tempName_);
  tempName_.clear();
  errno = err;
}

int PublishUnderLowestFree(PendingFile& pending, std::set<int>& taken, int& next, int last,
                           const std::function<std::string(int)>& nameOf) {
  for (; next <= last; ++next) {
    if (taken.count(next)) continue;
    const bool published = pending.PublishAs(nameOf(next));
    if (!published && errno != EEXIST) return 0;
    taken.insert(next);
    if (published) return next++;
  }
  errno = ENOSPC;
  return 0;
}

void RemoveLeftover(const std::string& name, int location, std::source_location where) {
  if (RemoveName(name) || errno == ENOENT) return;
  const int err = errno;
  const std::string kind = WhatIsAt(name);
  if (kind == "a directory") throw NotARegularFile(name, kind, location, where);
  errno = err;
  ThrowErrno(location, name, where);
}

bool SyncDirectory(const std::string& dir) {
  Fd d = OpenFile(dir, FileMode::kRead | FileMode::kDirectory);
  return d && SyncFile(d.get());
}

}  // namespace lotmara
