// The station's slots as devices over ptys: a second station on a slot, a second name of a
// slot's device made while the station runs, a port that blinks, the station's signals and the
// end of its standard input.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "station_fixture.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SlotE2E : public StationTest {
 protected:
  SlotE2E() : StationTest("varnel-slots-") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StationTest::SetUp());
    // The lock files of this test's ports, apart from those of the system's.
    fs::create_directories(dir_ / "locks");
    ::setenv("VARNEL_LOCK_DIR", (dir_ / "locks").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VARNEL_LOCK_DIR");
    StationTest::TearDown();
  }

  // Board `n` on the link `path`.
  void Place(Board& board, const std::string& path, int n,
             const std::vector<std::string>& extra = {}) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "534C4F54%016X", n);
    board.Uid = uid;
    board.Dump = dir_ / ("board-" + board.Uid + "-" + std::to_string(++placed_) + ".bin");
    board.Trace = dir_ / ("trace-" + std::to_string(placed_));
    StartBoard(board, path, extra);
  }

  // The boards that have a record, with their count.
  std::map<std::string, int> Flashed() const {
    std::map<std::string, int> flashed;
    for (const json& record : Records()) ++flashed[record["unique_id"].get<std::string>()];
    return flashed;
  }

  // --numbers c.txt --json: "number state" lines.
  std::string NumberStates() {
    const LoaderRun run =
        LoaderProcess(kLoader, {"--numbers", "c.txt", "--json"}, dir_, "numbers").Finish();
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::string text;
    std::istringstream in(run.Out);
    for (std::string line; std::getline(in, line);) {
      const json n = json::parse(line);
      text +=
          std::to_string(n["number"].get<uint64_t>()) + " " + n["state"].get<std::string>() + "\n";
    }
    return text;
  }

  int placed_ = 0;
};

// A second station on a slot that a first one owns flashes nothing and says who holds it; so
// does a loader of its own on that port.
TEST_F(SlotE2E, ASecondStationOnASlotShowsWhoHoldsIt) {
  auto first = StartStation({SlotPath(0)}, {}, "first");
  Board board;
  Place(board, SlotPath(0), 1);
  AwaitRecords(1);
  auto second = StartStation({SlotPath(0)}, {}, "second");
  ASSERT_TRUE(second->AwaitErr("in use by process ")) << Slurp(dir_ / "second.err");
  std::vector<std::string> alone = {
      "-c", "--pn", SlotPath(0), "--br", "115200", "-i", "STM32_High-density_512K"};
  const LoaderRun loader = LoaderProcess(kLoader, alone, dir_, "alone").Finish();
  EXPECT_EQ(loader.Status, 4) << loader.Err;
  EXPECT_NE(loader.Err.find(": in use by process "), std::string::npos) << loader.Err;
  EXPECT_NE(loader.Err.find("(varnel-loader --station --slot "), std::string::npos) << loader.Err;
  second->Signal(SIGINT);
  first->Signal(SIGINT);
  const LoaderRun secondRun = second->Finish();
  const LoaderRun firstRun = first->Finish();
  board.Sim->Stop();
  EXPECT_EQ(firstRun.Status, 0) << firstRun.Err;
  EXPECT_EQ(secondRun.Status, 0) << secondRun.Err;
  std::printf("second station: %s", secondRun.Err.c_str());
  EXPECT_EQ(Flashed(), (std::map<std::string, int>{{board.Uid, 1}}));
  EXPECT_EQ(Slurp(dir_ / "c.txt"), "1001\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "locks")) << "the stations left their locks";
}

// A second name of a slot's device, made after the station started (a by-id link appearing
// late): the other slot waits and says so; the board is flashed once.
TEST_F(SlotE2E, ALateSecondNameOfASlotsDeviceWaits) {
  const std::string alias = (dir_ / "alias").string();
  auto station = StartStation({SlotPath(0), alias}, {});
  Board board;
  Place(board, SlotPath(0), 2);
  AwaitRecords(1);
  fs::create_symlink(fs::read_symlink(SlotPath(0)), alias);
  ASSERT_TRUE(station->AwaitErr("it is the device slot 1 uses (" + SlotPath(0) + ")"))
      << Slurp(dir_ / "station.err");
  station->Signal(SIGINT);
  const LoaderRun run = station->Finish();
  board.Sim->Stop();
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Flashed(), (std::map<std::string, int>{{board.Uid, 1}})) << run.Err;
}

// A port that goes away and comes back with the same board within the settle time (a USB
// adapter enumerated again) leaves the board done; another board after it is flashed. A board
// away for longer than the settle time is a new round: flashed again, with its own number.
TEST_F(SlotE2E, ABoardThatComesBackIsRecognisedByItsUniqueId) {
  struct Case {
    const char* Name;
    std::string Settle;
    bool Longer;                 // away for longer than the settle time
    std::map<int, int> Flashes;  // board -> records
  } cases[] = {
      {"a blink", "60", false, {{3, 1}, {4, 1}}},
      {"away for longer", "0.2", true, {{3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(dir_ / "runs.jsonl");
    auto station = StartStation({SlotPath(0)}, {"--settle", c.Settle, "--boards", "2"});
    Board board;
    Place(board, SlotPath(0), 3);
    AwaitRecords(1);
    board.Sim->Stop();
    const uint32_t number = NumberHeld(board, kStampAddress);
    if (c.Longer) std::this_thread::sleep_for(std::chrono::seconds(1));
    Board back;
    Place(back, SlotPath(0), 3);
    Board other;
    if (!c.Longer) {
      // The station asks what came back before anything else (its trace shows the host's bytes),
      // then the board goes and another one comes.
      while (Slurp(back.Trace).find("H>") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      back.Sim->Stop();
      Place(other, SlotPath(0), 4);
    }
    const LoaderRun run = station->Finish();  // --boards 2
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::map<int, int> flashes;
    for (const auto& [uid, count] : Flashed()) {
      flashes[static_cast<int>(std::stoul(uid.substr(8), nullptr, 16))] = count;
    }
    EXPECT_EQ(flashes, c.Flashes) << run.Err;
    if (c.Longer) {
      back.Sim->Stop();
      EXPECT_EQ(NumberHeld(back, kStampAddress), number) << "flashed again, it keeps its number";
    }
    if (other.Sim) other.Sim->Stop();
  }
}

// A board whose run failed and that is seated again at once is flashed again: the operator's
// retry, not a blink of a board that is done.
TEST_F(SlotE2E, AFailedBoardSeatedAgainIsFlashedAgain) {
  auto station = StartStation({SlotPath(0)}, {"--settle", "60", "--boards", "2"});
  Board board;
  Place(board, SlotPath(0), 5, {"--corrupt-byte", "08000010"});  // its verification fails
  AwaitRecords(1);
  board.Sim->Stop();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the station sees the port go
  Board again;
  Place(again, SlotPath(0), 5);
  const LoaderRun run = station->Finish();  // --boards 2
  EXPECT_EQ(run.Status, 1) << run.Err;      // one of its boards failed
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 2u) << run.Err;
  EXPECT_EQ(records[0]["unique_id"], again.Uid);
  EXPECT_NE(records[0]["result"], "ok");
  EXPECT_EQ(records[1]["unique_id"], again.Uid);
  EXPECT_EQ(records[1]["result"], "ok") << records[1].dump();
  again.Sim->Stop();
}

// SIGHUP (the terminal closed) ends the station like Ctrl+C: the boards being flashed are
// finished. A second signal stops them at their next exchange; their records are still written
// and their numbers given back.
TEST_F(SlotE2E, SignalsEndTheStationWithEveryRecord) {
  struct Case {
    const char* Name;
    std::vector<int> Signals;
    const char* Result;
    std::string Numbers;
  } cases[] = {
      {"SIGHUP", {SIGHUP}, "ok", "1000 spent\n1001 spent\n"},
      {"SIGHUP twice", {SIGHUP, SIGHUP}, "interrupted", "1000 free\n1001 free\n"},
      {"SIGINT, then SIGTERM", {SIGINT, SIGTERM}, "interrupted", "1000 free\n1001 free\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(dir_ / "runs.jsonl");
    fs::remove(dir_ / "c.txt.ledger");
    std::ofstream(dir_ / "c.txt", std::ios::trunc) << "1000\n";
    auto station = StartStation({SlotPath(0), SlotPath(1)}, {"--json"});
    std::vector<Board> boards(2);
    // Paced at the line's rate, so that the boards are still being flashed when the signals come.
    for (int slot = 0; slot < 2; ++slot) {
      Place(boards[slot], SlotPath(slot), 10 + slot, {"--baud", "115200"});
    }
    AwaitFlashing("station", 2, true);
    for (std::size_t i = 0; i < c.Signals.size(); ++i) {
      // Two signals of one number at once would be one: the second comes once the first is in.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      station->Signal(c.Signals[i]);
    }
    const LoaderRun run = station->Finish();
    for (Board& board : boards) board.Sim->Stop();
    const std::vector<json> records = Records();
    ASSERT_EQ(records.size(), 2u) << run.Err;
    for (const json& record : records) {
      EXPECT_EQ(record["result"].get<std::string>(), c.Result) << record.dump();
    }
    EXPECT_EQ(NumberStates(), c.Numbers);
  }
}

// The station window starts its station with --end-with-input on a pipe: when the window has
// gone, the pipe closes and the station ends once its board is done.
TEST_F(SlotE2E, AStationEndsWhenItsInputCloses) {
  int input[2];
  // Close-on-exec: the simulator started later must not hold the pipe open.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::vector<std::string> args = StationArgs({SlotPath(0)}, {"--json", "--end-with-input"});
  std::vector<std::string> all = {kLoader};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out = (dir_ / "station.out").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[1]);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  Board board;
  Place(board, SlotPath(0), 20, {"--baud", "115200"});
  AwaitFlashing("station", 1);
  ::close(input[1]);  // the window has gone
  EXPECT_EQ(Wait(pid), 0);
  board.Sim->Stop();
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "ok");
  EXPECT_EQ(NumberHeld(board, kStampAddress), 1000u);
}

}  // namespace
}  // namespace varnel::e2e
