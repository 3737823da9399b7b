/*
 * Opens terminals and reduces stat results to a DeviceId, so that two paths to one device compare
 * equal. A failed stat gives the default id, which matches nothing, not even itself.
 */
#include "system/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lotmara {

namespace {

DeviceId FromStat(const struct stat& st) {
  DeviceId id;
  id.exists = true;
  id.character = S_ISCHR(st.st_mode);
  // Stays 0 for anything else, since st_rdev has meaning only for device files.
  if (id.character) id.number = st.st_rdev;
  return id;
}

}  // namespace

Fd OpenTerminal(const std::string& path, bool readOnly) {
  return Fd(::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NOCTTY | O_CLOEXEC));
}

DeviceId DeviceOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return FromStat(st);
}

DeviceId DeviceAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return FromStat(st);
}

DeviceId StandardInputDevice() { return DeviceOf(STDIN_FILENO); }

bool IsOpenDescriptor(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0; }

Fd Duplicate(int fd) { return Fd(::dup(fd)); }

}  // namespace lotmara
