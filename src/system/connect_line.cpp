/*
 * Turns a "tcp:" setting into a connected line, limited to loopback addresses. OpenConnectBack
 * checks the prefix, has ParseTarget split and verify host and port, then connects in non-blocking
 * mode so that the wait can be bounded. The connected socket goes to OpenLine as a plain
 * descriptor, and ConnectedLine wraps the result to tie the socket's lifetime to the line's.
 */
#include "system/connect_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace lotmara {

namespace {

// The inherited-descriptor line over a socket this line owns.
class ConnectedLine final : public Line {
 public:
  ConnectedLine(std::unique_ptr<Line> inner, int fd) : inner_(std::move(inner)), fd_(fd) {}
  ~ConnectedLine() override {
    // Members are destroyed only after this body, so without the reset the inner line would
    // outlive its descriptor.
    inner_.reset();
    close(fd_);
  }
  void Send(std::string_view bytes) override { inner_->Send(bytes); }
  int ReadChar() override { return inner_->ReadChar(); }
  bool CharWaiting() override { return inner_->CharWaiting(); }
  bool CarrierLost() override { return inner_->CarrierLost(); }
  void FlushInput() override { inner_->FlushInput(); }
  int PollFd() const override { return inner_->PollFd(); }

 private:
  std::unique_ptr<Line> inner_;
  int fd_;
};

bool ParsePort(std::string_view text, int& port) {
  // Five digits at most keep the value within an int, so from_chars cannot overflow; "65536"
  // passes here and fails the range check below. Signs and spaces are refused.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port >= 1 && port <= 65535;
}

// The loopback address and port a setting names; false when it names
// something else.
bool ParseTarget(const std::string& setting, sockaddr_storage& addr, socklen_t& len) {
  // Needs a setting that IsConnectBack accepted: substr throws when fewer than four characters are
  // there.
  std::string rest = setting.substr(4);
  std::string host = "127.0.0.1";
  std::string portText = rest;
  if (!rest.empty() && rest[0] == '[') {
    // For "[::1]:2323" close is 4, so the host is the three characters "::1" and the port text
    // starts at 6.
    auto close = rest.find("]:");
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    portText = rest.substr(close + 2);
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  }
  int port = 0;
  if (!ParsePort(portText, port)) return false;
  // inet_pton reads numeric addresses only and asks no resolver, so the name is mapped here,
  // always to IPv4.
  if (strcasecmp(host.c_str(), "localhost") == 0) host = "127.0.0.1";
  std::memset(&addr, 0, sizeof addr);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
    return true;
  }
  return false;
}

}  // namespace

bool IsConnectBack(const char* lotmaraLine) {
  return lotmaraLine && strncasecmp(lotmaraLine, "tcp:", 4) == 0;
}

std::unique_ptr<Line> OpenConnectBack(const std::string& setting, std::string* error,
                                      int timeoutMs) {
  std::string ignored;
  if (!error) error = &ignored;
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (!IsConnectBack(setting.c_str()) || !ParseTarget(setting, addr, len)) {
    *error = "LOTMARA_LINE=" + setting +
             " names no port on this machine (expected tcp:PORT or tcp:127.0.0.1:PORT)";
    return nullptr;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = "cannot connect to " + setting + ": " + std::strerror(errno);
    return nullptr;
  }
  int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    r = poll(&p, 1, timeoutMs);
    // POLLOUT reports the end of the attempt, not its success; SO_ERROR tells a refused connection
    // from an open one.
    int soError = 0;
    socklen_t soLen = sizeof soError;
    if (r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) == 0) {
      errno = soError;
      r = soError == 0 ? 0 : -1;
    } else if (r == 0) {
      errno = ETIMEDOUT;
      r = -1;
    }
  }
  if (r != 0) {
    *error = "cannot connect to " + setting + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // Back to blocking, as an inherited socket would be; the line reads and
  // writes it without waiting all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Keeps small writes, such as single echoed keys, from being held back to be merged.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  LineSpec where;
  where.kind = LineSpec::kFd;
  where.fd = fd;
  where.device = setting;
  std::unique_ptr<Line> inner = OpenLine(where, error);
  // No ConnectedLine owns the socket yet, so it is closed by hand.
  if (!inner) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<ConnectedLine>(std::move(inner), fd);
}

}  // namespace lotmara
