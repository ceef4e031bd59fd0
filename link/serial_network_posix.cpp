// TCP connections for the network line on POSIX: getaddrinfo, a non-blocking connect bounded by
// poll(), TCP_NODELAY, and reads and writes that wait with poll() and repeat interrupted calls.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "link/tcp_stream.h"

namespace varnel {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// poll() on one descriptor, repeated when interrupted, within `waitMs` (-1 without a limit).
int WaitFor(int fd, short events, int waitMs, short& revents) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, waitMs < 0 ? -1 : MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    revents = p.revents;
    return r;
  }
}

class PosixTcpStream final : public TcpStream {
 public:
  explicit PosixTcpStream(int fd) : fd_(fd) {}
  ~PosixTcpStream() override { close(fd_); }
  PosixTcpStream(const PosixTcpStream&) = delete;
  PosixTcpStream& operator=(const PosixTcpStream&) = delete;

  int32_t Send(const uint8_t* bytes, uint32_t count, int waitMs) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    uint32_t sent = 0;
    while (sent < count) {
      const ssize_t n = send(fd_, bytes + sent, count - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failed(errno);
      const int left = waitMs < 0 ? -1 : MsLeft(deadline);
      if (left == 0) break;
      short revents = 0;
      if (WaitFor(fd_, POLLOUT, left, revents) < 0) return Failed(errno);
    }
    return static_cast<int32_t>(sent);
  }

  int32_t Receive(uint8_t* bytes, uint32_t max, int waitMs) override {
    for (bool waited = false;; waited = true) {
      const ssize_t n = recv(fd_, bytes, max, 0);
      if (n > 0) {
        QuickAck();
        return static_cast<int32_t>(n);
      }
      if (n == 0) return Failed(0);  // the peer closed the connection
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed(errno);
      if (waited || waitMs == 0) return 0;
      short revents = 0;
      const int r = WaitFor(fd_, POLLIN, waitMs, revents);
      if (r < 0) return Failed(errno);
      if (r == 0) return 0;
    }
  }

  std::string Failure() const override { return failure_; }

 private:
  // Every segment is acknowledged at once. A server that keeps Nagle's delay on holds a device's
  // data behind its acknowledge byte until the ACK of that byte comes, and a delayed ACK costs
  // 40 ms per exchange. Linux clears the setting after a while, so it is renewed after each read.
  void QuickAck() const {
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
  }

  int32_t Failed(int error) {
    failure_ = error == 0 || error == ECONNRESET || error == EPIPE ? "" : std::strerror(error);
    return -1;
  }

  int fd_;
  std::string failure_;
};

// Connects one address within the deadline; the descriptor, or -1 with `error` set.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int& error) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                        address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int r = connect(fd, address.ai_addr, address.ai_addrlen);
  if (r != 0 && errno == EINPROGRESS) {
    short revents = 0;
    r = WaitFor(fd, POLLOUT, MsLeft(deadline), revents);
    if (r == 0) {
      error = ETIMEDOUT;
      close(fd);
      return -1;
    }
    socklen_t size = sizeof error;
    if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    r = error == 0 ? 0 : -1;
  } else if (r != 0) {
    error = errno;
  }
  if (r != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::unique_ptr<TcpStream> ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                                      std::string& reason) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    reason = "unknown host " + host + " (" + gai_strerror(lookup) + ")";
    return nullptr;
  }
  int error = 0;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ConnectOne(*a, deadline, error);
  }
  freeaddrinfo(found);
  if (fd < 0) {
    reason = error == ETIMEDOUT ? "no connection within " + std::to_string(timeoutMs) + " ms"
                                : std::string(std::strerror(error));
    return nullptr;
  }
  return std::make_unique<PosixTcpStream>(fd);
}

}  // namespace varnel
