// The caller's line: a byte stream with a carrier, behind one interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lotmara {

// One open connection to the caller. Implementations: a tty device, standard
// input and output, an inherited descriptor, and the tests' fake.
class Line {
 public:
  virtual ~Line() = default;
  // Sends every byte in order, in as few writes as the kernel allows. While
  // the caller holds the flow (XOFF, CTS, a full socket buffer) it waits in
  // AwaitLine, so the session's supervision keeps running; it stops early
  // once the carrier is lost or the wait gives the send up.
  virtual void Send(std::string_view bytes) = 0;
  // The next received byte 0-255, or -1 when none is waiting. Never blocks.
  virtual int ReadChar() = 0;
  virtual bool CharWaiting() = 0;
  // True once the carrier is gone: DCD dropped, hang-up, end of input, a
  // broken pipe or a reset connection, or SIGHUP.
  virtual bool CarrierLost() = 0;
  virtual void FlushInput() = 0;
  // The descriptor to poll for input, or -1 when there is none to poll.
  virtual int PollFd() const = 0;
  // True for a device the port reset can close and open again (a tty line);
  // stdio and inherited descriptors have nothing to reopen.
  virtual bool Reopenable() const { return false; }
};

// Where the line comes from, by LOTMARA_LINE: a device path, "stdio", "fd:N";
// unset means /dev/ttyS<comPort-1>.
struct LineSpec {
  enum Kind { kDevice, kStdio, kFd } kind = kDevice;
  std::string device;  // kDevice; for kFd the setting as given, for messages
  int fd = -1;         // kFd; -1 when the setting is not "fd:" and a number
  // kDevice: XON/XOFF by the tty driver. Off for a device that carries
  // telnet, where flow control must act on the decoded data instead.
  bool ttyFlowControl = true;
  bool operator==(const LineSpec&) const = default;
};
LineSpec LineSpecFor(int comPort, const char* lotmaraLine);

// Opens the line; on failure returns null and says why in *error.
std::unique_ptr<Line> OpenLine(const LineSpec& where, std::string* error);

// Marks every open line as having lost its carrier (the signal handler).
// Safe to call from a signal handler. The mark stays: a hung-up process has
// no caller, and a line reopened by the port reset must report that too.
void NoteHangupSignal();
// Forgets an earlier hang-up or ending signal (for tests that raise one).
void ClearHangupSignal();
// True once a hang-up or ending signal has come.
bool HangupSignalled();

// Installs the handler of SIGHUP, SIGTERM, SIGINT, SIGXCPU and SIGXFSZ, which
// end the session as a lost carrier does, and ignores SIGPIPE, so a write to
// a closed connection fails with EPIPE instead of ending the door. A second
// of the first three ends the process at once. The door's own write past the
// file-size limit only fails (EFBIG), as on a full disk.
void InstallLineSignals();
// The signal that asked the session to end (one of those above), or 0.
int EndSignal();
// A descriptor that becomes readable when such a signal has come, for the
// door's waits to include (-1 before InstallLineSignals); and emptying it.
int SignalPollFd();
void DrainSignalPipe();

// The one wait of a send that cannot go on yet: waits up to a second for
// `events` on fd (or, with fd -1, only for the other things a wait watches),
// then runs the hook the session set. False when the hook gives the send up.
// Without a hook it only waits.
bool AwaitLine(int fd, short events);
using LineWaitHook = bool (*)(int fd, short events);
void SetLineWaitHook(LineWaitHook hook);

}  // namespace lotmara
