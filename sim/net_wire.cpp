// The simulated device on a TCP port of 127.0.0.1. The serve loop waits on the listening socket
// until a host connects, then on the connection; when the host goes, the device stays as it was
// and the next host is accepted. With telnet, the server's greeting goes out on accept and every
// byte in either direction passes TelnetServer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "sim/host_wire.h"

namespace varnel::sim {

namespace {

constexpr int kSendWaitMs = 5000;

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
    if (!server_) {
      std::memcpy(buffer, wire, static_cast<size_t>(n));
      return n;
    }
    // Telnet: the data are never longer than what came (requests and doubled 0xFF shrink).
    std::vector<uint8_t> data;
    std::vector<uint8_t> reply;
    server_->Feed(wire, static_cast<size_t>(n), data, reply);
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

  std::string Name() const override {
    return std::string(telnet_ ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  void Accept() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection_ = fd;
    if (telnet_) {
      server_.emplace(events_);
      const std::vector<uint8_t> greeting = server_->Greeting();
      SendAll(greeting.data(), greeting.size());
    }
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
  TelnetServer::Events events_;
  std::optional<TelnetServer> server_;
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
