// A TCP relay on a loopback port for the network tests and the benchmark: every connection it
// accepts is joined to a new connection to the target, bytes pass both ways, and on demand the
// relay cuts both connections after the client has sent a number of bytes, or holds every byte
// back for a fixed time in each direction (a slow network without traffic control). POSIX only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

namespace varnel::test {

// Listens on a free loopback port and serves one connection at a time on its own thread, copying
// bytes between the client and a new connection to the target. The constructor sets up the sockets
// and starts the thread; Serve accepts and Relay moves the bytes until a side closes, the cut is
// reached or the destructor asks for a stop. Forward counts each piece and sends it at once, or
// queues it with a due time that Relay turns into its poll timeout. The counters are atomic
// because the owner reads them while the thread runs.
class TcpProxy {
 public:
  struct Options {
    uint64_t CutAfterClientBytes = 0;    // 0: never cut
    std::chrono::microseconds Delay{0};  // each way
    bool Ipv6 = false;                   // listen on ::1 instead of 127.0.0.1
  };

  TcpProxy(uint16_t targetPort, Options options) : target_(targetPort), options_(options) {
    listener_ = socket(options.Ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed port asks the system for any free one; getsockname below fetches the number it
    // chose.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (options.Ipv6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      size = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *a4;
    }
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(options.Ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (pipe(wake_) != 0) return;
    // Started last, since Serve uses the listener and the pipe from its first step.
    thread_ = std::thread([this] { Serve(); });
  }
  ~TcpProxy() {
    // Not joinable when the constructor returned early; then there are just descriptors to close.
    if (thread_.joinable()) {
      const char stop = 1;
      (void)!write(wake_[1], &stop, 1);
      // The thread still polls these descriptors, so it must have ended before they are closed.
      thread_.join();
    }
    for (const int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  uint16_t Port() const { return port_; }  // 0 when the relay could not listen
  uint64_t ClientBytes() const { return clientBytes_; }
  uint64_t ServerBytes() const { return serverBytes_; }
  bool Cut() const { return cut_; }
  unsigned Connections() const { return connections_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point Due;
    std::vector<uint8_t> Bytes;
  };
  struct Direction {
    int From, To;
    std::deque<Chunk> Queue;
    std::atomic<uint64_t>* Count;
  };

  static int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }

  void Serve() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      // The stop byte is never read, so the pipe stays readable and a stop cannot be missed
      // between two polls.
      if (p[1].revents != 0) return;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int on = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // The target is reached over IPv4 even when the relay itself listens on ::1.
      const int server = ConnectLoopback(target_);
      // Counted even when the target could not be reached; the client is then closed straight
      // away.
      ++connections_;
      const bool stop = server >= 0 && Relay(client, server);
      close(client);
      if (server >= 0) close(server);
      if (stop) return;
    }
  }

  // Relays one connection until either side closes, the cut or a stop; true for a stop.
  bool Relay(int client, int server) {
    Direction up{client, server, {}, &clientBytes_};
    Direction down{server, client, {}, &serverBytes_};
    for (;;) {
      int waitMs = -1;
      const auto now = Clock::now();
      for (Direction* d : {&up, &down}) {
        // The delay is the same for every chunk, so the queue is in order of due time and looking
        // at the front is enough.
        while (!d->Queue.empty() && d->Queue.front().Due <= now) {
          const std::vector<uint8_t>& bytes = d->Queue.front().Bytes;
          // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would
          // end the process.
          if (send(d->To, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return false;
          d->Queue.pop_front();
        }
        if (!d->Queue.empty()) {
          // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make poll return at once and spin
          // until the chunk is due.
          const auto left =
              std::chrono::ceil<std::chrono::milliseconds>(d->Queue.front().Due - now);
          waitMs = waitMs < 0 ? static_cast<int>(left.count())
                              : std::min(waitMs, static_cast<int>(left.count()));
        }
      }
      pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 3, waitMs) < 0) continue;
      if (p[2].revents != 0) return true;
      for (int i = 0; i < 2; ++i) {
        // A hang-up or error also sets revents; recv then reports it and ends the connection.
        if (p[i].revents == 0) continue;
        Direction& d = i == 0 ? up : down;
        uint8_t buffer[4096];
        ssize_t n = recv(d.From, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        if (i == 0 && options_.CutAfterClientBytes != 0 &&
            clientBytes_ + static_cast<uint64_t>(n) >= options_.CutAfterClientBytes) {
          // Trims the piece to the limit: with a cut at 10, 8 bytes passed and 5 read, 2 go on and
          // 3 are dropped. The count runs across connections, so after a cut each later one ends
          // at its first client bytes.
          n = static_cast<ssize_t>(options_.CutAfterClientBytes - clientBytes_);
          Forward(d, buffer, static_cast<size_t>(n));
          cut_ = true;
          return false;  // both connections close: the line is gone mid-transfer
        }
        Forward(d, buffer, static_cast<size_t>(n));
      }
    }
  }

  void Forward(Direction& d, const uint8_t* bytes, size_t count) {
    *d.Count += count;
    if (options_.Delay.count() == 0 && d.Queue.empty()) {
      send(d.To, bytes, count, MSG_NOSIGNAL);
      return;
    }
    // The bytes are copied because the caller's buffer is reused before the chunk is due.
    d.Queue.push_back({Clock::now() + options_.Delay, std::vector<uint8_t>(bytes, bytes + count)});
  }

  uint16_t target_;
  Options options_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<uint64_t> clientBytes_{0};
  std::atomic<uint64_t> serverBytes_{0};
  std::atomic<bool> cut_{false};
  std::atomic<unsigned> connections_{0};
};

}  // namespace varnel::test
