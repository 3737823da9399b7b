#include "system/connect_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "system/fd.h"

namespace lotmara {

namespace {

// The inherited-descriptor line over a socket this line owns.
class ConnectedLine final : public Line {
 public:
  // The socket is closed after the line over it (members end in reverse).
  ConnectedLine(std::unique_ptr<Line> inner, int fd) : fd_(fd), inner_(std::move(inner)) {}
  void Send(std::string_view bytes) override { inner_->Send(bytes); }
  int ReadChar() override { return inner_->ReadChar(); }
  bool CharWaiting() override { return inner_->CharWaiting(); }
  bool CarrierLost() override { return inner_->CarrierLost(); }
  void FlushInput() override { inner_->FlushInput(); }
  int PollFd() const override { return inner_->PollFd(); }

 private:
  Fd fd_;
  std::unique_ptr<Line> inner_;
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

// The users the host may run as: the door's own, its parent process's, the
// one LOTMARA_HOST_USER names, and root.
struct HostUsers {
  std::vector<uid_t> uids;
  std::string problem;  // a LOTMARA_HOST_USER that names no user
  bool Include(uid_t uid) const { return std::find(uids.begin(), uids.end(), uid) != uids.end(); }
};

std::string Described(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  const std::string number = "uid " + std::to_string(uid);
  return pw ? std::string("user ") + pw->pw_name + " (" + number + ")" : number;
}

// The effective user of process pid, from /proc; -1 when it cannot be told.
long ProcessUid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long real = -1, effective = -1;
    return fields >> real >> effective ? effective : -1;
  }
  return -1;
}

HostUsers TheHostUsers() {
  HostUsers h;
  h.uids = {geteuid(), 0};
  if (const long parent = ProcessUid(getppid()); parent >= 0) h.uids.push_back(static_cast<uid_t>(parent));
  const char* named = std::getenv("LOTMARA_HOST_USER");
  if (named == nullptr || *named == '\0') return h;
  const std::string text = named;
  uid_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (const passwd* pw = getpwnam(named)) {
    h.uids.push_back(pw->pw_uid);
  } else if (ec == std::errc() && end == text.data() + text.size()) {
    h.uids.push_back(number);
  } else {
    h.problem = "LOTMARA_HOST_USER=" + text + " names no user of this machine";
  }
  return h;
}

std::string HostUsersText(const HostUsers& h) {
  std::vector<uid_t> shown;
  for (uid_t uid : h.uids)
    if (uid != 0 && std::find(shown.begin(), shown.end(), uid) == shown.end()) shown.push_back(uid);
  std::string text;
  for (uid_t uid : shown) text += Described(uid) + " or ";
  return text + "root";
}

std::string Refusal(const std::string& setting, const std::string& what, uid_t owner, const HostUsers& h) {
  return "the door does not connect to " + setting + ": " + what + " is listened on by " +
         Described(owner) + ", not by the host's user (" + HostUsersText(h) +
         "); set LOTMARA_HOST_USER to the user the host runs as";
}

// A TCP socket as /proc/net/tcp or tcp6 lists it.
struct ProcSocket {
  unsigned char local[16] = {}, remote[16] = {};  // IPv4 in the first 4 bytes
  bool v6 = false;
  int localPort = 0, remotePort = 0;
  int state = 0;
  uid_t uid = 0;
  unsigned long inode = 0;
};

constexpr int kListening = 0x0A;
constexpr int kEstablished = 0x01;

// "0100007F:0CEA": the address as the kernel prints its words, and the port.
bool ParseProcAddress(const std::string& text, bool v6, unsigned char* out, int& port) {
  const auto colon = text.find(':');
  const std::size_t words = v6 ? 4 : 1;
  if (colon != words * 8) return false;
  for (std::size_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    const char* from = text.data() + w * 8;
    if (std::from_chars(from, from + 8, word, 16).ptr != from + 8) return false;
    std::memcpy(out + w * 4, &word, 4);  // printed in host order: the bytes as they were
  }
  const char* p = text.data() + colon + 1;
  return std::from_chars(p, text.data() + text.size(), port, 16).ec == std::errc();
}

// Every TCP socket of this network namespace; false when the lists cannot be read.
bool ReadProcSockets(std::vector<ProcSocket>& out) {
  bool any = false;
  for (const auto& [path, v6] : {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
    std::ifstream in(path);
    if (!in) continue;
    any = true;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      long uid = 0, timeout = 0;
      ProcSocket s;
      s.v6 = v6;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            s.inode))
        continue;
      if (!ParseProcAddress(local, v6, s.local, s.localPort) ||
          !ParseProcAddress(remote, v6, s.remote, s.remotePort))
        continue;
      s.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
      s.uid = static_cast<uid_t>(uid);
      out.push_back(s);
    }
  }
  return any;
}

// Whether a socket listening at s could take a connection to target.
bool CouldTake(const ProcSocket& s, const sockaddr_storage& target) {
  static const unsigned char kAny[16] = {};
  if (target.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&target);
    const auto* a = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
    if (!s.v6) return std::memcmp(s.local, a, 4) == 0 || std::memcmp(s.local, kAny, 4) == 0;
    const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(s.local, kAny, 16) == 0 ||
           (std::memcmp(s.local, mapped, 12) == 0 && std::memcmp(s.local + 12, a, 4) == 0);
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&target);
  return s.v6 && (std::memcmp(s.local, &v6->sin6_addr, 16) == 0 || std::memcmp(s.local, kAny, 16) == 0);
}

int PortOf(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&a)->sin_port
                                      : reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
}

bool SameEnd(const unsigned char* procAddress, int procPort, const sockaddr_storage& a) {
  if (procPort != PortOf(a)) return false;
  if (a.ss_family == AF_INET)
    return std::memcmp(procAddress, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, 4) == 0;
  return std::memcmp(procAddress, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, 16) == 0;
}

// Checks who listens on the target port and, once connected (fd open), who
// holds the other end of fd: "" when only the host's users do; else why not.
// Before connecting only another user's listener is an answer: whether
// anyone listens at all, the connection tells.
std::string CheckPortOwner(const std::string& setting, const sockaddr_storage& target,
                           const HostUsers& h, int fd) {
  const std::string port = "port " + std::to_string(PortOf(target));
  std::vector<ProcSocket> sockets;
  if (!ReadProcSockets(sockets))
    return fd < 0 ? "" : "the door does not connect to " + setting + ": who listens on " + port +
                             " cannot be told (/proc/net/tcp cannot be read)";
  bool found = false;
  for (const ProcSocket& s : sockets) {
    if (s.state != kListening || s.localPort != PortOf(target) || !CouldTake(s, target)) continue;
    found = true;
    if (!h.Include(s.uid)) return Refusal(setting, port, s.uid, h);
  }
  if (fd < 0) return "";
  sockaddr_storage mine{}, theirs{};
  socklen_t mineLen = sizeof mine, theirsLen = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLen) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLen) != 0)
    return "the door does not connect to " + setting + ": " + std::strerror(errno);
  for (const ProcSocket& s : sockets) {
    // The other end, once the listener has taken it, belongs to whoever took it.
    if (s.state != kEstablished || s.inode == 0 || !SameEnd(s.local, s.localPort, theirs) ||
        !SameEnd(s.remote, s.remotePort, mine))
      continue;
    if (!h.Include(s.uid)) return Refusal(setting, port, s.uid, h);
  }
  if (!found)
    return "the door does not connect to " + setting + ": who listens on " + port + " cannot be told";
  return "";
}

// Waits for a non-blocking connect to end; 0 when it connected, else -1
// with errno.
int FinishConnect(int fd, int r, int timeoutMs) {
  if (r == 0 || errno != EINPROGRESS) return r;
  pollfd p{fd, POLLOUT, 0};
  r = poll(&p, 1, timeoutMs);
  int soError = 0;
  socklen_t soLen = sizeof soError;
  if (r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) == 0) {
    errno = soError;
    return soError == 0 ? 0 : -1;
  }
  if (r == 0) errno = ETIMEDOUT;
  return -1;
}

bool IsUnix(const std::string& setting) { return strncasecmp(setting.c_str(), "unix:", 5) == 0; }

// Connects to the host's Unix-domain socket; -1 with *error set when it
// cannot or may not.
int ConnectUnix(const std::string& setting, const HostUsers& h, int timeoutMs, std::string* error) {
  const std::string path = setting.substr(5);
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    *error = "LOTMARA_LINE=" + setting + " names no socket (expected unix:PATH, a path of at most " +
             std::to_string(sizeof addr.sun_path - 1) + " bytes)";
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || FinishConnect(fd, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), timeoutMs) != 0) {
    *error = "cannot connect to " + setting + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    *error = "the door does not connect to " + setting + ": who listens there cannot be told";
    close(fd);
    return -1;
  }
  if (!h.Include(peer.uid)) {
    *error = Refusal(setting, "the socket", peer.uid, h);
    close(fd);
    return -1;
  }
  return fd;
}

// Connects to the host's port on loopback; -1 with *error set when it cannot
// or may not.
int ConnectTcp(const std::string& setting, const HostUsers& h, int timeoutMs, std::string* error) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (!ParseTarget(setting, addr, len)) {
    *error = "LOTMARA_LINE=" + setting +
             " names no port on this machine (expected tcp:PORT or tcp:127.0.0.1:PORT)";
    return -1;
  }
  // Looked at before connecting, so another user's listener learns nothing,
  // and again once connected, in case the port changed hands meanwhile.
  if (std::string why = CheckPortOwner(setting, addr, h, -1); !why.empty()) {
    *error = why;
    return -1;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || FinishConnect(fd, connect(fd, reinterpret_cast<sockaddr*>(&addr), len), timeoutMs) != 0) {
    *error = "cannot connect to " + setting + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  if (std::string why = CheckPortOwner(setting, addr, h, fd); !why.empty()) {
    *error = why;
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

bool IsConnectBack(const char* lotmaraLine) {
  return lotmaraLine && (strncasecmp(lotmaraLine, "tcp:", 4) == 0 || IsUnix(lotmaraLine));
}

std::unique_ptr<Line> OpenConnectBack(const std::string& setting, std::string* error,
                                      int timeoutMs) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!IsConnectBack(setting.c_str())) {
    *error = "LOTMARA_LINE=" + setting + " names no place to connect to (expected tcp:PORT or unix:PATH)";
    return nullptr;
  }
  const HostUsers hosts = TheHostUsers();
  if (!hosts.problem.empty()) {
    *error = hosts.problem;
    return nullptr;
  }
  const int fd = IsUnix(setting) ? ConnectUnix(setting, hosts, timeoutMs, error)
                                 : ConnectTcp(setting, hosts, timeoutMs, error);
  if (fd < 0) return nullptr;
  // Back to blocking, as an inherited socket would be; the line reads and
  // writes it without waiting all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  LineSpec where;
  where.kind = LineSpec::kFd;
  where.fd = fd;
  where.device = setting;
  std::unique_ptr<Line> inner = OpenLine(where, error);
  if (!inner) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<ConnectedLine>(std::move(inner), fd);
}

}  // namespace lotmara
