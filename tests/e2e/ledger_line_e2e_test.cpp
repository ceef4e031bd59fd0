// A line of three stations on one PostgreSQL ledger, on simulated boards: station C killed
// (SIGKILL) while it flashes and started again, the database restarted in the middle of a round,
// station B's connections cut by a relay, a board moved from station A to station B. At the end
// every board holds one number the ledger gives to it, every number issued is spent on a board
// or free, and each board's run has its record.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "boards.h"
#include "tests/support/pg_server.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr uint32_t kStampAddress = 0x0807F800;
constexpr int kSlots = 3;

// A TCP relay for every connection at once, each on a thread pair; CutAll() closes the ones
// open now (a network gone for a moment), later ones pass.
class CuttingRelay {
 public:
  explicit CuttingRelay(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~CuttingRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    CutAll();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : pipes_) t.join();
  }
  int Port() const { return port_; }
  int Cuts() const { return cuts_; }
  void CutAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    cuts_ += open_.empty() ? 0 : 1;
  }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      open_.insert(client);
      open_.insert(server);
      pipes_.emplace_back([this, client, server] { Pipe(client, server); });
      pipes_.emplace_back([this, client, server] { Pipe(server, client); });
    }
  }
  void Pipe(int from, int to) {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 || ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(mutex_);
    // The second direction to end closes both.
    if (open_.erase(from) == 0) return;
    open_.erase(to);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  int cuts_ = 0;
  std::thread accepter_;
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> pipes_;
};

// Rows of a query, each row's columns split at '|'.
std::vector<std::vector<std::string>> Query(const std::string& url, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  const std::string command = "psql -X -At \"" + url + "\" -c \"" + sql + "\" 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return rows;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    std::size_t start = 0;
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      row.push_back(line.substr(start, bar - start));
    }
    row.push_back(line.substr(start));
    rows.push_back(row);
  }
  return rows;
}

class LedgerLineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeTestFolder("varnel-line-", dir_, "app.hex"));
    ASSERT_TRUE(server_.Ok()) << "the test's PostgreSQL server did not start";
    ASSERT_TRUE(server_.CreateDatabase("line"));
    url_ = server_.Url("line");
    relay_ = std::make_unique<CuttingRelay>(server_.Port());
    ASSERT_NE(relay_->Port(), 0);
    LoaderProcess create(kLoader,
                         {"--numbers", url_, "--create", "--first", "1000", "--lease", "2"}, dir_,
                         "create");
    ASSERT_EQ(create.Finish().Status, 0);
  }
  void TearDown() override {
    stations_.clear();
    boards_.clear();
    relay_.reset();
    fs::remove_all(dir_);
  }

  std::string SlotPath(char station, int slot) const {
    return (dir_ / (std::string("slot-") + station + std::to_string(slot))).string();
  }
  std::string UrlOf(char station) const {
    return station == 'b' ? server_.Url("line", relay_->Port()) : url_;
  }
  void StartStation(char station) {
    const std::string url = UrlOf(station);
    std::vector<std::string> args = {"--station", "--json", "--station-name",
                                     std::string("station-") + station};
    for (int slot = 0; slot < kSlots; ++slot) {
      args.insert(args.end(), {"--slot", SlotPath(station, slot)});
    }
    args.insert(args.end(), {"--report", url, "-c", "--br", "115200", "-i",
                             "STM32_High-density_512K", "-e", "--all", "-d", "--fn", "app.hex",
                             "--v", "-s", "--a", "0807F800", "--counter", url});
    outName_[station] = std::string("station-") + station + std::to_string(++starts_);
    stations_[station] = std::make_unique<LoaderProcess>(kLoader, args, dir_, outName_[station]);
  }
  // Places board `uid` on a slot; paced at the line's rate so that it is flashed for a while.
  void Place(const std::string& uid, char station, int slot) {
    Board& board = boards_[uid];
    if (board.Sim) board.Sim->Stop();
    board.Uid = uid;
    board.Dump = dir_ / ("board-" + uid + ".bin");
    board.Sim = std::make_unique<DevSim>(
        kDevSim,
        std::vector<std::string>{"--link", SlotPath(station, slot), "--uid", uid, "--dump",
                                 board.Dump.string(), "--baud", "115200"},
        (dir_ / ("trace-" + uid)).string());
    placed_[uid] = std::string(1, station) + std::to_string(slot);
    const auto last = Query(url_, "SELECT coalesce(max(id), 0) FROM varnel.record");
    placedAt_[uid] = last.empty() ? 0 : std::stol(last[0][0]);
  }
  void Remove(const std::string& uid) {
    boards_[uid].Sim->Stop();  // the flash dumped
    placed_.erase(uid);
  }
  // Waits until each of `uids` has an ok record since it was placed; a board whose run failed
  // (its record names the board, or its slot when the board did not tell its unique ID) is taken
  // off and placed again, as an operator does. A hang is what the test's time-out catches.
  void AwaitOk(const std::vector<std::string>& uids) {
    for (;;) {
      const auto rows = Query(
          url_, "SELECT id, slot, coalesce(board, ''), result FROM varnel.record ORDER BY id");
      bool all = true;
      for (const std::string& uid : uids) {
        bool ok = false, failed = false;
        const std::string where = placed_[uid];
        for (const auto& row : rows) {
          if (row.size() != 4 || std::stol(row[0]) <= placedAt_[uid]) continue;
          const bool mine =
              row[2] == uid || (row[2].empty() && row[1] == SlotPath(where[0], where[1] - '0'));
          if (!mine) continue;
          ok = ok || (row[2] == uid && row[3] == "ok");
          failed = failed || row[3] != "ok";
        }
        if (ok) continue;
        all = false;
        if (failed) {
          // Off the slot for a moment, as an operator's hands take it: the station sees the port
          // go (it looks every 300 ms) and flashes the board again when it is back.
          ++replaced_;
          boards_[uid].Sim->Stop();
          std::this_thread::sleep_for(1s);
          Place(uid, where[0], where[1] - '0');
        }
      }
      if (all) return;
      std::this_thread::sleep_for(100ms);
    }
  }
  // Waits until station `station`'s stdout shows a slot flashing.
  void AwaitFlashing(char station) const {
    const fs::path out = dir_ / (outName_.at(station) + ".out");
    for (;;) {
      if (Slurp(out).find("\"state\":\"flashing\"") != std::string::npos) return;
      std::this_thread::sleep_for(20ms);
    }
  }

  test::PgServer server_;
  std::string url_;
  std::unique_ptr<CuttingRelay> relay_;
  fs::path dir_;
  std::map<char, std::unique_ptr<LoaderProcess>> stations_;
  std::map<std::string, Board> boards_;
  std::map<std::string, std::string> placed_;  // uid -> station and slot
  std::map<std::string, long> placedAt_;       // uid -> the last record's id when placed
  std::map<char, std::string> outName_;
  int starts_ = 0;
  int replaced_ = 0;
};

std::string Uid(int n) {
  char uid[32];
  std::snprintf(uid, sizeof uid, "4C494E45%016X", n);
  return uid;
}

TEST_F(LedgerLineE2E, AKilledStationADatabaseRestartACutAndAMovedBoardLoseAndShareNoNumber) {
  for (char station : {'a', 'b', 'c'}) StartStation(station);
  // Round 1: nine boards; station C is killed while it flashes, then started again.
  std::vector<std::string> round1;
  for (char station : {'a', 'b', 'c'}) {
    for (int slot = 0; slot < kSlots; ++slot) {
      round1.push_back(Uid(static_cast<int>(round1.size())));
      Place(round1.back(), station, slot);
    }
  }
  AwaitFlashing('c');
  std::this_thread::sleep_for(300ms);
  stations_['c']->Signal(SIGKILL);
  stations_['c']->Finish();
  // The operator seats station C's boards again (one was cut off mid-flash) and starts it.
  for (int slot = 0; slot < kSlots; ++slot)
    Place(round1[6 + static_cast<std::size_t>(slot)], 'c', slot);
  StartStation('c');
  AwaitOk(round1);
  for (const std::string& uid : round1) Remove(uid);

  // Round 2: six new boards on A and B; the database goes down and comes back while they are
  // flashed, and B's connections are cut.
  std::vector<std::string> round2;
  for (char station : {'a', 'b'}) {
    for (int slot = 0; slot < kSlots; ++slot) {
      round2.push_back(Uid(100 + static_cast<int>(round2.size())));
      Place(round2.back(), station, slot);
    }
  }
  AwaitFlashing('a');
  std::this_thread::sleep_for(300ms);
  relay_->CutAll();
  EXPECT_EQ(relay_->Cuts(), 1) << "station B's connections were open and were cut";
  ASSERT_TRUE(server_.Stop());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(server_.Start());
  AwaitOk(round2);
  for (const std::string& uid : round2) Remove(uid);

  // Round 3: a board of station A's first round goes to station B; its number goes with it.
  const std::string moved = round1[0];
  const auto before = Query(url_, "SELECT number FROM varnel.record WHERE board = '" + moved +
                                      "' AND result = 'ok' ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(before.size(), 1u);
  Place(moved, 'b', 1);
  AwaitOk({moved});
  Remove(moved);
  const auto after = Query(url_, "SELECT number, station FROM varnel.record WHERE board = '" +
                                     moved + "' ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0][0], before[0][0]) << "the moved board keeps its number";
  EXPECT_EQ(after[0][1], "station-b");

  for (auto& [name, station] : stations_) station->Signal(SIGINT);
  std::map<char, LoaderRun> runs;
  for (auto& [name, station] : stations_) runs[name] = station->Finish();
  // The killed station's entries have run out by now; what is left is resolved.
  std::this_thread::sleep_for(2500ms);
  LoaderProcess resolve(kLoader, {"--numbers", url_, "--resolve"}, dir_, "resolve");
  ASSERT_EQ(resolve.Finish().Status, 0);

  // Every board holds the number its last record names, distinct, spent on it in the ledger.
  std::vector<std::string> all = round1;
  all.insert(all.end(), round2.begin(), round2.end());
  std::map<uint64_t, std::string> spentOn;
  std::map<std::string, long> states;
  for (const auto& row :
       Query(url_, "SELECT number, state, coalesce(board, '') FROM varnel.number")) {
    ++states[row[1]];
    if (row[1] == "spent") spentOn[std::stoull(row[0])] = row[2];
  }
  std::set<uint32_t> held;
  for (const std::string& uid : all) {
    SCOPED_TRACE(uid);
    const auto last = Query(url_, "SELECT number FROM varnel.record WHERE board = '" + uid +
                                      "' AND result = 'ok' ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(last.size(), 1u);
    const uint32_t number = NumberHeld(boards_[uid], kStampAddress);
    EXPECT_EQ(std::to_string(number), last[0][0]);
    EXPECT_TRUE(held.insert(number).second) << number << " on two boards";
    EXPECT_EQ(spentOn[number], uid) << "the ledger gives " << number << " to this board";
  }
  EXPECT_EQ(spentOn.size(), held.size()) << "a number spent on no board";
  EXPECT_EQ(states["taken"] + states["writing"], 0) << "every issued number is accounted for";

  // Stations A and B were never killed: one record per board each of them ended.
  long unreachable = 0;
  for (char name : {'a', 'b'}) {
    std::istringstream lines(runs[name].Out);
    long ended = 0;
    for (std::string line; std::getline(lines, line);) {
      const json change = json::parse(line, nullptr, false);
      if (!change.is_object() || !change.contains("slot")) continue;
      const std::string state = change.value("state", "");
      if (state == "ok" || state == "failed") ++ended;
      if (state == "ledger-unreachable") ++unreachable;
    }
    const auto records = Query(url_, std::string("SELECT count(*) FROM varnel.record WHERE station "
                                                 "= 'station-") +
                                         name + "'");
    EXPECT_EQ(std::to_string(ended), records.at(0).at(0)) << "station " << name;
  }
  const auto records = Query(url_, "SELECT result, count(*) FROM varnel.record GROUP BY 1");
  std::string tally;
  for (const auto& row : records) tally += row[0] + " " + row[1] + "  ";
  std::cout << "kills 1, station restarts 1, database restarts 1, cuts " << relay_->Cuts()
            << ", boards taken off and placed again " << replaced_
            << ", slot states \"ledger unreachable\" " << unreachable << "\n"
            << "numbers issued "
            << spentOn.size() + static_cast<std::size_t>(states["free"] + states["void"])
            << ", spent " << states["spent"] << ", void " << states["void"] << ", free "
            << states["free"] << "; records " << tally << "\n";
}

}  // namespace
}  // namespace varnel::e2e
