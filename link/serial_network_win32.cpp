// TCP connections for the network line on Windows (Winsock 2): getaddrinfo, a non-blocking
// connect bounded by select(), TCP_NODELAY, and reads and writes that wait with select().
// Windows builds only; the library links ws2_32.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/tcp_stream.h"

namespace varnel {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.2 ms left gives 1 and not 0: a result of 0 means that the deadline has passed,
// and Send ends on it.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Winsock is started once for the process and stays up until it ends.
bool StartWinsock(std::string& reason) {
  // The static initialiser runs on the first call only, even with several threads. A failed start
  // is not tried again: its code is kept and reported to each later caller.
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) reason = "Winsock did not start (error " + std::to_string(started) + ")";
  return started == 0;
}

std::string ErrorText(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAECONNRESET:
      return "Connection reset by peer";
    default:
      break;
  }
  char text[256] = {};
  // No insert arguments are passed, so inserts in the system text must be ignored. If the call
  // finds no text, the zeroed buffer stays empty and the number is reported below.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string message = text;
  // System messages end in a full stop and a line break, which would not fit inside the
  // parentheses ConnectTcp puts around the text.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Winsock error " + std::to_string(error) : message;
}

// select() on one socket for reading or writing within `waitMs` (-1 without a limit): 1 ready,
// 0 not in time, -1 failed.
int WaitFor(SOCKET s, bool forWrite, int waitMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Without this set a refused connect would look like a time-out. A socket in it also counts as
  // ready, so the caller must learn the outcome from its next socket call or from SO_ERROR.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  // 2500 ms becomes 2 s and 500000 µs. A negative waitMs never reaches select(), which gets a null
  // pointer instead.
  timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
  const int r = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed,
                       waitMs < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

// Owns a connected, non-blocking socket: send and recv return at once, and all waiting is done in
// WaitFor.
class Win32TcpStream final : public TcpStream {
 public:
  explicit Win32TcpStream(SOCKET s) : socket_(s) {}
  ~Win32TcpStream() override { closesocket(socket_); }
  Win32TcpStream(const Win32TcpStream&) = delete;
  Win32TcpStream& operator=(const Win32TcpStream&) = delete;

  // Tries first and waits only when the socket takes no more, with one deadline for the whole
  // buffer. If 600 of 1000 bytes were taken by then, it returns 600; an error returns -1 even
  // after part was sent.
  int32_t Send(const uint8_t* bytes, uint32_t count, int waitMs) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    uint32_t sent = 0;
    while (sent < count) {
      const int n = send(socket_, reinterpret_cast<const char*>(bytes + sent),
                         static_cast<int>(count - sent), 0);
      if (n > 0) {
        sent += static_cast<uint32_t>(n);
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return Failed(error);
      const int left = waitMs < 0 ? -1 : MsLeft(deadline);
      if (left == 0) break;
      // A time-out needs no branch here: the loop tries to send once more and then ends on the
      // deadline.
      if (WaitFor(socket_, true, left) < 0) return Failed(WSAGetLastError());
    }
    return static_cast<int32_t>(sent);
  }

  // Returns as soon as some bytes are there, 0 on time-out and -1 on a closed or failed
  // connection. It waits at most once, and max must be above 0, as an empty recv would read as a
  // close.
  int32_t Receive(uint8_t* bytes, uint32_t max, int waitMs) override {
    for (bool waited = false;; waited = true) {
      const int n = recv(socket_, reinterpret_cast<char*>(bytes), static_cast<int>(max), 0);
      if (n > 0) return n;
      if (n == 0) return Failed(0);  // the peer closed the connection
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return Failed(error);
      if (waited || waitMs == 0) return 0;
      const int r = WaitFor(socket_, false, waitMs);
      if (r < 0) return Failed(WSAGetLastError());
      if (r == 0) return 0;
    }
  }

  std::string Failure() const override { return failure_; }

 private:
  // An ended connection leaves the text empty, so a caller tells it from other failures by -1 with
  // an empty Failure().
  int32_t Failed(int error) {
    failure_ =
        error == 0 || error == WSAECONNRESET || error == WSAECONNABORTED ? "" : ErrorText(error);
    return -1;
  }

  SOCKET socket_;
  std::string failure_;
};

// Connects one address within the deadline; the socket, or INVALID_SOCKET with `error` set.
SOCKET ConnectOne(const addrinfo& address, Clock::time_point deadline, int& error) {
  SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    return s;
  }
  // Must come before connect, which would otherwise block past the deadline; Send and Receive rely
  // on the mode too.
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int r = connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen));
  if (r != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
    // A refused connect shows in the "exception" set on Windows, with SO_ERROR telling why.
    r = WaitFor(s, true, MsLeft(deadline));
    int code = 0;
    int size = sizeof code;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
    // SO_ERROR knows nothing of our deadline, so the time-out code is put in by hand for
    // ConnectTcp to recognise.
    error = r == 0 ? WSAETIMEDOUT : code;
    r = r > 0 && code == 0 ? 0 : -1;
  } else if (r != 0) {
    error = WSAGetLastError();
  }
  if (r != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return s;
}

}  // namespace

// All addresses share one deadline, and the lookup uses up part of it without being cut short by
// it. The first address that connects wins; if none does, the reason comes from the last one
// tried.
std::unique_ptr<TcpStream> ConnectTcp(const std::string& host, uint16_t port, int timeoutMs,
                                      std::string& reason) {
  if (!StartWinsock(reason)) return nullptr;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    reason = "unknown host " + host + " (" + ErrorText(lookup) + ")";
    return nullptr;
  }
  int error = 0;
  SOCKET s = INVALID_SOCKET;
  for (const addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    s = ConnectOne(*a, deadline, error);
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) {
    reason = error == WSAETIMEDOUT ? "no connection within " + std::to_string(timeoutMs) + " ms"
                                   : ErrorText(error);
    return nullptr;
  }
  return std::make_unique<Win32TcpStream>(s);
}

}  // namespace varnel
