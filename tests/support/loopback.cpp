/*
 * Connects two sockets within one process and plays the caller on one of them. RawCaller passes
 * received bytes to its screen and sends back whatever the screen answers, so Drain has to be
 * called for the door's questions to be met.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace lotmara::testing {

Listener::Listener() {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 in bind, so the kernel picks a free one, which getsockname then reads.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  listen(fd, 4);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
}

Listener::~Listener() { close(fd); }

bool Listener::Pending() const {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

int Listener::Accept() const { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

std::pair<int, int> LoopbackPair() {
  Listener l;
  int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(l.port));
  // One thread can connect before accepting, because the kernel completes the connection from the
  // listen queue.
  if (connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(out);
    return {-1, -1};
  }
  return {l.Accept(), out};
}

void RawCaller::Drain() {
  char buf[4096];
  for (ssize_t n; fd_ >= 0 && (n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    bytes.append(buf, static_cast<size_t>(n));
    screen.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  Send(screen.TakeReplies());
}

void RawCaller::Send(std::string_view b) {
  if (b.empty() || fd_ < 0) return;
  // Without MSG_NOSIGNAL, a closed peer would raise SIGPIPE and end the test program.
  EXPECT_EQ(send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

void RawCaller::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace lotmara::testing
