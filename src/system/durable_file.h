// The door's durable writes, the two ways a file is made that a reader or a
// power loss must never find half-written:
//   - a file replaced whole (the league's files, the tool's page, a drop file
//     written back, the item file compacted, the closing's journal): the new
//     bytes in a fresh file beside it, synced, renamed over it, the directory
//     synced;
//   - a new file published under the lowest free number (messages, notices):
//     written whole to a file without a name (or a temporary one), then
//     linked in, which fails on a name that exists, so a number is never
//     taken twice.
// Every call goes through the file-call table, so the power-loss replay sees
// all of them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>

#include "system/fd.h"
#include "system/files.h"

namespace lotmara {

// How ReplaceFile finds the file it replaces and makes a new one.
struct ReplaceOptions {
  // The name found case-insensitively, and a symbolic link there followed to
  // the file it names (a drop file); else the path is taken as it is and a
  // link there is replaced, never written through.
  bool dosName = true;
  // Where the directory takes no new file, the file is overwritten in place;
  // else that is a failure like any other.
  bool inPlace = true;
  // The permissions of a file that did not exist (the umask applied).
  unsigned newMode = 0660;
};

// Replaces the file at path with bytes: written to a fresh file of a unique
// name in the same directory, created exclusively (nothing already there is
// opened or followed), given the original's permissions, synced, then renamed
// over it, and the directory synced, so a reader never finds a half-written
// file. Throws the door's code for a failure, at location, raised at where.
void ReplaceFile(const std::string& path, const std::string& bytes, int location,
                 const ReplaceOptions& options = {},
                 std::source_location where = std::source_location::current());

// A file replaced whole through a temporary name only its caller writes
// (under the caller's own lock), for a caller that writes the new file
// itself: through fd(), then Sync(), then ReplaceOver() renames it over the
// file and syncs the directory. Until the rename the file stands as it was;
// a replacement given up (destroyed before the rename) removes its
// temporary name. Failures throw the door's codes at the caller's locations.
class ReplacementFile {
 public:
  struct Locations {
    int open = 0;       // making the new file
    int sync = 0;       // syncing it
    int rename = 0;     // renaming it over the file
    int directory = 0;  // syncing the directory
  };
  // Makes the new file at tempName, read and write: a leftover there (of a
  // replacement killed midway) is removed first, a link there removed rather
  // than followed, a directory there reported as NotARegularFile; the new
  // file is created exclusively.
  ReplacementFile(std::string tempName, Locations at);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& tempName() const { return tempName_; }
  // Makes the new file's bytes durable.
  void Sync();
  // Renames the new file over name and syncs the directory; the new file
  // stays open, now as name, and Release() hands its descriptor on.
  void ReplaceOver(const std::string& name);
  Fd Release() { return std::move(fd_); }

 private:
  std::string tempName_;
  Locations at_;
  Fd fd_;
  bool renamed_ = false;
};

// The file a name led to when the door read it, so that it is written back
// only to that file: the name, where it led (every symbolic link resolved,
// so a link there from the start keeps working), and the file's identity.
struct NotedFile {
  std::string name;    // the name opened
  std::string target;  // the absolute path it led to
  FileFacts facts;     // device, inode and hard links of the file read
};
// Notes the file open as fd, opened through name; none when it cannot be told.
std::optional<NotedFile> NoteFile(int fd, const std::string& name);
// What has changed at the noted file's name since it was read, as the error
// log says it ("is now a FIFO", "now leads to /x/auction.dat", ...); "" while
// the name still leads to the very file read, a regular file with the hard
// links it had. Never opens what stands there.
std::string ChangedSinceRead(const NotedFile& was);

// Writes bytes back to the noted file whole, only while the name still leads
// to it: to an unnamed file in its directory, synced, given the original's
// permissions, linked in under a temporary name only to be renamed over it
// at once, and the directory synced. Where the directory takes no new file,
// the file is overwritten in place through a descriptor checked to be the
// file read. Throws the door's code for a failure; a change at the name
// throws kErrPathAccess naming it and the change, and nothing is written.
// Once written, the note is of the new file, which may be written back again.
void WriteBackFile(NotedFile& was, const std::string& bytes, int location,
                   std::source_location where = std::source_location::current());
// Writes size bytes at offset into the noted file in place (a record of a
// file others share), under the same check, and syncs it.
void WriteBackAt(const NotedFile& was, const void* bytes, std::size_t size, off_t offset,
                 int location, std::source_location where = std::source_location::current());
// Removes what a write-back killed at its last step may leave beside the
// noted file: a regular file of the door's user named "." + the file's name
// + "." + six letters or digits.
void RemoveStaleCopies(const NotedFile& was);

// How the tool's page is replaced: the path as given, a link there replaced
// rather than followed, never overwritten in place, readable by the web server.
inline constexpr ReplaceOptions kPublishedPage{.dosName = false, .inPlace = false, .newMode = 0644};

// A new file written whole before it has its name: a file without a name
// where the file system has them (nothing is left when the door is killed),
// else one under a temporary name that its caller opened, and removed once
// the file is published or given up. Failures are reported by the result,
// with errno set.
class PendingFile {
 public:
  PendingFile() = default;
  // A file without a name in directory dir; invalid (errno set) when none
  // can be had, and UnnamedFilesMissing(errno) then says whether the file
  // system lacks them.
  static PendingFile Unnamed(const std::string& dir);
  // The file the caller created at tempName, which this now owns.
  static PendingFile Named(Fd fd, const std::string& tempName);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  ~PendingFile() { Discard(); }

  explicit operator bool() const { return static_cast<bool>(fd_); }
  bool named() const { return !tempName_.empty(); }
  const std::string& tempName() const { return tempName_; }
  int fd() const { return fd_.get(); }

  bool Write(std::string_view bytes) { return WriteAll(fd_.get(), bytes); }
  bool Sync() { return SyncFile(fd_.get()); }
  // Gives the file the name as well; false with errno EEXIST when the name
  // is taken.
  bool PublishAs(const std::string& name);
  // The published file's descriptor; the temporary name, if any, removed
  // (false with errno when it could not be, the descriptor kept in fd).
  bool Done(Fd& fd);
  // Closes the file, removing the temporary name, if any.
  void Discard();

 private:
  Fd fd_;
  std::string tempName_;
};

// Publishes pending under the lowest number from next to last that is not
// in taken (each number tried is added to taken, and next moves past it):
// the number, or 0 with errno set (ENOSPC when every number is taken).
int PublishUnderLowestFree(PendingFile& pending, std::set<int>& taken, int& next, int last,
                           const std::function<std::string(int)>& nameOf);

// Removes what a killed writer left under the temporary name name (a link
// there removed, not followed); a directory planted there is reported as
// NotARegularFile, any other failure thrown with the system's reason.
void RemoveLeftover(const std::string& name, int location,
                    std::source_location where = std::source_location::current());

// Syncs the names of directory dir; false with errno when it cannot.
bool SyncDirectory(const std::string& dir);

}  // namespace lotmara
