/*
 * Answers questions about descriptors and paths from what the kernel reports, keeping no state
 * between calls and reading no data from the device. The stat queries go through Ops(), while the
 * others call the system directly. A query whose system call fails gives the same answer as a
 * plain no, so the cause is visible only in errno.
 */
#include "system/terminal.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/file_ops.h"

namespace lotmara {

namespace {

DeviceId FromStat(const struct stat& st) {
  DeviceId id;
  id.exists = true;
  id.character = S_ISCHR(st.st_mode);
  // Stays 0 for anything else; SameDeviceAs tests character first, so two such zeros never match.
  if (id.character) id.number = st.st_rdev;
  return id;
}

}  // namespace

Fd OpenTerminal(const std::string& path, bool readOnly) {
  return Fd(::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NOCTTY | O_CLOEXEC));
}

DeviceId DeviceOf(int fd) {
  struct stat st {};
  // With AT_EMPTY_PATH the empty name means fd itself. The sign test must come first: AT_FDCWD is
  // negative and would describe the current directory.
  if (fd < 0 || Ops().fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) return {};
  return FromStat(st);
}

DeviceId DeviceAt(const std::string& path) {
  struct stat st {};
  // Flags of 0 follow symbolic links, so a link to a serial port yields the port's own number.
  if (Ops().fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return {};
  return FromStat(st);
}

DeviceId StandardInputDevice() { return DeviceOf(STDIN_FILENO); }

bool IsOpenDescriptor(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0; }

Fd Duplicate(int fd) { return Fd(::dup(fd)); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool IsSocket(int fd) {
  struct stat st {};
  return fd >= 0 && Ops().fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISSOCK(st.st_mode);
}

bool IsInternetSocket(int fd) {
  if (!IsSocket(fd)) return false;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int type = 0;
  socklen_t typeLen = sizeof type;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0) return false;
  return (addr.ss_family == AF_INET || addr.ss_family == AF_INET6) && type == SOCK_STREAM;
}

bool IsStreamEnd(int fd) {
  struct stat st {};
  if (fd < 0 || Ops().fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) return false;
  return S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || ::isatty(fd) == 1;
}

bool SameOpenFile(int a, int b) {
  struct stat sa {}, sb {};
  if (a < 0 || b < 0 || Ops().fstatat(a, "", &sa, AT_EMPTY_PATH) != 0 || Ops().fstatat(b, "", &sb, AT_EMPTY_PATH) != 0) return false;
  // Inode numbers are unique only within one file system, hence both comparisons.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool CarrierPresentAt(const std::string& path) {
  // Without O_NONBLOCK, opening a serial port can block until carrier rises.
  const Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  // A port the kernel knows of but found no UART for reads as all lines up.
  serial_struct serial{};
  // A device that refuses TIOCGSERIAL is not ruled out here; TIOCMGET decides.
  if (::ioctl(fd.get(), TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) return false;
  int status = 0;
  return ::ioctl(fd.get(), TIOCMGET, &status) == 0 && (status & TIOCM_CAR) != 0;
}

}  // namespace lotmara
