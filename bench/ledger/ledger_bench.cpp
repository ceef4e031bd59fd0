// varnel-ledger-bench: figures of the database ledger on loopback, against a PostgreSQL server of
// its own (Debian's postgresql, as the tests start it):
//   - numbers per second handed out to 32 contending slots, each a full cycle taken -> writing
//     -> spent, and the time a board waits for its number (the take), median, 95th percentile
//     and largest;
//   - the line view's CPU while 3 stations x 8 slots change their live state ten times a second
//     each and a page asks for the line's state twice a second.
// Usage: varnel-ledger-bench VARNEL_LOADER [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/ledger_pg.h"
#include "tests/support/pg_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pg = varnel::engine::pg;

std::unique_ptr<pg::Ledger> Open(const std::string& url) {
  pg::Address address;
  pg::ReadAddress(url, address);
  varnel::engine::Failure failure;
  auto ledger = pg::Ledger::Open(address, failure);
  if (!ledger) std::fprintf(stderr, "cannot open %s: %s\n", url.c_str(), failure.Cause.c_str());
  return ledger;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Numbers(const std::string& url, int seconds) {
  constexpr int kSlots = 32;
  std::atomic<long> cycles{0};
  std::mutex mutex;
  std::vector<double> waits;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> slots;
  for (int s = 0; s < kSlots; ++s) {
    slots.emplace_back([&, s] {
      auto ledger = Open(url);
      if (!ledger) return;
      const pg::Holder holder{"bench:" + std::to_string(s), "bench", "slot" + std::to_string(s)};
      std::vector<double> mine;
      for (long n = 0; Clock::now() < until; ++n) {
        uint64_t number = 0, written = 0;
        bool missing = false;
        std::string error;
        const Clock::time_point start = Clock::now();
        if (!ledger->Take(holder, "{}", number, missing, error)) break;
        mine.push_back(Ms(Clock::now() - start));
        const std::string board = "S" + std::to_string(s) + "-" + std::to_string(n);
        if (!ledger->Writing(holder, number, board, written, error) ||
            !ledger->Conclude(holder, written, pg::Final::Spent, board, "", nullptr, error)) {
          break;
        }
        ++cycles;
      }
      std::lock_guard<std::mutex> lock(mutex);
      waits.insert(waits.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : slots) t.join();
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double q) {
    return waits.empty()
               ? 0.0
               : waits[static_cast<std::size_t>(q * static_cast<double>(waits.size() - 1))];
  };
  std::printf("32 slots, %d s: %ld numbers (taken -> writing -> spent), %.0f numbers/s\n", seconds,
              cycles.load(), static_cast<double>(cycles.load()) / seconds);
  std::printf(
      "wait for a number (take): median %.2f ms, 95th percentile %.2f ms, largest %.2f ms\n",
      at(0.5), at(0.95), waits.empty() ? 0.0 : waits.back());
}

long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

void Get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[8192];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

void LinePage(const std::string& loader, const std::string& url, int seconds) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  const pid_t view = ::fork();
  if (view == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::execl(loader.c_str(), loader.c_str(), "--line-view", url.c_str(), "--listen", "127.0.0.1:0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string line;
  for (char c; ::read(pipeFds[0], &c, 1) == 1 && c != '\n';) line += c;
  const int port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
  std::atomic<bool> stop{false};
  std::atomic<long> changes{0};
  std::vector<std::thread> writers;
  for (int s = 0; s < 24; ++s) {
    writers.emplace_back([&, s] {
      auto ledger = Open(url);
      if (!ledger) return;
      int progress = 0;
      std::string error;
      while (!stop) {
        progress = (progress + 5) % 105;
        ledger->PutSlot(
            {"station-" + std::to_string(s / 8 + 1), "/dev/ttyUSB" + std::to_string(s % 8),
             progress == 100 ? "ok" : "flashing", progress, 1000 + s, ""},
            error);
        ++changes;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  std::thread page([&] {
    while (!stop) {
      Get(port, "/line.json");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));  // settled
  const long before = CpuTicks(view);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long ticks = CpuTicks(view) - before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (std::thread& t : writers) t.join();
  page.join();
  ::kill(view, SIGTERM);
  ::waitpid(view, nullptr, 0);
  const double cpu = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf(
      "line view, 3 stations x 8 slots, %.0f changes/s, a page polling twice a second: "
      "%.2f s CPU in %.1f s (%.1f %% of one core)\n",
      static_cast<double>(changes.load()) / (wall + 1), cpu, wall, 100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: varnel-ledger-bench VARNEL_LOADER [SECONDS]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  varnel::test::PgServer server;
  if (!server.Ok()) {
    std::fprintf(stderr, "the PostgreSQL server did not start\n");
    return 1;
  }
  const std::string url = server.Url();
  {
    auto ledger = Open(url);
    std::string error;
    if (!ledger || !ledger->Create(1, 30, error)) return 1;
  }
  Numbers(url, seconds);
  LinePage(argv[1], url, seconds);
  return 0;
}
