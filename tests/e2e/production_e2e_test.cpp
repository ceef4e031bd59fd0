// Production runs over ptys: eight loaders in parallel sharing one counter file and one report
// file, failed boards giving their numbers back, and bad input refused before a byte is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "boards.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTarget = "STM32_High-density_512K";
constexpr uint32_t kStampAddress = 0x0807F800;  // the last page: erased by -e --all
constexpr int kBoards = 8;
constexpr int kWriteFailed = 8;
constexpr int kUsage = 3;

class ProductionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeTestFolder("varnel-production-", dir_, "app.hex"));
    image_ = (dir_ / "app.hex").string();
    counter_ = (dir_ / "serial.txt").string();
    report_ = (dir_ / "runs.jsonl").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Board `n` of round `round`; the ID tells both.
  void StartBoard(Board& board, int round, int n, const std::vector<std::string>& faults) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "5641524E454C%04X%08X", round, n);
    board.Uid = uid;
    board.Dump = dir_ / ("board-" + board.Uid + ".bin");
    std::vector<std::string> options = {"--uid", board.Uid, "--dump", board.Dump.string()};
    for (const std::string& fault : faults) {
      options.push_back("--fault");
      options.push_back(fault);
    }
    board.Sim = std::make_unique<DevSim>(
        kDevSim, options,
        (dir_ / ("trace-" + board.Uid + "-" + std::to_string(++starts_))).string());
  }

  std::vector<std::string> Words(const Board& board) const {
    return {"--report", report_,  "-c",       "--pn",      board.Sim->Slave(),
            "--br",     "115200", "-i",       kTarget,     "-e",
            "--all",    "-d",     "--fn",     image_,      "--v",
            "-s",       "--a",    "0807F800", "--counter", counter_};
  }

  // The loaders of `boards` started together, then awaited.
  std::vector<LoaderRun> RunAll(const std::vector<Board*>& boards) {
    std::vector<std::unique_ptr<LoaderProcess>> running;
    for (Board* board : boards) {
      running.push_back(
          std::make_unique<LoaderProcess>(kLoader, Words(*board), dir_, "loader-" + board->Uid));
    }
    std::vector<LoaderRun> runs;
    for (auto& process : running) runs.push_back(process->Finish());
    return runs;
  }

  // The number a stopped board holds at the stamp address (u32, little-endian).
  static uint32_t Stamped(Board& board) {
    board.Sim->Stop();
    return NumberHeld(board, kStampAddress);
  }

  // The report, each line parsed by python3's json module: "result uid value written status".
  std::vector<std::string> ReportLines() {
    const fs::path script = dir_ / "report.py";
    std::ofstream(script) << "import json, sys\n"
                             "for line in open(sys.argv[1], encoding='utf-8'):\n"
                             "    r = json.loads(line)\n"
                             "    s = r['stamp']\n"
                             "    print(r['result'], r['unique_id'], s['value'] if s else '-',\n"
                             "          s['written'] if s else '-', r['exit_status'])\n";
    const LoaderRun python =
        LoaderProcess(kPython, {script.string(), report_}, dir_, "python").Finish();
    EXPECT_EQ(python.Status, 0) << python.Err;
    std::vector<std::string> lines;
    std::istringstream in(python.Out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  std::string image_, counter_, report_;
  int starts_ = 0;
};

TEST_F(ProductionE2E, EightParallelBoardsGetConsecutiveNumbersAndOneRecordEach) {
  std::ofstream(counter_) << "1000\n";
  std::vector<Board> boards(kBoards);
  std::vector<Board*> all;
  for (int n = 0; n < kBoards; ++n) {
    StartBoard(boards[n], 1, n, {});
    all.push_back(&boards[n]);
  }
  const std::vector<LoaderRun> runs = RunAll(all);
  std::set<uint32_t> numbers;
  std::map<std::string, uint32_t> byUid;
  for (int n = 0; n < kBoards; ++n) {
    EXPECT_EQ(runs[n].Status, 0) << runs[n].Err;
    const uint32_t value = Stamped(boards[n]);
    numbers.insert(value);
    byUid[boards[n].Uid] = value;
  }
  EXPECT_EQ(numbers, (std::set<uint32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
  EXPECT_EQ(Slurp(counter_), "1008\n");

  const std::vector<std::string> lines = ReportLines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBoards));
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string result, uid, value, written, status;
    fields >> result >> uid >> value >> written >> status;
    EXPECT_EQ(result, "ok") << line;
    EXPECT_EQ(status, "0") << line;
    EXPECT_EQ(written, "True") << line;
    ASSERT_EQ(byUid.count(uid), 1u) << line;  // one of the eight boards
    EXPECT_EQ(value, std::to_string(byUid[uid])) << "the record names the number the board holds";
    seen.insert(uid);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kBoards));
}

TEST_F(ProductionE2E, FailedBoardsGiveTheirNumbersBackToTheNextRuns) {
  std::ofstream(counter_) << "2000\n";
  std::vector<Board> boards(kBoards);
  std::vector<Board*> all;
  for (int n = 0; n < kBoards; ++n) {
    // Boards 2 and 5 refuse their third write.
    StartBoard(
        boards[n], 2, n,
        n == 2 || n == 5 ? std::vector<std::string>{"nack:31:3"} : std::vector<std::string>{});
    all.push_back(&boards[n]);
  }
  const std::vector<LoaderRun> first = RunAll(all);
  std::set<uint32_t> numbers;
  for (int n = 0; n < kBoards; ++n) {
    const bool faulty = n == 2 || n == 5;
    EXPECT_EQ(first[n].Status, faulty ? kWriteFailed : 0) << first[n].Err;
    if (!faulty) numbers.insert(Stamped(boards[n]));
  }
  ASSERT_EQ(numbers.size(), 6u);
  // The counter: the next new number, then the numbers given back. A number given back early
  // may already have gone to a board that reserved late, so the round leaves 2000..next-1 split
  // between the six boards and the numbers still given back, none lost, none twice.
  std::istringstream counter(Slurp(counter_));
  uint32_t next = 0;
  counter >> next;
  std::set<uint32_t> givenBack;
  for (uint32_t v; counter >> v;) givenBack.insert(v);
  std::set<uint32_t> split = numbers;
  for (uint32_t v : givenBack) EXPECT_TRUE(split.insert(v).second) << v << " is held and free";
  std::set<uint32_t> range;
  for (uint32_t v = 2000; v < next; ++v) range.insert(v);
  EXPECT_EQ(split, range);

  // The two boards again, without their fault: they get the numbers given back first.
  std::set<uint32_t> expectedSecond = givenBack;
  for (uint32_t v = next; expectedSecond.size() < 2; ++v) expectedSecond.insert(v);
  for (int n : {2, 5}) {
    boards[n].Sim->Stop();
    StartBoard(boards[n], 2, n, {});
  }
  const std::vector<LoaderRun> second = RunAll({&boards[2], &boards[5]});
  for (const LoaderRun& run : second) EXPECT_EQ(run.Status, 0) << run.Err;
  const std::set<uint32_t> secondNumbers = {Stamped(boards[2]), Stamped(boards[5])};
  EXPECT_EQ(secondNumbers, expectedSecond);
  numbers.insert(secondNumbers.begin(), secondNumbers.end());
  EXPECT_EQ(numbers, (std::set<uint32_t>{2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007}));
  EXPECT_EQ(Slurp(counter_), "2008\n");

  const std::vector<std::string> lines = ReportLines();
  ASSERT_EQ(lines.size(), 10u);
  int failed = 0;
  for (const std::string& line : lines) {
    if (line.rfind("write-verify", 0) == 0) {
      ++failed;
      EXPECT_NE(line.find(" False 8"), std::string::npos) << line;  // reserved, never written
    }
  }
  EXPECT_EQ(failed, 2);
}

TEST_F(ProductionE2E, JsonOnStdoutIsTheRecord) {
  std::ofstream(counter_) << "1\n";
  Board board;
  StartBoard(board, 3, 0, {});
  std::vector<std::string> words = Words(board);
  words.insert(words.begin(), "--json");
  const LoaderRun run = LoaderProcess(kLoader, words, dir_, "json").Finish();
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Exactly the line the report got; the summary is left out.
  EXPECT_EQ(run.Out, Slurp(report_));
  EXPECT_EQ(run.Err.find("Load completed successfully."), std::string::npos) << run.Err;
  EXPECT_NE(run.Out.find("\"unique_id\":\"" + board.Uid + "\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"sha256\":\""), std::string::npos) << run.Out;
}

TEST_F(ProductionE2E, BadInputIsRefusedBeforeAByteIsSent) {
  const std::string badCounter = (dir_ / "bad.txt").string();
  std::ofstream(badCounter) << "twelve\n";
  std::ofstream(counter_) << "5\n";
  struct Case {
    const char* Name;
    std::string ReportPath;
    std::string Counter;
    std::string Address;
    std::vector<std::string> Erase;
    std::string Error;  // a part of stderr
  } cases[] = {
      {"counter not a number",
       report_,
       badCounter,
       "0807F800",
       {"-e", "--all"},
       "Error: The counter file " + badCounter + " holds no serial number."},
      {"report not writable",
       dir_.string(),
       counter_,
       "0807F800",
       {"-e", "--all"},
       "Error: The report file " + dir_.string() + " cannot be written."},
      {"address outside the flash",
       report_,
       counter_,
       "08080000",
       {"-e", "--all"},
       "Error: Bad parameter [08080000].\nCause: 0x08080000-0x08080003 lies outside"},
      {"page not erased",
       report_,
       counter_,
       "0807F800",
       {"-e", "--sec", "1", "0"},
       "Error: Bad parameter [0807F800].\nCause: 0x0807F800-0x0807F803 lies in page 255, which "
       "this run neither erases nor downloads into before -s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Board board;
    StartBoard(board, 4, starts_, {});
    std::vector<std::string> words = {"--report",         c.ReportPath, "-c",   "--pn",
                                      board.Sim->Slave(), "-i",         kTarget};
    words.insert(words.end(), c.Erase.begin(), c.Erase.end());
    words.insert(words.end(), {"-s", "--a", c.Address, "--counter", c.Counter});
    const LoaderRun run = LoaderProcess(kLoader, words, dir_, "bad").Finish();
    EXPECT_EQ(run.Status, kUsage) << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    board.Sim->Stop();
    // The device heard nothing: its trace has no byte from the host.
    const std::string trace = Slurp(dir_ / ("trace-" + board.Uid + "-" + std::to_string(starts_)));
    EXPECT_EQ(trace.find("H>"), std::string::npos) << trace;
  }
  EXPECT_EQ(Slurp(counter_), "5\n");
  EXPECT_EQ(Slurp(badCounter), "twelve\n");
}

}  // namespace
}  // namespace varnel::e2e
