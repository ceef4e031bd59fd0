// The line view's server: a watcher thread keeps the line's state, read again when a station
// notifies a change (at most five times a second) and each second; the HTTP server hands out
// the page and that state, and nothing else.
#include "cli/line_view.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/failure_report.h"
#include "common/platform.h"
#include "common/terminal_text.h"
#include "engine/exit_classes.h"
#include "engine/ledger_pg.h"

namespace varnel::cli {
namespace {

namespace pg = engine::pg;
using Clock = std::chrono::steady_clock;

constexpr auto kAtMostEvery = std::chrono::milliseconds(200);
constexpr auto kAtLeastEvery = std::chrono::seconds(1);

class Watcher {
 public:
  explicit Watcher(pg::Address address) : address_(std::move(address)) {}
  ~Watcher() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string State() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

 private:
  void Publish(nlohmann::json line, bool reachable) {
    std::lock_guard<std::mutex> lock(mutex_);
    line["reachable"] = reachable;
    line["version"] = ++version_;
    state_ = line.dump();
  }
  void Loop() {
    std::unique_ptr<pg::Ledger> ledger;
    nlohmann::json last = {
        {"stations", nlohmann::json::array()},
        {"totals",
         {{"boards", 0}, {"ok", 0}, {"failed", 0}, {"boards_per_hour", 0}, {"yield", nullptr}}},
        {"failures", nlohmann::json::array()}};
    Publish(last, false);
    Clock::time_point read = Clock::now() - kAtLeastEvery;
    bool changed = true;
    while (!stop_) {
      if (!ledger || !ledger->Usable()) {
        engine::Failure failure;
        std::string error;
        ledger = pg::Ledger::Open(address_, failure);
        if (!ledger || !ledger->Listen(error)) {
          ledger.reset();
          Publish(last, false);
          for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(kAtMostEvery);
          continue;
        }
        changed = true;
      }
      const Clock::time_point now = Clock::now();
      if ((changed && now - read >= kAtMostEvery) || now - read >= kAtLeastEvery) {
        std::string text, error;
        if (ledger->LineJson(text, error)) {
          last = nlohmann::json::parse(text);
          Publish(last, true);
        }
        read = now;
        changed = false;
      }
      if (ledger->AwaitChange(static_cast<int>(kAtMostEvery.count()))) changed = true;
    }
  }

  const pg::Address address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string state_;
  long version_ = 0;
};

bool ReadListen(const std::string& text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = std::stoi(digits);
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return port <= 65535;
}

int Fail(const std::string& message, const std::string& cause, ExitClass exitClass) {
  return ExitWith(Failure{message, cause, exitClass});
}

}  // namespace

int LineView(const std::vector<std::string>& arguments) {
  const char* usage = "varnel-loader --line-view URL [--listen HOST:PORT]";
  std::string host = "127.0.0.1";
  int port = 8080;
  if (arguments.size() != 3 && !(arguments.size() == 5 && arguments[3] == "--listen" &&
                                 ReadListen(arguments[4], host, port))) {
    const std::string bad = arguments.size() >= 5 ? arguments[4] : "--line-view";
    return Fail("Bad parameter [" + bad + "].", usage, ExitClass::Usage);
  }
  pg::Address address;
  if (std::optional<engine::Failure> bad = pg::ReadAddress(arguments[2], address)) {
    return Fail(bad->Message, bad->Cause, bad->Class);
  }
  {
    engine::Failure failure;
    if (!pg::Ledger::Open(address, failure)) {
      return Fail(failure.Message, failure.Cause, failure.Class);
    }
  }
  Watcher watcher(address);
  watcher.Start();
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'unsafe-inline'; style-src "
                        "'unsafe-inline'; connect-src 'self'");
    response.set_content(LinePage(), "text/html; charset=utf-8");
  });
  server.Get("/line.json", [&watcher](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(watcher.State(), "application/json");
  });
  const int bound = port == 0 ? server.bind_to_any_port(host) : port;
  if (bound < 0 || (port != 0 && !server.bind_to_port(host, port))) {
    watcher.Stop();
    return Fail("The line view cannot listen on " + host + ":" + std::to_string(port) + ".",
                "the address is not this computer's or the port is in use", ExitClass::Usage);
  }
  std::fprintf(stderr, "Line view on http://%s:%d/\n",
               host.find(':') != std::string::npos ? ("[" + host + "]").c_str() : host.c_str(),
               bound);
  std::fflush(stderr);
  platform::CatchEndingSignals();
  std::thread stopper([&server] {
    while (platform::EndingSignal() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
  });
  server.listen_after_bind();
  stopper.join();
  watcher.Stop();
  return 0;
}

}  // namespace varnel::cli
