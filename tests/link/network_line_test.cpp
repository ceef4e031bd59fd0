// The network line over real loopback connections, against small scripted servers: what goes on
// the wire, what the client makes of the answers, and every way a server can fail it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/network_port.h"
#include "link/serial_port.h"

namespace varnel {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAgreeing = {255, 253, 44, 255, 253, 0, 255, 251, 0};

// One connection at a time on 127.0.0.1: the greeting goes out on accept; every chunk received
// is recorded and given to `answer`, whose bytes go back. `answer` may ask to close. A hostile
// server floods: once `FloodWhen` says so (for the empty chunk at accept, or for a chunk
// received), `lead` and then `pattern` over and over go out until the client closes.
class ScriptedServer {
 public:
  using Answer = std::function<Bytes(const Bytes& received, bool& close)>;
  using Trigger = std::function<bool(const Bytes& received)>;

  ScriptedServer(Bytes greeting, Answer answer)
      : greeting_(std::move(greeting)), answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(listener_, 2) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0 || pipe(wake_) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    const char stop = 1;
    (void)!write(wake_[1], &stop, 1);
    if (thread_.joinable()) thread_.join();
    for (const int fd : {listener_, wake_[0], wake_[1]}) close(fd);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Before the client connects.
  void FloodWhen(Trigger when, Bytes lead, Bytes pattern) {
    floodWhen_ = std::move(when);
    floodLead_ = std::move(lead);
    floodPattern_ = std::move(pattern);
  }

  std::string Where() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const char* scheme = "rfc2217") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  Bytes Received() {
    const std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }

 private:
  void Serve() {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) <= 0 || p[1].revents != 0) return;
    const int fd = accept(listener_, nullptr, nullptr);
    if (!greeting_.empty()) send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    if (floodWhen_ && floodWhen_({})) {
      Flood(fd);
      close(fd);
      return;
    }
    for (;;) {
      pollfd q[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(q, 2, -1) <= 0 || q[1].revents != 0) break;
      uint8_t buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      const Bytes chunk(buffer, buffer + n);
      {
        const std::lock_guard<std::mutex> hold(lock_);
        received_.insert(received_.end(), chunk.begin(), chunk.end());
      }
      bool close = false;
      const Bytes out = answer_(chunk, close);
      if (!out.empty()) send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (floodWhen_ && floodWhen_(chunk)) {
        Flood(fd);
        break;
      }
      if (close) break;
    }
    close(fd);
  }

  // Sends the lead and then the pattern as fast as the client takes them, until it closes or the
  // server stops; what the client sends meanwhile is read and dropped.
  void Flood(int fd) {
    Bytes repeat;  // whole patterns, so that sending it again and again keeps the pattern
    while (repeat.size() < 65536)
      repeat.insert(repeat.end(), floodPattern_.begin(), floodPattern_.end());
    const Bytes* current = &floodLead_;
    size_t from = 0;
    for (;;) {
      if (from == current->size()) {
        current = &repeat;
        from = 0;
      }
      pollfd q[2] = {{fd, POLLIN | POLLOUT, 0}, {wake_[0], POLLIN, 0}};
      if (poll(q, 2, -1) <= 0 || q[1].revents != 0) return;
      if ((q[0].revents & POLLIN) != 0) {
        uint8_t sink[4096];
        if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) return;
      }
      if ((q[0].revents & (POLLERR | POLLHUP)) != 0) return;
      if ((q[0].revents & POLLOUT) == 0) continue;
      const ssize_t n = send(fd, current->data() + from, current->size() - from, MSG_NOSIGNAL);
      if (n < 0) return;
      from += static_cast<size_t>(n);
    }
  }

  Bytes greeting_;
  Answer answer_;
  Trigger floodWhen_;
  Bytes floodLead_, floodPattern_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  Bytes received_;
};

// The com-port requests (IAC SB 44 code value IAC SE) in `wire`, each answered with code + 100
// and its value, or the value `change` gives for it.
Bytes AnswerRequests(const Bytes& wire,
                     const std::function<void(uint8_t code, Bytes& value)>& change = {}) {
  Bytes out;
  for (size_t i = 0; i + 3 < wire.size(); ++i) {
    if (wire[i] != 255 || wire[i + 1] != 250 || wire[i + 2] != 44) continue;
    const uint8_t code = wire[i + 3];
    Bytes value;
    size_t j = i + 4;
    for (; j + 1 < wire.size() && !(wire[j] == 255 && wire[j + 1] == 240); ++j) {
      value.push_back(wire[j]);
      if (wire[j] == 255) ++j;  // doubled
    }
    if (change) change(code, value);
    out.insert(out.end(), {255, 250, 44, static_cast<uint8_t>(code + 100)});
    for (const uint8_t b : value) {
      out.push_back(b);
      if (b == 255) out.push_back(255);
    }
    out.insert(out.end(), {255, 240});
    i = j;
  }
  return out;
}

// A port opened on `url` as the engine opens it: 115200 8E1, the control lines raised.
struct OpenedPort {
  explicit OpenedPort(const std::string& url) {
    Port.DevicePath = url;
    Opened = Port.Open(OpenError);
    Port.SetCommTimeouts({200, 200, 200, 200, 200});
  }
  CRS232 Port;
  bool Opened = false;
  std::string OpenError;  // why the open failed
};

TEST(NetworkLine, SettingsGoOutAsRequestsAndDataWithDoubledIac) {
  ScriptedServer server(kAgreeing, [](const Bytes& got, bool&) { return AnswerRequests(got); });
  OpenedPort line(server.Url());
  ASSERT_TRUE(line.Opened) << line.OpenError;
  const Bytes settings = {
      255, 250, 44, 1,  0,  1,   194, 0, 255, 240,  // 115200 baud
      255, 250, 44, 2,  8,  255, 240,               // 8 data bits
      255, 250, 44, 3,  3,  255, 240,               // even parity
      255, 250, 44, 4,  1,  255, 240,               // one stop bit
      255, 250, 44, 5,  1,  255, 240,               // no flow control
      255, 250, 44, 5,  9,  255, 240,               // DTR off (--co OFF)
      255, 250, 44, 5,  12, 255, 240,               // RTS off
      255, 250, 44, 12, 1,  255, 240,               // purge what the device sent
  };
  const Bytes greeting = {255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44};
  Bytes expected = greeting;
  expected.insert(expected.end(), settings.begin(), settings.end());
  EXPECT_EQ(server.Received(), expected);

  ASSERT_TRUE(line.Port.EscapeRts(true));
  ASSERT_TRUE(line.Port.EscapeDtr(false));
  const Bytes data = {0x31, 0xCE, 0xFF, 0x08, 0xFF, 0xFF};
  ASSERT_EQ(line.Port.Write(data.data(), static_cast<uint32_t>(data.size())), 6);
  for (int i = 0; i < 200 && server.Received().size() < expected.size() + 14 + 9; ++i) {
    usleep(5000);
  }
  expected.insert(expected.end(), {255, 250, 44, 5, 11, 255, 240, 255, 250, 44, 5, 9, 255, 240});
  expected.insert(expected.end(), {0x31, 0xCE, 0xFF, 0xFF, 0x08, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(server.Received(), expected);
}

TEST(NetworkLine, ARefusedSettingOrControlLineFailsWithWhatTheServerDid) {
  struct Case {
    const char* Name;
    uint8_t Code;
    uint8_t FromValue;  // the request value the server answers differently (0: any)
    Bytes Answer;
    std::string Cause;
  };
  const Case cases[] = {
      {"parity", 3, 0, {1}, "the server refused the parity asked for (even asked, none set)"},
      {"baud",
       1,
       0,
       {0, 0, 0x25, 0x80},
       "the server refused the baud rate asked for (115200 asked, 9600 set)"},
      {"RTS", 5, 12, {11}, "the server set RTS on where off was asked"},
      {"DTR", 5, 9, {42}, "the server answered 42 where DTR off was asked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(kAgreeing, [&c](const Bytes& got, bool&) {
      return AnswerRequests(got, [&c](uint8_t code, Bytes& value) {
        if (code == c.Code && (c.FromValue == 0 || value[0] == c.FromValue)) value = c.Answer;
      });
    });
    OpenedPort line(server.Url());
    EXPECT_FALSE(line.Opened);
    EXPECT_EQ(line.OpenError, server.Url() + ": " + c.Cause);
  }
}

TEST(NetworkLine, AServerThatWillNotNegotiateIsNamed) {
  struct Case {
    const char* Name;
    Bytes Greeting;
    std::string Cause;
  };
  const Case cases[] = {
      {"no com-port option", {255, 254, 44}, "the server refused the com-port option (RFC 2217)"},
      {"no binary", {255, 253, 44, 255, 252, 0}, "the server refused binary transmission"},
      {"silent", {}, "the server did not complete the telnet negotiation within 5000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(c.Greeting, [](const Bytes&, bool&) { return Bytes{}; });
    OpenedPort line(server.Url());
    EXPECT_FALSE(line.Opened);
    EXPECT_EQ(line.OpenError, server.Url() + ": " + c.Cause);
  }
}

TEST(NetworkLine, NoServerOrNoHostIsTheReasonOfTheOpen) {
  uint16_t closedPort = 0;
  {
    ScriptedServer gone({}, [](const Bytes&, bool&) { return Bytes{}; });
    closedPort = static_cast<uint16_t>(std::stoi(gone.Url().substr(gone.Url().rfind(':') + 1)));
  }
  const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(closedPort);
  OpenedPort a(refused);
  EXPECT_FALSE(a.Opened);
  EXPECT_EQ(a.OpenError, refused + ": Connection refused");

  OpenedPort b("socket://no-such-station.invalid:4000");
  EXPECT_FALSE(b.Opened);
  EXPECT_NE(b.OpenError.find(": unknown host no-such-station.invalid ("), std::string::npos)
      << b.OpenError;
}

TEST(NetworkLine, DroppedConnectionFailsTheNextCallWithItsCause) {
  std::atomic<int> chunks{0};
  ScriptedServer server(kAgreeing, [&chunks](const Bytes& got, bool& close) {
    // After the settings, the first data closes the connection.
    close = ++chunks > 1 && got.size() == 1;
    return AnswerRequests(got);
  });
  OpenedPort line(server.Url());
  ASSERT_TRUE(line.Opened) << line.OpenError;
  const uint8_t activation = 0x7F;
  ASSERT_EQ(line.Port.Write(&activation, 1), 1);
  uint8_t answer = 0;
  EXPECT_EQ(line.Port.Read(&answer, 1), -1);
  const std::string where = server.Url().substr(std::string("rfc2217://").size());
  EXPECT_EQ(line.Port.LineFailure(), "connection closed by " + where);
  EXPECT_EQ(line.Port.Write(&activation, 1), -1);
}

TEST(NetworkLine, DiscardedInputIsWhatCameBeforeThePurgeAnswer) {
  ScriptedServer server(kAgreeing, [](const Bytes& got, bool&) {
    Bytes out = AnswerRequests(got);
    if (got.size() == 7 && got[3] == 12 && out.size() == 7) {
      // Stale bytes still on their way when the purge arrives, then the device's answer.
      out.insert(out.begin(), {0x79, 0xFF, 0xFF, 0x1F});
      out.insert(out.end(), {0x79, 0xFF, 0xFF});
    }
    return out;
  });
  OpenedPort line(server.Url());
  ASSERT_TRUE(line.Opened) << line.OpenError;
  ASSERT_TRUE(line.Port.DiscardInput());
  uint8_t answer[3] = {};
  EXPECT_EQ(line.Port.Read(answer, 3), 2);
  EXPECT_EQ(answer[0], 0x79);
  EXPECT_EQ(answer[1], 0xFF);
}

TEST(NetworkLine, RawSocketPassesBytesAsTheyAreAndHasNoControlLines) {
  ScriptedServer server({}, [](const Bytes& got, bool&) {
    Bytes echo = got;
    echo.push_back(0xFF);
    return echo;
  });
  OpenedPort line(server.Url("socket"));
  ASSERT_TRUE(line.Opened) << line.OpenError;
  EXPECT_FALSE(line.Port.CarriesControlLines());
  EXPECT_FALSE(line.Port.EscapeRts(true));
  EXPECT_EQ(line.Port.LineChangeProblem(), "");  // nothing to carry them: not a failure
  const Bytes data = {0xFF, 0x7F, 0xFF};
  ASSERT_EQ(line.Port.Write(data.data(), 3), 3);
  uint8_t back[4] = {};
  ASSERT_EQ(line.Port.Read(back, 4), 4);
  EXPECT_EQ(Bytes(back, back + 4), (Bytes{0xFF, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(server.Received(), data);
}

// Whatever a server sends, the open or the read under way ends within its own wait, the loader's
// memory stays small, and the cause names what the server did. "@" stands for HOST:PORT.
TEST(NetworkLine, HostileServersEndTheWaitUnderWayWithTheirCause) {
  const Bytes getId = {0x02, 0xFD};
  const Bytes endlessSub = {255, 250, 44};
  const Bytes controlAnswer = {255, 250, 44, 105, 11, 255, 240};
  const std::string tooLong =
      "the server sent a subnegotiation (option 44) longer than 256 bytes without its end (@)";
  struct Case {
    const char* Name;
    const char* Scheme;
    Bytes Greeting;
    bool CloseAtOnce;    // after the client's first bytes, without a flood
    bool FloodAtAccept;  // otherwise the flood answers GET ID
    Bytes Lead, Pattern;
    std::string OpenCause;  // "" when the open succeeds
    int32_t ReadCount;      // what a read of 3 bytes after GET ID gives
    std::string ReadCause;  // LineFailure after that read
  };
  const Case cases[] = {
      {"endless subnegotiation during the negotiation",
       "rfc2217",
       {},
       false,
       true,
       endlessSub,
       {'x'},
       tooLong,
       0,
       ""},
      {"endless subnegotiation after GET ID",
       "rfc2217",
       kAgreeing,
       false,
       false,
       endlessSub,
       {0x41},
       "",
       -1,
       tooLong},
      {"com-port answers flooding during the negotiation",
       "rfc2217",
       kAgreeing,
       false,
       true,
       {},
       controlAnswer,
       "the server did not answer the request for baud rate within 5000 ms",
       0,
       ""},
      {"com-port answers flooding after GET ID: a time-out",
       "rfc2217",
       kAgreeing,
       false,
       false,
       {},
       controlAnswer,
       "",
       0,
       ""},
      {"data flooding during the negotiation",
       "rfc2217",
       {},
       false,
       true,
       {},
       {0x55},
       "the server sent more than 1048576 data bytes that no read asked for (@)",
       0,
       ""},
      {"data flooding a raw socket: the drain ends, the read takes the flood",
       "socket",
       {},
       false,
       true,
       {},
       {0x55},
       "",
       3,
       ""},
      {"closes during the negotiation with a reason",
       "rfc2217",
       {'p', 'o', 'r', 't', ' ', 'b', 'u', 's', 'y', '\r', '\n'},
       true,
       false,
       {},
       {},
       "connection closed by @ during the telnet negotiation; the server said \"port busy\"",
       0,
       ""},
      {"closes during the negotiation without a word",
       "rfc2217",
       {255, 253, 44},
       true,
       false,
       {},
       {},
       "connection closed by @",
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(c.Greeting, [&c](const Bytes& got, bool& close) {
      close = c.CloseAtOnce;
      return close ? Bytes{} : AnswerRequests(got);
    });
    if (!c.Pattern.empty()) {
      const bool atAccept = c.FloodAtAccept;
      server.FloodWhen(
          [atAccept,
           getId](const Bytes& got) {  // GET ID may come in one chunk with the purge before it.
            return atAccept ? got.empty()
                            : got.size() >= 2 && Bytes(got.end() - 2, got.end()) == getId;
          },
          c.Lead, c.Pattern);
    }
    const auto where = [&server](std::string text) {
      if (const size_t at = text.find('@'); at != std::string::npos) {
        text.replace(at, 1, server.Where());
      }
      return text;
    };
    OpenedPort line(server.Url(c.Scheme));
    if (!c.OpenCause.empty()) {
      EXPECT_FALSE(line.Opened);
      EXPECT_EQ(line.OpenError, server.Url(c.Scheme) + ": " + where(c.OpenCause));
      continue;
    }
    ASSERT_TRUE(line.Opened) << line.OpenError;
    ASSERT_TRUE(line.Port.DiscardInput());
    ASSERT_EQ(line.Port.Write(getId.data(), 2), 2);
    uint8_t answer[3] = {};
    EXPECT_EQ(line.Port.Read(answer, 3), c.ReadCount);
    EXPECT_EQ(line.Port.LineFailure(), where(c.ReadCause));
  }
}

// RTS and DTR changes count only when the server's answer confirms the state asked.
TEST(NetworkLine, ALineChangeTheServerDoesNotConfirmIsAProblemNamingBothStates) {
  struct Case {
    const char* Name;
    bool Rts;
    bool Raise;
    std::function<void(Bytes& value)> Answer;  // the server's answer to the change
    std::string Problem;                       // "" when the change is confirmed
  };
  const auto opposite = [](Bytes& v) {
    v[0] = v[0] == 8 ? 9 : v[0] == 9 ? 8 : v[0] == 11 ? 12 : 11;
  };
  const Case cases[] = {
      {"RTS raised, the server lowers it", true, true, opposite,
       "the server set RTS off where on was asked"},
      {"DTR lowered, the server raises it", false, false, opposite,
       "the server set DTR on where off was asked"},
      {"RTS lowered, the server answers with another value", true, false, [](Bytes& v) { v = {1}; },
       "the server answered 1 where RTS off was asked"},
      {"DTR raised, the server answers for RTS", false, true, [](Bytes& v) { v = {11}; },
       "the server answered 11 where DTR on was asked"},
      {"DTR raised, no answer", false, true, nullptr,
       "the server did not answer the request for DTR within 5000 ms"},
      {"an honest server", true, false, [](Bytes&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> configured{false};
    ScriptedServer server(kAgreeing, [&c, &configured](const Bytes& got, bool&) {
      if (!configured) {  // the greeting, then the configuration that ends with the purge
        return AnswerRequests(got, [&configured](uint8_t code, Bytes&) {
          if (code == 12) configured = true;
        });
      }
      if (!c.Answer) return Bytes{};
      return AnswerRequests(got, [&c](uint8_t, Bytes& value) { c.Answer(value); });
    });
    OpenedPort line(server.Url());
    ASSERT_TRUE(line.Opened) << line.OpenError;
    EXPECT_TRUE(line.Port.CarriesControlLines());
    const bool taken = c.Rts ? line.Port.EscapeRts(c.Raise) : line.Port.EscapeDtr(c.Raise);
    EXPECT_EQ(taken, c.Problem.empty());
    EXPECT_EQ(line.Port.LineChangeProblem(), c.Problem);
  }
}

}  // namespace
}  // namespace varnel
