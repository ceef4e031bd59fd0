// Production runs over ptys: eight loaders in parallel sharing one counter file and one report
// file, failed and stopped boards giving their numbers back or spending them, records that
// cannot be kept, and bad input refused before a byte is sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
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
constexpr int kFileProblem = 9;
constexpr int kRecordLost = 11;
constexpr int kEndedBySigterm = 128 + SIGTERM;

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
    board.Trace = dir_ / ("trace-" + board.Uid + "-" + std::to_string(++starts_));
    board.Sim = std::make_unique<DevSim>(kDevSim, options, board.Trace.string());
  }

  // Whether the stopped board heard a byte from the host: its trace has a line of them.
  static bool HeardFromHost(Board& board) {
    board.Sim->Stop();
    return Slurp(board.Trace).find("H>") != std::string::npos;
  }

  std::vector<std::string> Words(const Board& board) const {
    return {"--report", report_,  "-c",       "--pn",      board.Sim->Slave(),
            "--br",     "115200", "-i",       kTarget,     "-e",
            "--all",    "-d",     "--fn",     image_,      "--v",
            "-s",       "--a",    "0807F800", "--counter", counter_};
  }

  // A firmware file of `size` bytes at the start of the flash.
  std::string WriteImageOf(const std::string& name, uint32_t size) const {
    const std::string path = (dir_ / name).string();
    std::unique_ptr<CMyImage> image;
    EXPECT_EQ(CreateEmptyImage(image), ImageOk);
    std::vector<uint8_t> data(size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    EXPECT_EQ(SetImageElement(image.get(), 0, true, 0x08000000, size, data.data()), ImageOk);
    EXPECT_EQ(SaveImageFile(image.get(), path.c_str()), ImageOk);
    return path;
  }

  // The spent numbers of the ledger beside the counter: number -> the unique IDs that spent it.
  // The ledger is a journal: a number's last entry is its state.
  std::map<uint32_t, std::vector<std::string>> Ledger() const {
    std::map<uint32_t, std::string> last;
    std::map<uint32_t, std::set<std::string>> boards;
    std::istringstream in(Slurp(counter_ + ".ledger"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      uint32_t number = 0;
      std::string state, uid;
      fields >> number >> state >> uid;
      last[number] = state;
      if (state == "spent" || state == "writing") boards[number].insert(uid);
    }
    std::map<uint32_t, std::vector<std::string>> spent;
    for (const auto& [number, state] : last) {
      if (state != "spent" && state != "writing") continue;
      spent[number].assign(boards[number].begin(), boards[number].end());
    }
    return spent;
  }

  // The counter's next number and the numbers given back.
  std::pair<uint32_t, std::set<uint32_t>> Counter() const {
    std::istringstream counter(Slurp(counter_));
    uint32_t next = 0;
    counter >> next;
    std::set<uint32_t> givenBack;
    for (uint32_t v; counter >> v;) givenBack.insert(v);
    return {next, givenBack};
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
                             "          s['written'] if s else '-', r['exit_status'],\n"
                             "          s['state'] if s else '-')\n";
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
  words.insert(words.begin(), {"--json", "--tag", "line=3", "--tag", "order=A=17"});
  const LoaderRun run = LoaderProcess(kLoader, words, dir_, "json").Finish();
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Exactly the line the report got; the summary is left out.
  EXPECT_EQ(run.Out, Slurp(report_));
  EXPECT_EQ(run.Err.find("Load completed successfully."), std::string::npos) << run.Err;
  EXPECT_NE(run.Out.find("\"unique_id\":\"" + board.Uid + "\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"sha256\":\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"tags\":{\"line\":\"3\",\"order\":\"A=17\"}"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("\"end_time\":\"20"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"state\":\"spent\""), std::string::npos) << run.Out;
  // The image's data bytes, not the size of its HEX file.
  EXPECT_NE(run.Out.find("\"size\":8192,"), std::string::npos) << run.Out;
}

// A single run's test step: a step that times out fails the run with class 12 after the flash,
// its number spent (the board holds it); a passing step leaves the run ok, its facts recorded.
TEST_F(ProductionE2E, ATestStepDecidesASingleRun) {
  std::ofstream(counter_) << "40\n";
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    int Status;
    const char* Result;
    bool TimedOut;
    const char* LastLine;
  } cases[] = {
      {"passes", {"--then", "echo \"banner $VARNEL_SERIAL\""}, 0, "ok", false, "banner 40"},
      {"hangs",
       {"--then", "echo booting; sleep 60", "--then-timeout", "0.5"},
       12,
       "test",
       true,
       "booting"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Board board;
    StartBoard(board, 4, n++, {});
    std::vector<std::string> words = Words(board);
    words.insert(words.begin(), c.Options.begin(), c.Options.end());
    words.insert(words.begin(), "--json");
    const LoaderRun run = LoaderProcess(kLoader, words, dir_, "then").Finish();
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    const nlohmann::json record = nlohmann::json::parse(run.Out);
    EXPECT_EQ(record["result"], c.Result);
    EXPECT_EQ(record["then"]["timed_out"], c.TimedOut);
    EXPECT_EQ(record["then"]["last_lines"].back(), c.LastLine);
    EXPECT_EQ(record["stamp"]["state"], "spent");
    board.Sim->Stop();
    EXPECT_EQ(NumberHeld(board, kStampAddress), record["stamp"]["value"].get<uint32_t>());
  }
  EXPECT_EQ(Slurp(counter_), "42\n") << "both numbers stay spent";
}

// The program options: "--expect-sha256" lets only that image through, before a byte is sent;
// a value that is not one of the option's is refused; the terminal names the stamped number.
TEST_F(ProductionE2E, ProgramOptionsAndTheSummary) {
  std::ofstream(counter_) << "70\n";
  const std::string digest = "3c1fd5bbf4e0e1a5e1b7d4a53f12a3fbbd80e4bd7f7c3b9b3e52d8ff3e7c0d2a";
  struct Case {
    std::vector<std::string> Options;
    int Status;
    std::string Error;  // a part of stderr
    bool Heard;
  } cases[] = {
      {{"--expect-sha256", digest},
       kFileProblem,
       "Error: The file " + image_ + " is not the expected image.\nCause: its SHA-256 is ",
       false},
      {{"--expect-sha256", "12ab"}, kUsage, "Error: Bad parameter [12ab].", false},
      {{"--tag", "=3"}, kUsage, "Error: Bad parameter [=3].", false},
      {{"--tag", "line"}, kUsage, "Error: Bad parameter [line].", false},
      {{"--tag", "line=3"}, 0, "Serial number 70 written at 0x0807F800.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    Board board;
    StartBoard(board, 9, starts_, {});
    std::vector<std::string> words = Words(board);
    words.insert(words.begin(), c.Options.begin(), c.Options.end());
    const LoaderRun run = LoaderProcess(kLoader, words, dir_, "options").Finish();
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    // A run refused before it began shows no progress and no times.
    EXPECT_EQ(run.Err.find("Connecting") != std::string::npos, c.Heard) << run.Err;
    EXPECT_EQ(HeardFromHost(board), c.Heard);
  }
  EXPECT_EQ(Slurp(counter_), "71\n");
}

// Bad input, a report or counter that is not a regular file and a report without a name are
// refused before the port opens.
TEST_F(ProductionE2E, BadInputIsRefusedBeforeAByteIsSent) {
  const std::string badCounter = (dir_ / "bad.txt").string();
  std::ofstream(badCounter) << "twelve\n";
  std::ofstream(counter_) << "5\n";
  // A FIFO would hold the run in open(), a device would be read without end.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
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
       "Error: The report file " + dir_.string() + " cannot be written.\nCause: " + dir_.string() +
           ": not a regular file"},
      {"report to a FIFO",
       fifo,
       counter_,
       "0807F800",
       {"-e", "--all"},
       "Error: The report file " + fifo + " cannot be written.\nCause: " + fifo +
           ": not a regular file"},
      {"report without a name",
       "",
       counter_,
       "0807F800",
       {"-e", "--all"},
       "Error: The report file  cannot be written.\nCause: the file name is empty"},
      {"counter a FIFO",
       report_,
       fifo,
       "0807F800",
       {"-e", "--all"},
       "Error: The counter file " + fifo + " cannot be read or written.\nCause: " + fifo +
           ": not a regular file"},
      {"counter a device",
       report_,
       "/dev/zero",
       "0807F800",
       {"-e", "--all"},
       "Error: The counter file /dev/zero cannot be read or written.\nCause: /dev/zero: not a "
       "regular file"},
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
    EXPECT_FALSE(HeardFromHost(board)) << Slurp(board.Trace);
  }
  EXPECT_EQ(Slurp(counter_), "5\n");
  EXPECT_EQ(Slurp(badCounter), "twelve\n");
}

// Under a file-size limit of 1024 bytes (a full disk fails alike): a counter rewrite that does not
// fit fails the run before the device is touched and leaves the counter whole; a record that
// does not fit fails the run in its own class, and the run does not claim success.
TEST_F(ProductionE2E, FilesThatCannotBeWrittenFailTheRun) {
  std::string longCounter = "6000\n";
  for (int n = 5000; longCounter.size() < 1100; ++n) longCounter += std::to_string(n) + "\n";
  struct Case {
    const char* Name;
    std::string Counter;  // "" for --val
    std::string Report;   // the report's text before the run
    int Status;
    std::string Error;
    bool DeviceTouched;
  } cases[] = {
      // The number is taken once -i has read the board's unique ID: the device has answered,
      // nothing was erased.
      {"counter rewrite too long", longCounter, "", kFileProblem,
       "Error: The counter file " + counter_ + " cannot be read or written.\nCause: " + counter_ +
           ": cannot be written (File too large)",
       true},
      // A whole line (not a record) that fills the file to the limit.
      {"record does not fit", "", std::string(1023, '#') + "\n", kRecordLost,
       "Error: The record could not be written to " + report_ + ".\nCause: File too large", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(counter_, std::ios::trunc) << c.Counter;
    std::ofstream(report_, std::ios::trunc) << c.Report;
    Board board;
    StartBoard(board, 6, starts_, {});
    std::vector<std::string> words = {
        "-c", "--pn", board.Sim->Slave(), "-i", kTarget, "-e", "--all", "-s", "--a", "0807F800"};
    if (c.Counter.empty()) {
      words.insert(words.end(), {"--val", "77"});
    } else {
      words.insert(words.end(), {"--counter", counter_});
    }
    // The limit of the shell's ulimit -f is in blocks of 1024 bytes.
    std::vector<std::string> shell = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", kLoader};
    if (!c.Report.empty()) shell.insert(shell.end(), {"--report", report_});
    shell.insert(shell.end(), words.begin(), words.end());
    const LoaderRun run = LoaderProcess("/bin/bash", shell, dir_, "limited").Finish();
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("Load completed successfully."), std::string::npos) << run.Err;
    EXPECT_EQ(Slurp(counter_), c.Counter);
    EXPECT_EQ(Slurp(report_), c.Report) << "nothing, not even a part of a line, was appended";
    EXPECT_EQ(HeardFromHost(board), c.DeviceTouched) << Slurp(board.Trace);
    // A run that never began shows no progress.
    EXPECT_EQ(run.Err.find("Connecting") != std::string::npos, c.DeviceTouched) << run.Err;
  }
}

// SIGTERM while the image is written, through the ROM bootloader and through the RAM flasher
// ("-F"): the run stops between blocks, gives its number back, writes one record "interrupted"
// and ends as SIGTERM ends a process.
TEST_F(ProductionE2E, SigtermStopsTheRunWithOneRecordAndTheNumberBack) {
  const std::string image = WriteImageOf("large.hex", 0x10000);
  const struct {
    const char* Name;
    std::vector<std::string> Flasher;  // words after "-i"'s target
  } cases[] = {
      {"through the bootloader", {}},
      {"through the RAM flasher", {"-F", "--br", "921600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(counter_) << "4000\n";
    fs::remove(counter_ + ".ledger");
    fs::remove(report_);
    Board board;
    StartBoard(board, 7, 0, {});
    board.Sim->Stop();
    // A device that takes its time to program, so the signal comes while it works.
    board.Sim =
        std::make_unique<DevSim>(kDevSim,
                                 std::vector<std::string>{"--uid", board.Uid, "--dump",
                                                          board.Dump.string(), "--flash-timing"},
                                 (dir_ / "trace-slow").string());
    std::vector<std::string> words = Words(board);
    std::replace(words.begin(), words.end(), image_, image);
    const auto target = std::find(words.begin(), words.end(), kTarget);
    words.insert(target + 1, c.Flasher.begin(), c.Flasher.end());
    LoaderProcess loader(kLoader, words, dir_, "stopped");
    ASSERT_TRUE(loader.AwaitErr("Loading...")) << Slurp(dir_ / "stopped.err");
    loader.Signal(SIGTERM);
    const LoaderRun run = loader.Finish();
    EXPECT_EQ(run.Status, kEndedBySigterm) << run.Err;
    EXPECT_NE(run.Err.find("Error: Interrupted by signal 15."), std::string::npos) << run.Err;
    EXPECT_EQ(Stamped(board), 0xFFFFFFFFu) << "the board holds no number";
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "interrupted " + board.Uid + " 4000 False 10 given-back");
    EXPECT_EQ(Slurp(counter_), "4001\n4000\n");
    EXPECT_TRUE(Ledger().empty());
  }
}

// Eight boards at once on one counter and one report: four good, one whose write is refused
// (before the stamp: its number goes back), one whose GO is refused (after the stamp: its number
// is spent), two stopped by SIGTERM while they load. Every number of the round is spent by
// exactly one board or free, and every run left exactly one record.
TEST_F(ProductionE2E, ParallelRoundWithFaultsAndSignalsAccountsForEveryNumber) {
  std::ofstream(counter_) << "3000\n";
  const std::string image = WriteImageOf("large.hex", 0x10000);
  enum class Kind { Good, WriteRefused, GoRefused, Stopped };
  const Kind kinds[kBoards] = {Kind::Good,      Kind::WriteRefused, Kind::Good,    Kind::Stopped,
                               Kind::GoRefused, Kind::Good,         Kind::Stopped, Kind::Good};
  std::vector<Board> boards(kBoards);
  std::vector<std::unique_ptr<LoaderProcess>> running;
  for (int n = 0; n < kBoards; ++n) {
    std::vector<std::string> options;
    if (kinds[n] == Kind::WriteRefused) options = {"nack:31:3"};
    if (kinds[n] == Kind::GoRefused) options = {"nack:21:1:2"};
    StartBoard(boards[n], 8, n, options);
    if (kinds[n] == Kind::Stopped) {
      boards[n].Sim->Stop();
      boards[n].Sim = std::make_unique<DevSim>(
          kDevSim,
          std::vector<std::string>{"--uid", boards[n].Uid, "--dump", boards[n].Dump.string(),
                                   "--flash-timing"},
          (dir_ / ("trace-slow-" + std::to_string(n))).string());
    }
    std::vector<std::string> words = Words(boards[n]);
    std::replace(words.begin(), words.end(), image_, image);
    words.insert(words.end(), {"-r", "--a", "08000000"});
    running.push_back(
        std::make_unique<LoaderProcess>(kLoader, words, dir_, "round-" + std::to_string(n)));
  }
  for (int n = 0; n < kBoards; ++n) {
    if (kinds[n] != Kind::Stopped) continue;
    ASSERT_TRUE(running[n]->AwaitErr("Loading...")) << n;
    running[n]->Signal(SIGTERM);
  }
  std::map<std::string, uint32_t> held;  // unique ID -> the number on the board
  for (int n = 0; n < kBoards; ++n) {
    const LoaderRun run = running[n]->Finish();
    const int expected = kinds[n] == Kind::Good           ? 0
                         : kinds[n] == Kind::WriteRefused ? kWriteFailed
                         : kinds[n] == Kind::GoRefused    ? 1
                                                          : kEndedBySigterm;
    EXPECT_EQ(run.Status, expected) << n << "\n" << run.Err;
    const uint32_t value = Stamped(boards[n]);
    if (value != 0xFFFFFFFFu) held[boards[n].Uid] = value;
  }

  // The records: one per board; the number of each says where it went.
  const std::vector<std::string> lines = ReportLines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBoards));
  std::map<std::string, std::string> recordOf;  // unique ID -> "result value state"
  std::set<uint32_t> spentByRecords, givenBackByRecords;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string result, uid, value, written, status, state;
    fields >> result >> uid >> value >> written >> status >> state;
    EXPECT_TRUE(recordOf.emplace(uid, result).second) << "two records of " << uid;
    const auto number = static_cast<uint32_t>(std::stoul(value));
    if (state == "spent") {
      EXPECT_TRUE(spentByRecords.insert(number).second) << number << " spent twice";
      // A spent number is the one the board holds.
      EXPECT_EQ(held.count(uid) ? held[uid] : 0, number) << line;
    } else {
      EXPECT_EQ(state, "given-back") << line;
      givenBackByRecords.insert(number);
      EXPECT_EQ(held.count(uid), 0u) << line;
    }
  }
  for (int n = 0; n < kBoards; ++n) {
    const char* result = kinds[n] == Kind::Good           ? "ok"
                         : kinds[n] == Kind::WriteRefused ? "write-verify"
                         : kinds[n] == Kind::GoRefused    ? "failure"
                                                          : "interrupted";
    EXPECT_EQ(recordOf[boards[n].Uid], result) << n;
  }

  // The ledger lists the spent numbers once each, with the board that holds it.
  const std::map<uint32_t, std::vector<std::string>> ledger = Ledger();
  std::set<uint32_t> spent;
  for (const auto& [number, uids] : ledger) {
    ASSERT_EQ(uids.size(), 1u) << number << " was spent twice";
    spent.insert(number);
    EXPECT_EQ(held[uids[0]], number) << uids[0];
  }
  EXPECT_EQ(spent, spentByRecords);
  EXPECT_EQ(spent.size(), 5u);  // four good boards and the one whose GO was refused
  EXPECT_EQ(held.size(), 5u);

  // The counter: every number of the round below the next one is spent or free, never both.
  const auto [next, free] = Counter();
  std::set<uint32_t> all = spent;
  for (uint32_t v : free) EXPECT_TRUE(all.insert(v).second) << v << " is spent and free";
  std::set<uint32_t> range;
  for (uint32_t v = 3000; v < next; ++v) range.insert(v);
  EXPECT_EQ(all, range);
  // The three numbers given back are free, unless a later board of the round took one.
  for (uint32_t v : givenBackByRecords) {
    EXPECT_TRUE(free.count(v) != 0 || spent.count(v) != 0) << v;
  }
  std::printf("round: %zu records, %zu spent, %zu free of 3000..%u, next %u\n", lines.size(),
              spent.size(), free.size(), next - 1, next);

  // The summary of the report says the same.
  const LoaderRun summary =
      LoaderProcess(kLoader, {"--summary", report_, "--json"}, dir_, "summary").Finish();
  ASSERT_EQ(summary.Status, 0) << summary.Err;
  std::printf("summary: %s", summary.Out.c_str());
  for (const std::string& part :
       {std::string("\"runs\":8,\"succeeded\":4,\"boards\":8,"),
        "\"serial_range\":[" + std::to_string(*spent.begin()) + "," +
            std::to_string(*spent.rbegin()) + "]",
        std::string("\"numbers_on_two_boards\":[],\"boards_flashed_twice\":[],"
                    "\"skipped_lines\":[]")}) {
    EXPECT_NE(summary.Out.find(part), std::string::npos) << part << "\n" << summary.Out;
  }
}

}  // namespace
}  // namespace varnel::e2e
