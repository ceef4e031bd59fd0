// The production station over ptys: boards placed on and removed from its slots (a simulator
// started on a slot's link path and stopped again), one counter and one report for all slots,
// a board left on its slot flashed once, and Ctrl+C ending the station after the running boards.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "engine/sha256.h"
#include "station_fixture.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kSlots = 4;

class StationE2E : public StationTest {
 protected:
  StationE2E() : StationTest("varnel-station-") {}

  // The station on the four slots; `options` go before the job.
  std::unique_ptr<LoaderProcess> StartStation(const std::vector<std::string>& options) const {
    std::vector<std::string> slots;
    for (int slot = 0; slot < kSlots; ++slot) slots.push_back(SlotPath(slot));
    return StationTest::StartStation(slots, options);
  }

  // Places board `n` on `slot`: its simulator starts on the slot's path.
  void Place(Board& board, int slot, int n, const std::vector<std::string>& extra) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "5354415449%06X%08X", slot, n);
    board.Uid = uid;
    board.Dump = dir_ / ("board-" + board.Uid + ".bin");
    board.Trace = dir_ / ("trace-" + board.Uid);
    StartBoard(board, SlotPath(slot), extra);
  }
};

// Where each of the eight boards goes and what it does. The board of round 1 on slot 4 stays
// on its slot until the station has ended: it must be flashed once only.
struct Placement {
  int Round;
  int Slot;
  bool Refuses;  // refuses its second write: FAILED, its number given back
  bool Stays;
};
const Placement kPlan[] = {
    {1, 0, false, false}, {1, 1, false, false}, {1, 2, false, false}, {1, 3, false, true},
    {2, 0, false, false}, {2, 1, false, false}, {2, 2, false, false}, {3, 1, true, false},
};
constexpr int kBoards = sizeof kPlan / sizeof kPlan[0];

TEST_F(StationE2E, EightBoardsOnFourSlotsOneRecordEachAndTheFailedNumberGivenBack) {
  auto station = StartStation({"--boards", std::to_string(kBoards)});
  std::vector<Board> boards(kBoards);
  std::size_t placed = 0;
  for (int round = 1; round <= 3; ++round) {
    std::vector<int> thisRound;
    for (int n = 0; n < kBoards; ++n) {
      if (kPlan[n].Round != round) continue;
      Place(boards[n], kPlan[n].Slot, n,
            kPlan[n].Refuses ? std::vector<std::string>{"--fault", "nack:31:2"}
                             : std::vector<std::string>{});
      thisRound.push_back(n);
    }
    placed += thisRound.size();
    AwaitRecords(placed);
    for (int n : thisRound) {
      if (!kPlan[n].Stays) boards[n].Sim->Stop();  // removed: its flash dumped
    }
  }
  const LoaderRun run = station->Finish();  // --boards 8 ends it; one board is still placed
  for (Board& board : boards) board.Sim->Stop();
  EXPECT_EQ(run.Status, 1) << "one board failed\n" << run.Err;

  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kBoards)) << run.Err;
  std::map<std::string, json> byUid;
  for (const json& record : records) {
    EXPECT_TRUE(byUid.emplace(record["unique_id"].get<std::string>(), record).second)
        << "flashed twice: " << record.dump();
  }
  std::set<uint32_t> held;
  uint32_t givenBack = 0;
  for (int n = 0; n < kBoards; ++n) {
    SCOPED_TRACE("board " + boards[n].Uid);
    ASSERT_EQ(byUid.count(boards[n].Uid), 1u);
    const json& record = byUid[boards[n].Uid];
    EXPECT_EQ(record["port"]["path"], SlotPath(kPlan[n].Slot));
    const uint32_t value = record["stamp"]["value"].get<uint32_t>();
    if (kPlan[n].Refuses) {
      EXPECT_EQ(record["result"], "write-verify");
      EXPECT_EQ(record["stamp"]["written"], false);
      EXPECT_EQ(NumberHeld(boards[n], kStampAddress), 0xFFFFFFFFu)
          << "the failed board holds no number";
      givenBack = value;
    } else {
      EXPECT_EQ(record["result"], "ok");
      EXPECT_EQ(NumberHeld(boards[n], kStampAddress), value)
          << "the record names the number the board holds";
      EXPECT_TRUE(held.insert(value).second) << value << " held twice";
    }
  }
  EXPECT_EQ(held, (std::set<uint32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006}));
  EXPECT_EQ(givenBack, 1007u);
  EXPECT_EQ(Slurp(dir_ / "c.txt"), "1008\n1007\n") << "the failed board's number is free again";
  // The plain view: a line per change of a slot's state, the totals at the end.
  EXPECT_NE(run.Err.find("slot 2  " + SlotPath(1) + "  FAILED: write-verify: "), std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("slot 4  " + SlotPath(3) + "  ok #"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("boards 8, ok 7, failed 1, yield 87.5 %"), std::string::npos) << run.Err;
}

TEST_F(StationE2E, InterruptEndsTheStationAfterTheRunningBoards) {
  auto station = StartStation({"--json"});
  std::vector<Board> boards(kSlots);
  // Paced at the line's rate, so that the boards are still being flashed when Ctrl+C comes.
  for (int slot = 0; slot < kSlots; ++slot) Place(boards[slot], slot, slot, {"--baud", "115200"});
  AwaitFlashing("station", kSlots);
  station->Signal(SIGINT);
  const LoaderRun run = station->Finish();
  EXPECT_EQ(run.Status, 0) << run.Err;

  // One record per started board, each run to its end; the boards left on their slots wait.
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kSlots)) << run.Out;
  std::set<uint64_t> numbers;
  for (const json& record : records) {
    EXPECT_EQ(record["result"], "ok") << record.dump();
    numbers.insert(record["stamp"]["value"].get<uint64_t>());
  }
  EXPECT_EQ(numbers, (std::set<uint64_t>{1000, 1001, 1002, 1003}));
  EXPECT_EQ(Slurp(dir_ / "c.txt"), "1004\n");
  // Every line of stdout is a JSON object; the last one holds the totals.
  std::istringstream lines(run.Out);
  std::string line, last;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(json::accept(line)) << line;
    last = line;
  }
  const json totals = json::parse(last);
  EXPECT_EQ(totals["totals"]["boards"], kSlots) << last;
  EXPECT_EQ(totals["totals"]["ok"], kSlots) << last;
}

TEST_F(StationE2E, ABoardBehindANetworkPortIsFlashedOnceThoughItsServerStaysUp) {
  // Slot 1 is a network port (raw TCP: a pty cannot carry the reset wiring, nor can this) whose
  // server, the board, stays; slot 2 a pty that gets two boards meanwhile.
  Board network;
  network.Uid = "4E4554574F524B0000000001";
  network.Dump = dir_ / "network.bin";
  network.Sim = std::make_unique<DevSim>(
      kDevSim,
      std::vector<std::string>{"--tcp", "0", "--uid", network.Uid, "--dump", network.Dump.string()},
      (dir_ / "trace-network").string());
  ASSERT_EQ(network.Sim->Slave().rfind("socket://127.0.0.1:", 0), 0u) << network.Sim->Slave();
  const std::vector<std::string> args =
      StationArgs({network.Sim->Slave(), SlotPath(1)}, {"--boards", "3"});
  LoaderProcess station(kLoader, args, dir_, "station");
  Board first, second;
  Place(first, 1, 1, {});
  AwaitRecords(2);
  first.Sim->Stop();
  Place(second, 1, 2, {});
  const LoaderRun run = station.Finish();
  second.Sim->Stop();
  network.Sim->Stop();
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::map<std::string, int> records;
  for (const json& record : Records()) {
    EXPECT_EQ(record["result"], "ok") << record.dump();
    ++records[record["unique_id"].get<std::string>()];
  }
  EXPECT_EQ(records,
            (std::map<std::string, int>{{network.Uid, 1}, {first.Uid, 1}, {second.Uid, 1}}))
      << run.Err;
  EXPECT_NE(NumberHeld(network, kStampAddress), 0xFFFFFFFFu);
}

// The lines of a simulator's trace that change a control line or send bytes to the board.
std::vector<std::string> LineChangesAndData(const fs::path& trace) {
  std::vector<std::string> found;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find("# RTS") != std::string::npos || line.find("# DTR") != std::string::npos ||
        line.find("H>") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

TEST_F(StationE2E, AFixturesPresenceLineStartsEachBoardAndABouncingOrOpenSwitchStartsNone) {
  // The board sits behind an RFC 2217 server whose DSR line is the fixture's switch. The
  // station waits while the switch is open and while it bounces, and never touches the board's
  // lines meanwhile; a closed switch flashes the board once, and only opening and closing it
  // again starts the next.
  const fs::path present = dir_ / "present";
  std::ofstream(present) << "0";
  Board board;
  board.Uid = "505245534E540000000000A1";
  board.Dump = dir_ / "present.bin";
  const fs::path trace = dir_ / "trace-present";
  board.Sim = std::make_unique<DevSim>(
      kDevSim,
      std::vector<std::string>{"--rfc2217", "0", "--uid", board.Uid, "--dump", board.Dump.string(),
                               "--present-file", present.string(), "--present-line", "dsr"},
      trace.string());
  const std::vector<std::string> args = StationArgs(
      {board.Sim->Slave()}, {"--boards", "2", "--present", "dsr"}, {"--reset", "dialog"});
  LoaderProcess station(kLoader, args, dir_, "station");
  const auto settle = std::chrono::milliseconds(1500);  // longer than the station's settle time
  const auto switchTo = [&](const char* state) { std::ofstream(present) << state; };
  std::this_thread::sleep_for(settle);
  EXPECT_TRUE(Records().empty());
  // A bouncing switch: never still for the settle time.
  for (int i = 0; i < 8; ++i) {
    switchTo(i % 2 == 0 ? "1" : "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(settle);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(LineChangesAndData(trace), std::vector<std::string>{});
  switchTo("1");
  AwaitRecords(1);
  // Still seated: not flashed again.
  std::this_thread::sleep_for(2 * settle);
  EXPECT_EQ(Records().size(), 1u);
  const std::size_t afterFirst = LineChangesAndData(trace).size();
  switchTo("0");
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(LineChangesAndData(trace).size(), afterFirst);
  switchTo("1");
  const LoaderRun run = station.Finish();
  board.Sim->Stop();
  EXPECT_EQ(run.Status, 0) << run.Err;
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 2u) << run.Err;
  for (const json& record : records) EXPECT_EQ(record["result"], "ok") << record.dump();
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("# present 1"), std::string::npos) << text.substr(0, 2000);
}

TEST_F(StationE2E, ABoardLeftOnItsSlotIsProbedWithoutLineChangesAndReleasedByEnter) {
  // A board behind an RFC 2217 server restarted into its application by "--reset dialog" stays
  // on its slot: the station's look for another board changes none of its lines (its
  // application would restart), and the operator's Enter tells the slot the board was taken.
  Board board;
  board.Uid = "4C45465400000000000000B2";
  board.Dump = dir_ / "left.bin";
  const fs::path trace = dir_ / "trace-left";
  board.Sim = std::make_unique<DevSim>(
      kDevSim,
      std::vector<std::string>{"--rfc2217", "0", "--uid", board.Uid, "--dump", board.Dump.string()},
      trace.string());
  const std::vector<std::string> args =
      StationArgs({board.Sim->Slave()}, {"--boards", "2"}, {"--reset", "dialog"});
  LoaderProcess station(kLoader, args, dir_, "station", true);
  AwaitRecords(1);
  // The changes of RTS and DTR the trace tells (a request that leaves a line as it was is none).
  const auto changes = [&] {
    std::size_t n = 0;
    std::map<std::string, char> state = {{"RTS", '1'}, {"DTR", '1'}};
    for (const std::string& line : LineChangesAndData(trace)) {
      if (line.size() < 7 || line.find("H>") != std::string::npos) continue;
      const std::string name = line.substr(2, 3);
      n += state[name] != line[6] ? 1 : 0;
      state[name] = line[6];
    }
    return n;
  };
  const std::size_t afterFlash = changes();
  EXPECT_GT(afterFlash, 0u);
  // The slot asks for the board's unique ID every 2 s: two looks at least.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_EQ(changes(), afterFlash) << Slurp(trace);
  EXPECT_EQ(Records().size(), 1u);
  station.Input("\n");
  const LoaderRun run = station.Finish();
  board.Sim->Stop();
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Records().size(), 2u) << run.Err;
}

TEST_F(StationE2E, ATestStepAfterEachGoodFlashDecidesTheBoardAndIsRecorded) {
  // Two named slots; the step passes on "left" and fails on "right", printing the board's facts.
  const std::string step =
      "echo \"uid=$VARNEL_UID serial=$VARNEL_SERIAL slot=$VARNEL_SLOT port=$VARNEL_PORT\"; "
      "echo \"sha=$VARNEL_IMAGE_SHA256\"; test \"$VARNEL_SLOT\" = left || { echo 'no banner'; "
      "exit 4; }";
  const std::vector<std::string> args = StationArgs({"left=" + SlotPath(0), "right=" + SlotPath(1)},
                                                    {"--boards", "2", "--then", step, "--json"});
  LoaderProcess station(kLoader, args, dir_, "station");
  Board left, right;
  Place(left, 0, 1, {});
  Place(right, 1, 2, {});
  const LoaderRun run = station.Finish();
  left.Sim->Stop();
  right.Sim->Stop();
  EXPECT_EQ(run.Status, 1) << run.Err;
  std::map<std::string, json> bySlot;
  for (const json& record : Records()) bySlot[record["port"]["path"].get<std::string>()] = record;
  ASSERT_EQ(bySlot.size(), 2u) << run.Err;
  const json& good = bySlot[SlotPath(0)];
  const json& bad = bySlot[SlotPath(1)];
  EXPECT_EQ(good["result"], "ok") << good.dump();
  EXPECT_EQ(good["then"]["exit_status"], 0);
  EXPECT_EQ(good["then"]["timed_out"], false);
  EXPECT_EQ(good["then"]["command"], step);
  const uint32_t goodNumber = good["stamp"]["value"].get<uint32_t>();
  EXPECT_EQ(good["then"]["last_lines"][0], "uid=" + left.Uid +
                                               " serial=" + std::to_string(goodNumber) +
                                               " slot=left port=" + SlotPath(0));
  EXPECT_EQ(good["then"]["last_lines"][1], "sha=" + good["image"]["sha256"].get<std::string>());

  EXPECT_EQ(bad["result"], "test") << bad.dump();
  EXPECT_EQ(bad["exit_status"], 12);
  EXPECT_EQ(bad["then"]["exit_status"], 4);
  EXPECT_EQ(bad["message"], "The test step failed with status 4.");
  EXPECT_EQ(bad["cause"], "no banner");
  // The board holds its number: it stays spent, never handed out again.
  EXPECT_EQ(bad["stamp"]["written"], true);
  EXPECT_EQ(NumberHeld(right, kStampAddress), bad["stamp"]["value"].get<uint32_t>());
  EXPECT_EQ(Slurp(dir_ / "c.txt"), "1002\n");
  // The station's objects name the slots and end the failed one with the step's last line.
  bool failedShown = false;
  std::istringstream lines(run.Out);
  for (std::string line; std::getline(lines, line);) {
    const json change = json::parse(line);
    if (change.value("state", "") != "failed") continue;
    failedShown = true;
    EXPECT_EQ(change["name"], "right");
    EXPECT_EQ(change["result"], "test");
    EXPECT_NE(change["cause"].get<std::string>().find("no banner"), std::string::npos);
  }
  EXPECT_TRUE(failedShown) << run.Out;
}

TEST_F(StationE2E, AJobSavedFromACommandLineRunsTheSameAndRefusesAChangedImage) {
  const std::vector<std::string> words = {
      "-c",   "--br",  "115200", "-i",       "STM32_High-density_512K",
      "-e",   "--all", "-d",     "--fn",     "app.hex",
      "--v",  "-s",    "--a",    "0807F800", "--counter",
      "c.txt"};
  std::vector<std::string> save = {
      "--station", "--slot", "bench=" + SlotPath(0), "--report", "runs.jsonl", "--then", "true",
      "--settle",  "0.5",    "--save-job",           "line3.ini"};
  save.insert(save.end(), words.begin(), words.end());
  const LoaderRun saved = LoaderProcess(kLoader, save, dir_, "save").Finish();
  ASSERT_EQ(saved.Status, 0) << saved.Err;
  const std::string text = Slurp(dir_ / "line3.ini");
  EXPECT_NE(text.find("bench = " + SlotPath(0)), std::string::npos) << text;
  EXPECT_NE(text.find("\nsettle = 0.5\n"), std::string::npos) << text;
  EXPECT_TRUE(Records().empty()) << "saving a job flashes nothing";

  Board board;
  Place(board, 0, 1, {});
  const LoaderRun run =
      LoaderProcess(kLoader, {"--station", "--job", "line3.ini", "--boards", "1"}, dir_, "job")
          .Finish();
  board.Sim->Stop();
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 1u) << run.Err;
  EXPECT_EQ(records[0]["result"], "ok");
  EXPECT_EQ(records[0]["job"]["name"], "line3");
  EXPECT_EQ(records[0]["job"]["sha256"], Sha256Hex(text));
  EXPECT_EQ(records[0]["then"]["exit_status"], 0);
  EXPECT_NE(run.Err.find("job line3 (SHA-256 " + Sha256Hex(text) + ")"), std::string::npos)
      << run.Err;

  // The image changed under the job: refused before the slots start, nothing sent to a board.
  std::ofstream(dir_ / "app.hex", std::ios::app) << "\n";
  Board next;
  Place(next, 0, 2, {});
  const LoaderRun refused =
      LoaderProcess(kLoader, {"--station", "--job", "line3.ini", "--boards", "1"}, dir_, "changed")
          .Finish();
  next.Sim->Stop();
  EXPECT_EQ(refused.Status, 9) << refused.Err;
  EXPECT_NE(refused.Err.find("is not the job's"), std::string::npos) << refused.Err;
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(Slurp(dir_ / "c.txt"), "1001\n");
  EXPECT_EQ(NumberHeld(next, kStampAddress), 0xFFFFFFFFu);
}

TEST_F(StationE2E, BadStationsAreRefusedBeforeASlotStarts) {
  std::ofstream(dir_ / "tty") << "";
  fs::create_symlink(dir_ / "tty", dir_ / "alias");
  const std::vector<std::string> words = {"-c", "--br", "115200", "-i", "STM32_High-density_512K"};
  struct Case {
    const char* Name;
    std::vector<std::string> Options;
    std::vector<std::string> Words;
    std::string Error;
  } cases[] = {
      {"one device under two names",
       {"--slot", (dir_ / "tty").string(), "--slot", (dir_ / "alias").string()},
       words,
       "Error: Bad parameter [" + (dir_ / "alias").string() +
           "].\nCause: two slots name the "
           "same device"},
      {"a port among the words",
       {"--slot", (dir_ / "tty").string()},
       {"-c", "--pn", "/dev/ttyUSB0", "-i", "STM32_High-density_512K"},
       "Error: Bad parameter [--pn]."},
      {"no -c first",
       {"--slot", (dir_ / "tty").string()},
       {"-i", "X"},
       "Error: Bad parameter [-i]."},
      // A port that no line can be opened on, in any slot: refused before the first slot runs.
      {"a URL without its port in the second slot",
       {"--slot", (dir_ / "tty").string(), "--slot", "rfc2217://board-server"},
       words,
       "Error: Bad parameter [rfc2217://board-server].\nCause: slot 2 names no port"},
      {"port number 0 in the first slot",
       {"--slot", "0", "--slot", (dir_ / "tty").string()},
       words,
       "Error: Bad parameter [0].\nCause: slot 1 names no port"},
      {"no board count",
       {"--slot", (dir_ / "tty").string(), "--boards", "0"},
       words,
       "Error: Bad parameter [0]."},
      {"a slot name twice",
       {"--slot", "a=" + (dir_ / "tty").string(), "--slot", "a=/dev/other"},
       words,
       "Error: Bad parameter [a=/dev/other]."},
      {"a time limit that is not one",
       {"--slot", (dir_ / "tty").string(), "--then", "true", "--then-timeout", "0"},
       words,
       "Error: Bad parameter [0]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"--station"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.insert(args.end(), c.Words.begin(), c.Words.end());
    const LoaderRun run = LoaderProcess(kLoader, args, dir_, "refused").Finish();
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
  }
}

}  // namespace
}  // namespace varnel::e2e
