/*
 * Sends file system calls through one table of function pointers held in the process state, which
 * starts as a copy of the real calls. Ops() hands out the table itself, so assigning to it
 * redirects the calls fetched from it afterwards. A recorder sets the current table aside,
 * installs one whose entries call the saved copy and note changes, and puts the copy back when
 * destroyed, so recording also works over replacements a test installed first.
 */
#include "system/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "records/process_state.h"

namespace lotmara {

namespace {

// open is variadic, as is fcntl below, so neither has the pointer type the table needs; a wrapper
// with fixed parameters does.
int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t SysRead(int fd, void* buf, std::size_t size) { return ::read(fd, buf, size); }
ssize_t SysWrite(int fd, const void* buf, std::size_t size) { return ::write(fd, buf, size); }
ssize_t SysPread(int fd, void* buf, std::size_t size, off_t at) { return ::pread(fd, buf, size, at); }
ssize_t SysPwrite(int fd, const void* buf, std::size_t size, off_t at) {
  return ::pwrite(fd, buf, size, at);
}
// Follows a link in from, so that an unnamed file can be linked through
// /proc/self/fd.
int SysLink(const char* from, const char* to) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

int SysMkostemp(char* pattern, int flags) { return ::mkostemp(pattern, flags); }
int SysFstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int SysStatx(int dirfd, const char* path, int flags, unsigned mask, struct statx* sx) {
  return ::statx(dirfd, path, flags, mask, sx);
}
int SysFstatfs(int fd, struct statfs* fs) { return ::fstatfs(fd, fs); }
int SysFcntlLock(int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); }
char* SysRealpath(const char* path, char* resolved) { return ::realpath(path, resolved); }

// Filled by position, so the entries must keep the order of FileOps's members, as must
// kRecording's. Swapping two of one type, such as fsync and fdatasync, would still compile.
const FileOps kSystem = {SysOpen,    ::close,     SysRead,     SysWrite,     SysPread,   SysPwrite,
                         ::fsync,    ::fdatasync, ::syncfs,    ::rename,     ::unlink,   ::ftruncate,
                         SysLink,    SysMkostemp, ::fchmod,    SysFstatat,   SysStatx,   SysFstatfs,
                         SysFcntlLock, ::opendir, ::readdir,   ::closedir,   SysRealpath};

// The recording in progress: the calls it passes on to, and what it saw.
struct Recording {
  FileOps inner{};
  std::vector<FileCall> calls;
};

// The calls in use and the recording in progress, by the process state.
struct OpsPart {
  FileOps ops = kSystem;
  std::unique_ptr<Recording> recording;
};

// Usable only while a FileCallRecorder is alive; otherwise the pointer is null.
Recording& TheRecording() { return *ProcessPart<OpsPart>().recording; }

// Appends call with the result of the inner call, keeping its errno.
template <class Result>
Result Note(FileCall call, Result result) {
  // Appending may allocate and so change errno, which the caller still needs to learn why the
  // inner call failed.
  const int err = errno;
  call.result = static_cast<long>(result);
  TheRecording().calls.push_back(std::move(call));
  errno = err;
  return result;
}

FileCall Named(const char* name, int fd) {
  FileCall call;
  call.name = name;
  call.fd = fd;
  return call;
}

// Lambdas without captures convert to plain function pointers, so the entries find their state
// through TheRecording(). read and pread pass through unnoted, and the mode given to open or
// fchmod is not kept.
const FileOps kRecording = {
    [](const char* p, int f, mode_t m) {
      FileCall c = Named("open", -1);
      c.path = p;
      c.flags = f;
      const int fd = TheRecording().inner.open(p, f, m);
      c.fd = fd;
      return Note(std::move(c), fd);
    },
    [](int fd) { return Note(Named("close", fd), TheRecording().inner.close(fd)); },
    [](int fd, void* b, std::size_t n) { return TheRecording().inner.read(fd, b, n); },
    [](int fd, const void* b, std::size_t n) {
      // Runs first because the record holds what was accepted, not what was asked: when 4 of 10
      // bytes are written, data gets those 4 and result is 4. After a failure data stays empty.
      const ssize_t put = TheRecording().inner.write(fd, b, n);
      FileCall c = Named("write", fd);
      if (put > 0) c.data.assign(static_cast<const char*>(b), static_cast<std::size_t>(put));
      return Note(std::move(c), put);
    },
    [](int fd, void* b, std::size_t n, off_t at) { return TheRecording().inner.pread(fd, b, n, at); },
    [](int fd, const void* b, std::size_t n, off_t at) {
      const ssize_t put = TheRecording().inner.pwrite(fd, b, n, at);
      FileCall c = Named("pwrite", fd);
      c.offset = at;
      if (put > 0) c.data.assign(static_cast<const char*>(b), static_cast<std::size_t>(put));
      return Note(std::move(c), put);
    },
    [](int fd) { return Note(Named("fsync", fd), TheRecording().inner.fsync(fd)); },
    [](int fd) { return Note(Named("fdatasync", fd), TheRecording().inner.fdatasync(fd)); },
    [](int fd) { return Note(Named("syncfs", fd), TheRecording().inner.syncfs(fd)); },
    [](const char* a, const char* b) {
      FileCall c = Named("rename", -1);
      c.path = a;
      c.to = b;
      return Note(std::move(c), TheRecording().inner.rename(a, b));
    },
    [](const char* p) {
      FileCall c = Named("unlink", -1);
      c.path = p;
      return Note(std::move(c), TheRecording().inner.unlink(p));
    },
    [](int fd, off_t length) {
      FileCall c = Named("ftruncate", fd);
      // The new length is kept in offset.
      c.offset = length;
      return Note(std::move(c), TheRecording().inner.ftruncate(fd, length));
    },
    [](const char* a, const char* b) {
      FileCall c = Named("link", -1);
      c.path = a;
      c.to = b;
      return Note(std::move(c), TheRecording().inner.link(a, b));
    },
    [](char* pattern, int f) {
      // Must run before the path is noted, since mkostemp writes the name it chose into pattern.
      const int fd = TheRecording().inner.mkostemp(pattern, f);
      FileCall c = Named("mkostemp", fd);
      c.path = pattern;
      c.flags = f;
      return Note(std::move(c), fd);
    },
    [](int fd, mode_t m) { return Note(Named("fchmod", fd), TheRecording().inner.fchmod(fd, m)); },
    // Looking, locking and listing change nothing on disk: passed on unrecorded.
    [](int d, const char* p, struct stat* st, int f) { return TheRecording().inner.fstatat(d, p, st, f); },
    [](int d, const char* p, int f, unsigned m, struct statx* sx) {
      return TheRecording().inner.statx(d, p, f, m, sx);
    },
    [](int fd, struct statfs* fs) { return TheRecording().inner.fstatfs(fd, fs); },
    [](int fd, int cmd, struct flock* fl) { return TheRecording().inner.fcntlLock(fd, cmd, fl); },
    [](const char* p) { return TheRecording().inner.opendir(p); },
    [](DIR* d) { return TheRecording().inner.readdir(d); },
    [](DIR* d) { return TheRecording().inner.closedir(d); },
    [](const char* p, char* r) { return TheRecording().inner.realpath(p, r); },
};

}  // namespace

// err is passed in because calls that restore the file may change errno before this is raised. For
// the file "items" and ENOSPC, detail_ reads "items: No space left on device".
WriteFailure::WriteFailure(int err, int location, const std::string& file,
                           std::source_location where)
    : DoorError(DoorCodeForErrno(err), location, file, where),
      err_(err),
      detail_(file + ": " + std::strerror(err)) {}

FileOps& Ops() { return ProcessPart<OpsPart>().ops; }

const FileOps& SystemFileOps() { return kSystem; }

FileCallRecorder::FileCallRecorder() {
  // The table must be copied before the next line replaces it, or the recording entries would find
  // themselves in inner and call themselves without end. For the same reason one recorder must end
  // before another starts.
  ProcessPart<OpsPart>().recording = std::make_unique<Recording>(Recording{Ops(), {}});
  Ops() = kRecording;
}

FileCallRecorder::~FileCallRecorder() {
  // inner lives in the recording, so it is copied back before the recording is freed. This also
  // drops any change made to the table while recording.
  Ops() = TheRecording().inner;
  ProcessPart<OpsPart>().recording.reset();
}

// The reference ends with the recorder, and a further recorded call may move the elements.
const std::vector<FileCall>& FileCallRecorder::calls() const { return TheRecording().calls; }

}  // namespace lotmara
