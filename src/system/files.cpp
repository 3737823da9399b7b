/*
 * Turns FileMode bits, paths and descriptors into system calls, nearly all made through Ops(), and
 * leaves errno for the caller to interpret. The full-length reads and writes loop over short and
 * interrupted calls, counting the bytes done. Whether two files are the same rests on device and
 * inode, which FactsFrom copies out of a stat for open files and names alike. An unnamed file is
 * opened first and linked to a name later through its descriptor.
 */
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
  // The low two bits are a number, not flags: kReadWrite | kCreate is 2 + 16 = 18, and 18 & 3 = 2
  // selects O_RDWR, while the bit worth 16 adds O_CREAT below.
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

}  // namespace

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

Fd OpenFile(const std::string& path, FileMode mode) {
  // The last argument matters only when the call creates a file, and the umask is taken off it.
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

// False also when either lookup fails. A file renamed over path shows up as a different inode; the
// answer holds only for the moment of looking.
bool StillAt(int fd, const std::string& path, bool followLink) {
  const auto open = FactsOf(fd);
  if (!open) return false;
  const auto now = FactsAt(path, followLink);
  return now && now->SameFileAs(*open);
}

// Leaves fd's position alone. For 100 bytes of which the first pread gives 60, the next asks for
// 40 at offset + 60; if that gives 0, the result is 60. An error after a partial read still
// returns -1, and the count is lost.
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
    // Grown to make room for the read, then trimmed to what arrived; a failed read counts as 0
    // bytes, so earlier pieces stay. With limit 100000 and text empty, want is 65536 and, after a
    // full read, 34464.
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
    // A write that returns 0 gives no reason in errno, and repeating it might never end, so it
    // becomes a failure. Bytes from earlier rounds stay in the file.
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
// The change of names is sure to survive a crash only once the directory is synced too.
bool RenameFile(const std::string& from, const std::string& to) {
  return Ops().rename(from.c_str(), to.c_str()) == 0;
}
// A length past the current end extends the file with zero bytes.
bool CutTo(int fd, off_t length) { return Ops().ftruncate(fd, length) == 0; }

Fd OpenUnnamedFile(const std::string& dir) {
  // O_EXCL is left out because with O_TMPFILE it would forbid naming the file later.
  return Fd(Ops().open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kDataFileMode));
}

bool UnnamedFilesMissing(int err) {
  // ENOENT also comes from a missing directory, so true means only that a named file is worth
  // trying.
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

// The link goes through the descriptor's entry in /proc, which the link
// entry of the table follows.
bool NameUnnamed(int fd, const std::string& name) {
  // For fd 7 the source is /proc/self/fd/7, so /proc must be mounted. name must lie on the same
  // file system as the unnamed file, since a hard link cannot cross to another.
  return LinkName("/proc/self/fd/" + std::to_string(fd), name);
}

bool ListDirectory(const std::string& dir, const std::function<void(const char* name)>& each) {
  DIR* d = Ops().opendir(dir.c_str());
  if (d == nullptr) return false;
  // A failed read ends the listing as its end would, but with errno set.
  for (;;) {
    // readdir returns null both at the end and on failure, and each may have left errno set, so it
    // is cleared before every read.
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
  // Looks at the name itself, so a symbolic link to a directory is refused with ENOTDIR. A
  // directory already there keeps its permissions.
  const auto facts = FactsAt(path, false);
  if (facts && facts->directory) return true;
  errno = ENOTDIR;
  return false;
}

std::string CurrentDirectory() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? cwd : "";
}

bool EnterDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string DirectoryUnfitForDoor(const std::string& dir) {
  struct stat st {}, root {};
  if (Ops().fstatat(AT_FDCWD, dir.c_str(), &st, 0) != 0) return "";
  // Comparing device and inode also catches a link to the root or another spelling of it.
  if (Ops().fstatat(AT_FDCWD, "/", &root, 0) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino)
    return "it is the root directory: give the door a directory of its own with --directory";
  // Mode 0770 passes; 01777 has the others-write bit 0002 set and is reported as 1777.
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
    // Network file systems such as NFS land here, as does a local type not listed above.
    default:
      return FileSystemKind::kOther;
  }
}

void ForgetCachedFile(int fd) {
  struct statx fresh {};
  // Called for the refresh that AT_STATX_FORCE_SYNC asks for; the struct it fills is not used. The
  // advice that follows covers the whole file but does not drop pages still waiting to be written,
  // so this machine's own writes need a sync first.
  Ops().statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace lotmara
