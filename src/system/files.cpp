#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/door_error.h"
#include "system/regular_file.h"
#include "system/services.h"

namespace lotmara {

namespace {

int Flags(FileMode mode) {
  int flags = O_CLOEXEC;
  switch (static_cast<unsigned>(mode) & 3u) {
    case 1: flags |= O_WRONLY; break;
    case 2: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  if (Has(mode, FileMode::kCreate)) flags |= O_CREAT;
  if (Has(mode, FileMode::kNew)) flags |= O_CREAT | O_EXCL;
  if (Has(mode, FileMode::kAppend)) flags |= O_APPEND;
  if (Has(mode, FileMode::kTruncate)) flags |= O_TRUNC;
  if (Has(mode, FileMode::kNoFollow)) flags |= O_NOFOLLOW;
  if (Has(mode, FileMode::kNoBlock)) flags |= O_NONBLOCK;
  if (Has(mode, FileMode::kDirectory)) flags |= O_DIRECTORY;
  return flags;
}

FileFacts FactsFrom(const struct stat& st) {
  FileFacts facts;
  facts.regular = S_ISREG(st.st_mode);
  facts.directory = S_ISDIR(st.st_mode);
  facts.size = st.st_size;
  facts.permissions = st.st_mode & 07777;
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
  facts.links = st.st_nlink;
  return facts;
}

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

Fd OpenFile(const std::string& path, FileMode mode) {
  return Fd(Ops().open(path.c_str(), Flags(mode), Has(mode, FileMode::kPrivate) ? 0600 : kDataFileMode));
}

Fd OpenDoorFile(const std::string& path, FileMode mode, int location) {
  return Fd(OpenRegularFile(path, Flags(mode), kDataFileMode, location, Ops().open));
}

std::optional<FileFacts> FactsOf(int fd) {
  struct stat st {};
  if (StatWithoutTimes(fd, &st) != 0) return std::nullopt;
  return FactsFrom(st);
}

std::optional<FileFacts> FactsAt(const std::string& path, bool followLink) {
  struct stat st {};
  if (StatWithoutTimes(AT_FDCWD, path.c_str(), followLink ? 0 : AT_SYMLINK_NOFOLLOW, &st) != 0)
    return std::nullopt;
  return FactsFrom(st);
}

bool StillAt(int fd, const std::string& path, bool followLink) {
  const auto open = FactsOf(fd);
  if (!open) return false;
  const auto now = FactsAt(path, followLink);
  return now && now->SameFileAs(*open);
}

ssize_t ReadFullAt(int fd, void* buf, std::size_t size, off_t offset) {
  char* bytes = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = Ops().pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

ssize_t ReadSome(int fd, void* buf, std::size_t size) {
  ssize_t got;
  do got = Ops().read(fd, buf, size);
  while (got < 0 && errno == EINTR);
  return got;
}

bool ReadToEnd(int fd, std::string& text, std::size_t limit) {
  // Large pieces: a small file comes in one read and its end in a second.
  constexpr std::size_t kPiece = 64 * 1024;
  while (text.size() < limit) {
    const std::size_t had = text.size();
    const std::size_t want = std::min(kPiece, limit - had);
    text.resize(had + want);
    const ssize_t got = ReadSome(fd, text.data() + had, want);
    text.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) return false;
    if (got == 0) break;
  }
  return true;
}

bool WriteFullAt(int fd, const void* buf, std::size_t size, off_t offset) {
  const char* bytes = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = Ops().pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = Ops().write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool SyncFile(int fd) { return Ops().fsync(fd) == 0; }
bool SyncData(int fd) { return Ops().fdatasync(fd) == 0; }
bool SyncFileSystem(int fd) { return Ops().syncfs(fd) == 0; }
bool RemoveName(const std::string& path) { return Ops().unlink(path.c_str()) == 0; }
bool LinkName(const std::string& from, const std::string& to) {
  return Ops().link(from.c_str(), to.c_str()) == 0;
}
bool RenameFile(const std::string& from, const std::string& to) {
  return Ops().rename(from.c_str(), to.c_str()) == 0;
}
bool CutTo(int fd, off_t length) { return Ops().ftruncate(fd, length) == 0; }

Fd OpenUnnamedFile(const std::string& dir) {
  return Fd(Ops().open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kDataFileMode));
}

bool UnnamedFilesMissing(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

// The link goes through the descriptor's entry in /proc, which the link
// entry of the table follows.
bool NameUnnamed(int fd, const std::string& name) {
  return LinkName("/proc/self/fd/" + std::to_string(fd), name);
}

bool ListDirectory(const std::string& dir, const std::function<void(const char* name)>& each) {
  DIR* d = Ops().opendir(dir.c_str());
  if (d == nullptr) return false;
  // A failed read ends the listing as its end would, but with errno set.
  for (;;) {
    errno = 0;
    dirent* entry = Ops().readdir(d);
    if (entry == nullptr) break;
    each(entry->d_name);
  }
  const int err = errno;
  Ops().closedir(d);
  errno = err;
  return err == 0;
}

bool MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0770) == 0) return true;
  if (errno != EEXIST) return false;
  const auto facts = FactsAt(path, false);
  if (facts && facts->directory) return true;
  errno = ENOTDIR;
  return false;
}

std::string CurrentDirectory() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? cwd : "";
}

std::string DirectoryUnfitForDoor(const std::string& dir) {
  struct stat st {}, root {};
  if (Ops().fstatat(AT_FDCWD, dir.c_str(), &st, 0) != 0) return "";
  if (Ops().fstatat(AT_FDCWD, "/", &root, 0) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino)
    return "it is the root directory: give the door a directory of its own with --directory";
  if ((st.st_mode & S_IWOTH) == 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("any user may write to it (mode ") + mode +
         "): let only the door's user and group write to it (chmod o-w)";
}

FileSystemKind FileSystemOf(int fd) {
  struct statfs fs {};
  if (Ops().fstatfs(fd, &fs) != 0) return FileSystemKind::kUnknown;
  switch (fs.f_type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlay
      return FileSystemKind::kLocalDisk;
    case 0x65735546:  // FUSE
      return FileSystemKind::kFuse;
    default:
      return FileSystemKind::kOther;
  }
}

void ForgetCachedFile(int fd) {
  struct statx fresh {};
  Ops().statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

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
  Fd d = OpenFile(dir, FileMode::kRead | FileMode::kDirectory);
  if (d) SyncFile(d.get());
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
  Fd d = OpenFile(dir, FileMode::kRead | FileMode::kDirectory);
  if (d) SyncFile(d.get());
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

}  // namespace lotmara
