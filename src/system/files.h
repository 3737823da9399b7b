// The door's file operations in its own terms: opening its files, reading
// and writing them in full, what an open file or a name is, the names of a
// directory, the unnamed file and its naming, and the syncs (durable_file.h
// builds the durable writes on them). Every call that opens, closes, reads,
// writes, syncs, links, renames, removes, looks at or lists goes through the
// file-call table (file_ops.h), so a test can fail or record it. Unless said
// otherwise a function reports a failure by its result, with errno set, and
// the caller raises it with the door's location.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "system/fd.h"

struct stat;

namespace lotmara {

// How a file is opened: one of kRead, kWrite and kReadWrite, with any of the
// others. A descriptor is never inherited by a program the door runs.
enum class FileMode : unsigned {
  kRead = 0,
  kWrite = 1,
  kReadWrite = 2,
  kCreate = 1u << 4,     // created when missing, with the door's file mode
  kNew = 1u << 5,        // created, failing when the name exists (with kCreate)
  kAppend = 1u << 6,     // every write at the end
  kTruncate = 1u << 7,   // emptied on opening
  kNoFollow = 1u << 8,   // a symbolic link at the name is refused, not followed
  kNoBlock = 1u << 9,    // a FIFO or a device refuses rather than waits
  kDirectory = 1u << 10, // a directory, to sync its names
  kPrivate = 1u << 11,   // created readable and writable by the owner only
};
constexpr FileMode operator|(FileMode a, FileMode b) {
  return static_cast<FileMode>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(FileMode mode, FileMode flag) {
  return (static_cast<unsigned>(mode) & static_cast<unsigned>(flag)) != 0;
}

// Opens path as mode asks.
Fd OpenFile(const std::string& path, FileMode mode);
// Opens one of the door's files in a directory others may write to: never
// through a symbolic link, never blocking, and only a regular file (or a
// directory, for kDirectory). Throws NotARegularFile (regular_file.h) when
// something else stands at path.
Fd OpenDoorFile(const std::string& path, FileMode mode, int location);

// What fstat or stat tells of a file.
struct FileFacts {
  bool regular = false;
  bool directory = false;
  off_t size = 0;
  unsigned permissions = 0;  // the permission bits of the mode
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // hard links to it
  bool SameFileAs(const FileFacts& other) const {
    return device == other.device && inode == other.inode;
  }
};
// The facts a stat call filled in.
FileFacts FactsFrom(const struct stat& st);
// The facts of the open file fd; none when they cannot be had.
std::optional<FileFacts> FactsOf(int fd);
// The facts of the file at path, through a symbolic link at path when
// followLink is set, else of the link itself; none when nothing is there.
std::optional<FileFacts> FactsAt(const std::string& path, bool followLink = true);
// Whether the open file fd is still the one at path (it has not been
// replaced, or removed and its name taken again, since it was opened).
bool StillAt(int fd, const std::string& path, bool followLink = true);

// Reads up to size bytes at offset, retrying interrupted and short reads:
// the count read (short only at the end of the file), or -1.
ssize_t ReadFullAt(int fd, void* buf, std::size_t size, off_t offset);
// Reads once from fd's position, retrying an interrupted read: the count
// read (0 at the end of the file), or -1.
ssize_t ReadSome(int fd, void* buf, std::size_t size);
// Appends what fd holds from its position to its end to text, but never more
// than limit bytes in all (a caller that must tell a file over its limit
// asks for one byte more). False when a read failed.
bool ReadToEnd(int fd, std::string& text, std::size_t limit);
// Writes all of size bytes at offset; false when a write failed, with errno
// ENOSPC for one that wrote nothing.
bool WriteFullAt(int fd, const void* buf, std::size_t size, off_t offset);
// Writes all of bytes at fd's position (or its end, opened for kAppend).
bool WriteAll(int fd, std::string_view bytes);

// Makes the file's data and attributes durable (fsync).
bool SyncFile(int fd);
// Makes the file's data durable, and its size (fdatasync).
bool SyncData(int fd);
// Makes everything written on the file system holding fd durable (syncfs):
// cheaper than syncing many files one by one.
bool SyncFileSystem(int fd);
// Removes the name; false with errno (ENOENT when nothing was there).
bool RemoveName(const std::string& path);
// Gives the file at from the name to as well; fails with EEXIST when the
// name is taken, so a name is never taken twice.
bool LinkName(const std::string& from, const std::string& to);
// Moves the name from over to in one step (rename).
bool RenameFile(const std::string& from, const std::string& to);
// Cuts the open file fd to length bytes.
bool CutTo(int fd, off_t length);

// A file in directory dir that has no name until NameUnnamed gives it one,
// open for writing: nothing is left behind when the door is killed first.
// Invalid with errno set when it cannot be had; UnnamedFilesMissing(errno)
// then says whether the file system lacks them (a named file serves).
Fd OpenUnnamedFile(const std::string& dir);
bool UnnamedFilesMissing(int err);
// Links the unnamed file open as fd under name, as LinkName does.
bool NameUnnamed(int fd, const std::string& name);

// The names in directory dir, "." and ".." included, each given to each in
// the order the directory holds them. False when it cannot be read.
bool ListDirectory(const std::string& dir, const std::function<void(const char* name)>& each);

// Makes directory path (mode 0770 less the umask) when it is missing; false
// with errno when it cannot be had.
bool MakeDirectory(const std::string& path);

// The door's current directory as an absolute path; "" (errno set) when unknown.
std::string CurrentDirectory();
// Makes path the current directory; false with errno when it cannot.
bool EnterDirectory(const std::string& path);

// Why the directory dir may not hold the door's files, or "" when only its
// owner and group may write it: any user may write it (the sticky bit
// included, which still lets anyone add names), or it is the root directory.
std::string DirectoryUnfitForDoor(const std::string& dir);

// What kind of file system holds the open file fd.
enum class FileSystemKind {
  kUnknown,
  kLocalDisk,  // the usual local disk file systems: only this machine writes them
  kFuse,       // a FUSE file system: its page cache is kept coherent by nobody
  kOther,      // any other, taken to be shared with other machines
};
FileSystemKind FileSystemOf(int fd);
// Fetches the open file's size from the file system rather than the client's
// cache, and drops the pages this machine cached of it: another machine may
// have written them since.
void ForgetCachedFile(int fd);

}  // namespace lotmara
