// The terminals and devices the door meets beside its line: opening one
// without making it the controlling terminal, telling devices apart, and
// asking whether a number is an open descriptor.
#pragma once

#include <string>

#include "system/fd.h"

namespace lotmara {

// The name of the process's controlling terminal, whatever device it is.
inline constexpr const char* kOwnTerminal = "/dev/tty";

// Opens the terminal at path to read and write (with readOnly, only to read),
// never as the controlling terminal and not inherited by programs run. Empty,
// errno set, when it cannot be opened.
Fd OpenTerminal(const std::string& path, bool readOnly = false);

// What an open descriptor or a path is as a device, to compare by the device
// itself rather than by its names.
struct DeviceId {
  bool exists = false;            // the descriptor is open, or something is at the path
  bool character = false;         // it is a character device (a terminal, a serial port)
  unsigned long long number = 0;  // which device, when it is one
  // Whether this and other are the same character device.
  bool SameDeviceAs(const DeviceId& other) const {
    return character && other.character && number == other.number;
  }
};
DeviceId DeviceOf(int fd);  // nothing exists for a negative fd
DeviceId DeviceAt(const std::string& path);
DeviceId StandardInputDevice();

// Whether fd is an open descriptor of this process.
bool IsOpenDescriptor(int fd);

// What an open descriptor is, for telling where a caller may be.
bool IsTerminal(int fd);
bool IsSocket(int fd);
bool IsInternetSocket(int fd);  // a TCP connection (IPv4 or IPv6)
// A terminal, a socket or a pipe: an end a caller (or a host's relay) can be on.
bool IsStreamEnd(int fd);
// Whether a and b are open on the very same file (one terminal, one socket).
bool SameOpenFile(int a, int b);
// Whether the serial device at path is there and its carrier (DCD) is up;
// false for anything without modem lines. Never waits.
bool CarrierPresentAt(const std::string& path);

// A second descriptor of the file open on fd; empty, errno set, when the
// system refused one.
Fd Duplicate(int fd);

}  // namespace lotmara
