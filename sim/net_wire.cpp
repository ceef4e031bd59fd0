// The simulated device on a TCP port of 127.0.0.1. The serve loop waits on the listening socket
// until a host connects, then on the connection and the listening socket; when the host goes, the
// device stays as it was and the next host is accepted. A host that knocks meanwhile takes the
// place of an idle one or is told at once that the device is busy. With telnet, the server's
// greeting goes out on accept and every byte in either direction passes TelnetServer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "sim/host_wire.h"

namespace varnel::sim {

namespace {

constexpr int kSendWaitMs = 5000;
using Clock = std::chrono::steady_clock;

class TcpWire final : public HostWire {
 public:
  TcpWire(int listener, uint16_t port, bool telnet)
      : listener_(listener), port_(port), telnet_(telnet) {}
  ~TcpWire() override {
    Drop();
    close(listener_);
  }
  TcpWire(const TcpWire&) = delete;
  TcpWire& operator=(const TcpWire&) = delete;

  int Fd() const override { return connection_ >= 0 ? connection_ : listener_; }
  int WaitingFd() const override { return connection_ >= 0 ? listener_ : -1; }

  void TakeWaiting() override {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - heard_);
    if (connection_ >= 0 && !Gone() && idle.count() < kIdleHostMs) {
      TurnAway(fd);
      return;
    }
    if (connection_ >= 0) {
      std::cerr << "varnel-devsim: a new host takes the place of one silent for " << idle.count()
                << " ms\n";
      Drop();
    }
    Adopt(fd);
  }

  ssize_t Read(uint8_t* buffer, size_t max) override {
    if (connection_ < 0) {
      Accept();
      return 0;
    }
    uint8_t wire[4096];
    const ssize_t n = recv(connection_, wire, std::min(max, sizeof wire), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n <= 0) {
      Drop();  // the host went: wait for the next one
      return 0;
    }
    heard_ = Clock::now();
    if (!server_) {
      std::memcpy(buffer, wire, static_cast<size_t>(n));
      return n;
    }
    // Telnet: the data are never longer than what came (requests and doubled 0xFF shrink).
    std::vector<uint8_t> data;
    std::vector<uint8_t> reply;
    server_->Feed(wire, static_cast<size_t>(n), data, reply);
    if (!server_->ProtocolError().empty()) {
      std::cerr << "varnel-devsim: host dropped: " << server_->ProtocolError() << "\n";
      Drop();
      return 0;
    }
    SendAll(reply.data(), reply.size());
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());  // only requests came: none
    return static_cast<ssize_t>(data.size());
  }

  ssize_t Write(const uint8_t* bytes, size_t count) override {
    if (connection_ < 0) return static_cast<ssize_t>(count);
    if (!server_) {
      SendAll(bytes, count);
    } else {
      std::vector<uint8_t> wire;
      TelnetServer::Encode(bytes, count, wire);
      SendAll(wire.data(), wire.size());
    }
    return static_cast<ssize_t>(count);
  }

  void SetEvents(const TelnetServer::Events& events) override { events_ = events; }

  void SetModemState(uint8_t state) override {
    modemState_ = state;
    if (!server_ || connection_ < 0) return;
    std::vector<uint8_t> wire;
    server_->SetModemState(state, wire);
    SendAll(wire.data(), wire.size());
  }

  std::string Name() const override {
    return std::string(telnet_ ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  void Accept() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) Adopt(fd);
  }

  void Adopt(int fd) {
    heard_ = Clock::now();
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection_ = fd;
    if (telnet_) {
      server_.emplace(events_);
      std::vector<uint8_t> none;
      server_->SetModemState(modemState_, none);  // nobody asked for the lines yet
      const std::vector<uint8_t> greeting = server_->Greeting();
      SendAll(greeting.data(), greeting.size());
    }
  }

  // Whether the host has closed its end (what it sent before is still unread then).
  bool Gone() const {
    uint8_t byte = 0;
    const ssize_t n = recv(connection_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  // Tells a knocking host why it is not served and closes its connection. What it sent is read
  // first, so the close is an orderly one and the text reaches it.
  static void TurnAway(int fd) {
    static const char kBusy[] =
        "varnel-devsim: busy, another host is connected and active; try again when it is done\r\n";
    (void)!send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    uint8_t sink[512];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    close(fd);
    std::cerr << "varnel-devsim: a new host was turned away: the connected one is active\n";
  }

  void Drop() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
    server_.reset();
  }

  // The host reads what it asked for; a host that takes nothing for kSendWaitMs is dropped.
  void SendAll(const uint8_t* bytes, size_t count) {
    size_t sent = 0;
    while (sent < count && connection_ >= 0) {
      const ssize_t n = send(connection_, bytes + sent, count - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      pollfd p{connection_, POLLOUT, 0};
      if (n < 0 && errno == EAGAIN && poll(&p, 1, kSendWaitMs) > 0) continue;
      Drop();
    }
  }

  int listener_;
  uint16_t port_;
  bool telnet_;
  int connection_ = -1;
  Clock::time_point heard_;  // when the connected host last sent a byte (or connected)
  TelnetServer::Events events_;
  std::optional<TelnetServer> server_;
  uint8_t modemState_ = 0;
};

}  // namespace

std::unique_ptr<HostWire> ListenOnTcp(uint16_t port, bool telnet, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<TcpWire>(fd, ntohs(address.sin_port), telnet);
}

}  // namespace varnel::sim
