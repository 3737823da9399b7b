// The caller's line on this host: a tty device, standard input and output, or
// an inherited descriptor, all one descriptor-backed line with a receive
// buffer and a carrier.
#include "system/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <strings.h>

#include "records/process_state.h"
#include "system/fd.h"
#include "system/file_ops.h"

namespace lotmara {

namespace {

// What the signal handlers set: signals belong to the process, not to one
// session's state.
volatile sig_atomic_t gHangup = 0;
volatile sig_atomic_t gEndSignal = 0;
// The signals that end the session as a lost carrier: the listener's, and
// the CPU and file-size limits reached.
constexpr int kEndSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGXCPU, SIGXFSZ};
int gSignalPipe[2] = {-1, -1};

// The hook that waits on the line in place of poll, by the process state.
struct WaitHookPart {
  LineWaitHook hook = nullptr;
};

LineWaitHook& WaitHook() { return ProcessPart<WaitHookPart>().hook; }

// Only async-signal-safe work: flags, one write to the pipe, and for a second
// signal the default action, which ends the process. A limit's signal
// (SIGXCPU, SIGXFSZ) repeats while the session ends and is not a second one.
// SIGXFSZ that the kernel raises for the door's own write past the file-size
// limit (it comes from this process) is left to that write, which fails with
// EFBIG as on a full disk.
void OnEndSignal(int sig, siginfo_t* info, void*) {
  const bool limit = sig == SIGXCPU || sig == SIGXFSZ;
  if (sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid())
    return;
  if (gEndSignal != 0) {
    if (limit) return;
    signal(sig, SIG_DFL);
    raise(sig);  // delivered once this handler returns
    return;
  }
  gEndSignal = sig;
  gHangup = 1;
  if (gSignalPipe[1] >= 0) {
    const int saved = errno;
    char b = 1;
    ssize_t ignored = write(gSignalPipe[1], &b, 1);
    (void)ignored;
    errno = saved;
  }
}

bool IsSocket(int fd) {
  struct stat st {};
  return Ops().fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISSOCK(st.st_mode);
}

// Raw 8N1: no echo, no line editing, no signals, no output processing, no
// flow control; reads return as soon as one byte is there.
void MakeRaw(termios& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                 IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

// Received bytes are kept up to this much when the carrier probe reads ahead
// of the door; beyond it the probe leaves them in the kernel.
constexpr size_t kMaxReadAhead = 64 * 1024;

// One line over one or two descriptors. Descriptors the door opened itself (a
// device) are non-blocking; descriptors shared with the parent keep their
// flags, so reads and writes on them are only made once poll says they will
// not block (sockets use per-call MSG_DONTWAIT instead).
class DescriptorLine final : public Line {
 public:
  struct Setup {
    int in = -1, out = -1;
    bool ownsFd = false;      // opened here: non-blocking, closed with the line
    bool modemLines = false;  // carrier is DCD
    bool reopenable = false;
    int ttyFd = -1;           // the tty whose settings are put back on close
    termios saved{};
  };

  explicit DescriptorLine(const Setup& s)
      : s_(s), owned_(s.ownsFd ? s.in : -1), inSocket_(IsSocket(s.in)), outSocket_(IsSocket(s.out)) {}

  // The tty's settings go back before the descriptor it owns is closed.
  ~DescriptorLine() override {
    if (s_.ttyFd >= 0) tcsetattr(s_.ttyFd, TCSANOW, &s_.saved);
  }

  void Send(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      if (lost_ || gHangup) {
        lost_ = true;
        return;
      }
      ssize_t n = WriteSome(bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!AwaitWritable()) return;
      } else if (errno != EINTR) {
        lost_ = true;  // EPIPE, ECONNRESET, EIO: the caller is gone
      }
    }
  }

  int ReadChar() override {
    if (head_ == buf_.size() && !lost_) Fill();
    if (head_ == buf_.size()) return -1;
    return static_cast<unsigned char>(buf_[head_++]);
  }

  bool CharWaiting() override {
    if (head_ == buf_.size() && !lost_) Fill();
    return head_ < buf_.size();
  }

  bool CarrierLost() override {
    if (lost_) return true;
    if (gHangup) return lost_ = true;
    if (s_.modemLines) {
      int status = 0;
      if (ioctl(s_.in, TIOCMGET, &status) != 0 || !(status & TIOCM_CAR)) return lost_ = true;
    }
    Probe();
    return lost_;
  }

  void FlushInput() override {
    buf_.clear();
    head_ = 0;
    if (isatty(s_.in)) tcflush(s_.in, TCIFLUSH);
    for (int i = 0; i < 64 && Fill(); ++i) {
      buf_.clear();
      head_ = 0;
    }
  }

  int PollFd() const override { return lost_ ? -1 : s_.in; }
  bool Reopenable() const override { return s_.reopenable; }

 private:
  // Reads one chunk of what has arrived; true when bytes were added. End of
  // input and read errors other than "nothing yet" lose the carrier.
  bool Fill() {
    char chunk[4096];
    ssize_t n;
    if (inSocket_) {
      n = recv(s_.in, chunk, sizeof chunk, MSG_DONTWAIT);
    } else if (s_.ownsFd) {
      n = read(s_.in, chunk, sizeof chunk);
    } else {
      pollfd p{s_.in, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return false;
      if (p.revents & POLLNVAL) {
        lost_ = true;
        return false;
      }
      n = read(s_.in, chunk, sizeof chunk);
    }
    if (n > 0) {
      if (head_ == buf_.size()) {
        buf_.clear();
        head_ = 0;
      }
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) lost_ = true;
    return false;
  }

  // Looks for a hang-up or the end of input without waiting.
  void Probe() {
    pollfd p{s_.in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (p.revents & POLLNVAL)
      lost_ = true;
    else if ((p.revents & POLLIN) && buf_.size() - head_ < kMaxReadAhead)
      Fill();
    else if (p.revents & (POLLHUP | POLLERR))
      lost_ = true;
  }

  ssize_t WriteSome(const char* p, size_t n) {
    if (outSocket_) return send(s_.out, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (!s_.ownsFd) {
      pollfd q{s_.out, POLLOUT, 0};
      int r = poll(&q, 1, 0);
      if (r < 0) return -1;
      if (r == 0) {
        errno = EAGAIN;
        return -1;
      }
      if (q.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
    }
    return write(s_.out, p, n);
  }

  // Waits up to a second for room to write, then looks at the carrier; false
  // when the session gives the send up.
  bool AwaitWritable() {
    const bool go = AwaitLine(s_.out, POLLOUT);
    CarrierLost();
    return go;
  }

  Setup s_;
  Fd owned_;  // s_.in, when the line opened it
  bool inSocket_, outSocket_;
  bool lost_ = false;
  std::string buf_;
  size_t head_ = 0;
};

// A line whose caller hung up before it could be opened: the device is
// there but its far end has gone (a pty whose master is closed gives EIO).
class HungUpLine final : public Line {
 public:
  void Send(std::string_view) override {}
  int ReadChar() override { return -1; }
  bool CharWaiting() override { return false; }
  bool CarrierLost() override { return true; }
  void FlushInput() override {}
  int PollFd() const override { return -1; }
};

// Whether a failed open of a device means that its caller has gone: a pty
// whose far end (the master) has closed gives EIO while someone still holds
// it and vanishes from /dev/pts once nobody does. A serial port gives EIO
// when there is no such port, which is not a hang-up.
bool IsPtySlave(const struct stat& st) {
  const unsigned m = major(st.st_rdev);
  return S_ISCHR(st.st_mode) && m >= 136 && m <= 143;  // the Unix98 pty slaves
}

bool HungUpAtOpen(const std::string& path, int err) {
  if (err == ENOENT) return path.starts_with("/dev/pts/");
  if (err != EIO) return false;
  struct stat st {};
  return Ops().fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 && IsPtySlave(st);
}

std::unique_ptr<Line> OpenDevice(const LineSpec& where, std::string* error) {
  const std::string& path = where.device;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && HungUpAtOpen(path, errno)) return std::make_unique<HungUpLine>();
  if (fd < 0) {
    *error = Why("cannot open " + path);
    return nullptr;
  }
  DescriptorLine::Setup s;
  s.in = s.out = s.ttyFd = fd;
  s.ownsFd = true;
  // A pty has no port to reset, and once closed its number may be given to
  // another user's terminal: it is never closed and opened again.
  struct stat st {};
  s.reopenable = !(Ops().fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && IsPtySlave(st));
  if (tcgetattr(fd, &s.saved) != 0) {
    *error = Why("cannot use " + path + " as the caller's line");
    close(fd);
    return nullptr;
  }
  // Closing the line (the port reset, the return to the BBS) must not drop
  // DTR and so hang up the caller.
  s.saved.c_cflag &= ~HUPCL;
  int status = 0;
  s.modemLines = ioctl(fd, TIOCMGET, &status) == 0;
  termios t = s.saved;
  MakeRaw(t);
  // Handshake 3: XON/XOFF and RTS/CTS both; XON/XOFF by the driver only when
  // the bytes on the wire are the caller's own (not telnet).
  if (where.ttyFlowControl) t.c_iflag |= IXON | IXOFF;
  t.c_cflag |= CRTSCTS;
  if (s.modemLines) t.c_cflag &= ~CLOCAL;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = Why("cannot set up " + path);
    close(fd);
    return nullptr;
  }
  return std::make_unique<DescriptorLine>(s);
}

// A line over descriptors the door inherited; a tty among them goes raw until
// the line closes.
std::unique_ptr<Line> OpenShared(int in, int out, const std::string& name, std::string* error) {
  for (int fd : {in, out}) {
    if (fcntl(fd, F_GETFD) < 0) {
      *error = Why("cannot use " + name);
      return nullptr;
    }
  }
  DescriptorLine::Setup s;
  s.in = in;
  s.out = out;
  if (isatty(in) && tcgetattr(in, &s.saved) == 0) {
    termios t = s.saved;
    MakeRaw(t);
    if (tcsetattr(in, TCSANOW, &t) != 0) {
      *error = Why("cannot set up " + name);
      return nullptr;
    }
    s.ttyFd = in;
  }
  return std::make_unique<DescriptorLine>(s);
}

// The descriptor number in "fd:N", or -1 when N is not a plain number.
int ParseFd(std::string_view digits) {
  int fd = -1;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  return ec == std::errc() && end == digits.data() + digits.size() ? fd : -1;
}

}  // namespace

LineSpec LineSpecFor(int comPort, const char* lotmaraLine) {
  LineSpec s;
  std::string v = lotmaraLine ? lotmaraLine : "";
  if (v.empty()) {
    s.device = "/dev/ttyS" + std::to_string(comPort > 0 ? comPort - 1 : 0);
  } else if (strcasecmp(v.c_str(), "stdio") == 0) {
    s.kind = LineSpec::kStdio;
  } else if (strncasecmp(v.c_str(), "fd:", 3) == 0) {
    s.kind = LineSpec::kFd;
    s.device = v;
    s.fd = ParseFd(std::string_view(v).substr(3));
  } else {
    s.device = v;
  }
  return s;
}

std::unique_ptr<Line> OpenLine(const LineSpec& where, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  switch (where.kind) {
    case LineSpec::kDevice:
      return OpenDevice(where, error);
    case LineSpec::kStdio:
      return OpenShared(0, 1, "standard input and output", error);
    case LineSpec::kFd:
      if (where.fd < 0) {
        *error = "LOTMARA_LINE=" + where.device + " names no descriptor (expected fd:N, N a number)";
        return nullptr;
      }
      return OpenShared(where.fd, where.fd, "descriptor " + std::to_string(where.fd), error);
  }
  *error = "unknown kind of line";
  return nullptr;
}

void NoteHangupSignal() { gHangup = 1; }
void ClearHangupSignal() {
  gHangup = 0;
  gEndSignal = 0;
  DrainSignalPipe();
}
bool HangupSignalled() { return gHangup != 0; }
int EndSignal() { return gEndSignal; }
int SignalPollFd() { return gSignalPipe[0]; }

void DrainSignalPipe() {
  if (gSignalPipe[0] < 0) return;
  char buf[16];
  while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
  }
}

bool AwaitLine(int fd, short events) {
  if (LineWaitHook hook = WaitHook()) return hook(fd, events);
  pollfd q{fd, events, 0};
  poll(&q, fd >= 0 ? 1 : 0, 1000);
  return true;
}

void SetLineWaitHook(LineWaitHook hook) { WaitHook() = hook; }

void InstallLineSignals() {
  if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    gSignalPipe[0] = gSignalPipe[1] = -1;
  struct sigaction end {};
  end.sa_sigaction = OnEndSignal;
  sigemptyset(&end.sa_mask);
  for (int sig : kEndSignals) sigaddset(&end.sa_mask, sig);
  // No SA_RESTART: a blocked wait or write returns and looks again.
  end.sa_flags = SA_SIGINFO;
  for (int sig : kEndSignals) sigaction(sig, &end, nullptr);
  struct sigaction pipe {};
  pipe.sa_handler = SIG_IGN;
  sigemptyset(&pipe.sa_mask);
  sigaction(SIGPIPE, &pipe, nullptr);
}

}  // namespace lotmara
