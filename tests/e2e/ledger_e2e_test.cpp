// The ledger of serial numbers over ptys: a board keeps its number when it is flashed again, a
// fresh one only on purpose; runs killed at any point leave every number free, spent on one board
// or void (checked with --numbers); a board without a unique ID gets none; a counter behind a
// link, a record cut short and files with lines too long to read.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "boards.h"
#include "tests/support/pg_server.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr const char* kTarget = "STM32_High-density_512K";
constexpr uint32_t kStampAddress = 0x0807F800;
constexpr int kUsage = 3;
constexpr int kNoAnswer = 5;
constexpr int kFileProblem = 9;

class LedgerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeTestFolder("varnel-ledger-", dir_, "app.hex"));
    counter_ = (dir_ / "serial.txt").string();
    report_ = (dir_ / "runs.jsonl").string();
    std::ofstream(counter_) << "5000\n";
    // The lock files of the ports, apart from the system's: killed runs leave theirs behind.
    fs::create_directories(dir_ / "locks");
    ::setenv("VARNEL_LOCK_DIR", (dir_ / "locks").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VARNEL_LOCK_DIR");
    fs::remove_all(dir_);
  }

  // A board with unique ID number `n`; the same `n` is the same board.
  void StartBoard(Board& board, int n, const std::vector<std::string>& extra = {}) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "4C4544474552%012X", n);
    board.Uid = uid;
    board.Dump = dir_ / ("board-" + board.Uid + ".bin");
    std::vector<std::string> options = {"--uid", board.Uid, "--dump", board.Dump.string()};
    options.insert(options.end(), extra.begin(), extra.end());
    board.Trace = dir_ / ("trace-" + board.Uid + "-" + std::to_string(++starts_));
    board.Sim = std::make_unique<DevSim>(kDevSim, options, board.Trace.string());
  }

  std::vector<std::string> Words(const Board& board, const std::string& counter,
                                 const std::vector<std::string>& stampExtra = {}) const {
    std::vector<std::string> words = {
        "--report", report_,    "-c",        "--pn",    board.Sim->Slave(),
        "--br",     "115200",   "-i",        kTarget,   "-e",
        "--all",    "-d",       "--fn",      "app.hex", "-s",
        "--a",      "0807F800", "--counter", counter};
    words.insert(words.end(), stampExtra.begin(), stampExtra.end());
    return words;
  }

  LoaderRun Flash(Board& board, const std::vector<std::string>& stampExtra = {}) {
    return LoaderProcess(kLoader, Words(board, counter_, stampExtra), dir_,
                         "run-" + std::to_string(++runs_))
        .Finish();
  }

  // --numbers COUNTER --json, each line parsed; the run's status in `status`.
  std::vector<json> Numbers(const std::string& counter, int& status) {
    const LoaderRun run =
        LoaderProcess(kLoader, {"--numbers", counter, "--json"}, dir_, "numbers").Finish();
    status = run.Status;
    std::vector<json> lines;
    std::istringstream in(run.Out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    if (status == 0) {
      EXPECT_EQ(run.Err, "");
    }
    return lines;
  }
  std::vector<json> Numbers() {
    int status = 0;
    std::vector<json> lines = Numbers(counter_, status);
    EXPECT_EQ(status, 0);
    return lines;
  }

  static std::string StatesOf(const std::vector<json>& numbers) {
    std::string text;
    for (const json& n : numbers) {
      text += std::to_string(n["number"].get<uint64_t>()) + " " + n["state"].get<std::string>() +
              " " + (n["unique_id"].is_null() ? "-" : n["unique_id"].get<std::string>()) + "\n";
    }
    return text;
  }

  fs::path dir_;
  std::string counter_;
  std::string report_;
  int starts_ = 0;
  int runs_ = 0;
};

// The stores behind one ledger: the counter file, and a database of a PostgreSQL server of the
// test's own whose counter starts at the same number.
enum class Store { File, Database };

class LedgerStoreE2E : public LedgerE2E, public ::testing::WithParamInterface<Store> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LedgerE2E::SetUp());
    if (GetParam() == Store::File) return;
    server_ = std::make_unique<test::PgServer>();
    ASSERT_TRUE(server_->Ok()) << "the test's PostgreSQL server did not start";
    ASSERT_TRUE(server_->CreateDatabase("numbers"));
    counter_ = server_->Url("numbers");
    const LoaderRun create =
        LoaderProcess(kLoader, {"--numbers", counter_, "--create", "--first", "5000"}, dir_,
                      "create")
            .Finish();
    ASSERT_EQ(create.Status, 0) << create.Err;
  }
  void TearDown() override {
    server_.reset();
    LedgerE2E::TearDown();
  }

  // Every number the ledger handed out, a line "NUMBER STATE BOARD REASON" each ("-" for none),
  // from --numbers COUNTER --json of either store; "?" when the time of a change is missing.
  std::string Account() {
    const LoaderRun run =
        LoaderProcess(kLoader, {"--numbers", counter_, "--json"}, dir_, "numbers").Finish();
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::vector<json> numbers;
    if (GetParam() == Store::Database) {
      const json all = json::parse(run.Out, nullptr, false);
      if (all.is_object()) numbers = all["numbers"].get<std::vector<json>>();
    } else {
      std::istringstream in(run.Out);
      for (std::string line; std::getline(in, line);) numbers.push_back(json::parse(line));
    }
    const char* board = GetParam() == Store::Database ? "board" : "unique_id";
    const char* time = GetParam() == Store::Database ? "changed" : "time";
    std::string text;
    for (const json& n : numbers) {
      const auto word = [&](const char* key) {
        return n.value(key, json()).is_string() ? n[key].get<std::string>() : std::string("-");
      };
      text += std::to_string(n["number"].get<uint64_t>()) + " " + word("state") + " " +
              word(board) + " " + word("reason") + (word(time) == "-" ? " ?" : "") + "\n";
    }
    return text;
  }

  std::unique_ptr<test::PgServer> server_;
};

// A board flashed again (rework, a second station, a port that blinked) gets its own number
// again; --new-number gives it a fresh one and voids the old one with the reason.
TEST_P(LedgerStoreE2E, ABoardKeepsItsNumberUnlessANewOneIsAsked) {
  struct Step {
    int Board;
    bool NewNumber;
    uint32_t Holds;  // the number the board holds afterwards
  } steps[] = {
      {1, false, 5000}, {2, false, 5001}, {1, false, 5000},
      {1, true, 5002},  {1, false, 5002}, {2, false, 5001},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("board " + std::to_string(step.Board) + (step.NewNumber ? " --new-number" : ""));
    Board board;
    StartBoard(board, step.Board);
    const LoaderRun run = Flash(board, step.NewNumber ? std::vector<std::string>{"--new-number"}
                                                      : std::vector<std::string>{});
    EXPECT_EQ(run.Status, 0) << run.Err;
    board.Sim->Stop();
    EXPECT_EQ(NumberHeld(board, kStampAddress), step.Holds);
  }
  if (GetParam() == Store::File) {
    EXPECT_EQ(Slurp(counter_), "5003\n");
  }
  EXPECT_EQ(Account(),
            "5000 void 4C4544474552000000000001 replaced by 5002 (--new-number)\n"
            "5001 spent 4C4544474552000000000002 -\n"
            "5002 spent 4C4544474552000000000001 -\n");
}

// A board whose unique ID cannot be read fails once "-i" has tried: nothing is erased and no
// number is taken, so the next board gets the counter's first number.
TEST_P(LedgerStoreE2E, ABoardWithoutAUniqueIdTakesNoNumber) {
  Board board;
  StartBoard(board, 9, {"--fault", "nack:11:1"});
  const LoaderRun run = Flash(board);
  EXPECT_EQ(run.Status, kNoAnswer) << run.Err;
  EXPECT_NE(run.Err.find("Error: The board's unique ID could not be read; a serial number of " +
                         counter_ + " is given to a known board only.\nCause: READ MEMORY refused"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find("Erasing"), std::string::npos) << run.Err;
  board.Sim->Stop();
  EXPECT_EQ(NumberHeld(board, kStampAddress), 0xFFFFFFFFu);
  EXPECT_EQ(Account(), "") << "no number was taken";
  const json record = json::parse(Slurp(report_));
  EXPECT_TRUE(record["stamp"].is_null() || record["stamp"]["state"] == "none") << record.dump();

  Board next;
  StartBoard(next, 10);
  EXPECT_EQ(Flash(next).Status, 0);
  next.Sim->Stop();
  EXPECT_EQ(NumberHeld(next, kStampAddress), 5000u);
  EXPECT_EQ(Account(), "5000 spent 4C454447455200000000000A -\n");
}

INSTANTIATE_TEST_SUITE_P(Stores, LedgerStoreE2E, ::testing::Values(Store::File, Store::Database),
                         [](const ::testing::TestParamInfo<Store>& store) {
                           return store.param == Store::File ? "File" : "Database";
                         });

// A database that cannot give the run a number fails it before anything is sent: a counter the
// database does not have (class 3, with the way to create it), a server that is not there
// (class 9, with libpq's reason).
TEST_F(LedgerE2E, ADatabaseThatCannotGiveANumberFailsTheRunBeforeAnythingIsSent) {
  test::PgServer server;
  ASSERT_TRUE(server.Ok()) << "the test's PostgreSQL server did not start";
  ASSERT_TRUE(server.CreateDatabase("numbers"));
  const std::string url = server.Url("numbers");
  ASSERT_EQ(LoaderProcess(kLoader, {"--numbers", url, "--create", "--first", "10"}, dir_, "create")
                .Finish()
                .Status,
            0);
  const struct {
    const char* Name;
    std::string Url;
    int Status;
    std::string Error;
    const char* Library = nullptr;  // VARNEL_LIBPQ
  } cases[] = {
      {"a counter the database does not have", url + "?options=-c%20varnel.counter%3Dother", kUsage,
       "Error: The ledger has no counter other.\nCause: create it with varnel-loader --numbers "
       "URL --create --first N"},
      {"no server", "postgresql://varnel@127.0.0.1:1/numbers?connect_timeout=2", kFileProblem,
       "Cause: "},
      {"no client library", url, kFileProblem,
       "Cause: the PostgreSQL client library /nonexistent/libpq.so.5 could not be loaded",
       "/nonexistent/libpq.so.5"},
      {"a library without libpq's calls", url, kFileProblem,
       "Cause: libm.so.6 lacks PQconnectdbParams, PQstatus", "libm.so.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Board board;
    StartBoard(board, 3);
    if (c.Library != nullptr) ::setenv("VARNEL_LIBPQ", c.Library, 1);
    const LoaderRun run =
        LoaderProcess(kLoader, Words(board, c.Url), dir_, "run-" + std::to_string(++runs_))
            .Finish();
    ::unsetenv("VARNEL_LIBPQ");
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    board.Sim->Stop();
    EXPECT_EQ(Slurp(board.Trace).find("H>"), std::string::npos) << "nothing was sent";
    EXPECT_EQ(NumberHeld(board, kStampAddress), 0xFFFFFFFFu);
  }
  int status = 0;
  const std::vector<json> numbers = Numbers(url, status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_EQ(numbers[0]["numbers"], json::array()) << "no number was taken";
}

// What a run that takes a number refuses, and what it leaves: the counter as it was, no number
// spent, nothing erased.
TEST_F(LedgerE2E, RunsThatCannotTakeANumberFailBeforeTheStamp) {
  const std::string longLine = std::string(5000, '7') + "\n";
  struct Case {
    const char* Name;
    std::vector<std::string> Faults;  // of the board
    std::string Ledger;               // the ledger's text before the run
    int Status;
    std::string Error;
    bool Erased;  // whether the run got as far as the erase
  } cases[] = {
      {"the unique ID cannot be read",
       {"--fault", "nack:11:1"},
       "",
       kNoAnswer,
       "Error: The board's unique ID could not be read; a serial number of " + counter_ +
           " is given to a known board only.\nCause: READ MEMORY refused",
       false},
      {"a ledger line too long to read",
       {},
       longLine,
       kFileProblem,
       "Error: The serial numbers' ledger " + counter_ + ".ledger cannot be read whole.\nCause: " +
           counter_ + ".ledger: line 1 is longer than 4096 bytes",
       false},
      {"a ledger line that is no entry",
       {},
       "5000 spent\n",
       kFileProblem,
       "Cause: " + counter_ + ".ledger: line 1 is not an entry",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(counter_, std::ios::trunc) << "5000\n";
    std::ofstream(counter_ + ".ledger", std::ios::trunc) << c.Ledger;
    Board board;
    StartBoard(board, 9, c.Faults);
    const LoaderRun run = Flash(board);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("Load completed successfully."), std::string::npos);
    EXPECT_EQ(Slurp(counter_), "5000\n");
    EXPECT_EQ(Slurp(counter_ + ".ledger"), c.Ledger) << "nothing was taken";
    EXPECT_EQ(run.Err.find("Erasing") != std::string::npos, c.Erased) << run.Err;
    board.Sim->Stop();
    EXPECT_EQ(NumberHeld(board, kStampAddress), 0xFFFFFFFFu);
    // The record says so: no ok, no number.
    const std::string report = Slurp(report_);
    const std::string last = report.substr(report.rfind('\n', report.size() - 2) + 1);
    const json record = json::parse(last);
    EXPECT_NE(record["result"], "ok");
    EXPECT_TRUE(record["stamp"].is_null() || record["stamp"]["state"] == "none") << last;
  }
  // --numbers stops too on a ledger it cannot read whole.
  int status = 0;
  std::ofstream(counter_ + ".ledger", std::ios::trunc) << longLine;
  EXPECT_TRUE(Numbers(counter_, status).empty());
  EXPECT_EQ(status, kFileProblem);
}

// Two folders whose counters link to one file share its numbers: the link is rewritten at its
// target, and the lock and the ledger are the target's.
TEST_F(LedgerE2E, CountersBehindLinksShareTheirTarget) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  fs::create_symlink(counter_, dir_ / "a" / "serial.txt");
  fs::create_symlink(counter_, dir_ / "b" / "serial.txt");
  std::set<uint32_t> held;
  for (int n = 0; n < 4; ++n) {
    Board board;
    StartBoard(board, 20 + n);
    const std::string link = (dir_ / (n % 2 == 0 ? "a" : "b") / "serial.txt").string();
    const LoaderRun run =
        LoaderProcess(kLoader, Words(board, link), dir_, "linked-" + std::to_string(n)).Finish();
    EXPECT_EQ(run.Status, 0) << run.Err;
    board.Sim->Stop();
    EXPECT_TRUE(held.insert(NumberHeld(board, kStampAddress)).second)
        << "a number handed out twice";
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
  }
  EXPECT_EQ(held, (std::set<uint32_t>{5000, 5001, 5002, 5003}));
  EXPECT_EQ(Slurp(counter_), "5004\n");
  EXPECT_FALSE(fs::exists(dir_ / "a" / "serial.txt.ledger"));
  EXPECT_EQ(Numbers().size(), 4u);
}

// A record a full disk cut short is cut away before the next run appends: every line of the
// report is one record, and the summary counts them. A line too long to read fails the summary.
TEST_F(LedgerE2E, ReportsHoldWholeRecordsOnly) {
  std::ofstream(report_) << "{\"result\":\"ok\",\"unique_id\":\"AB\"}\n{\"result\":\"ok\",\"uni";
  Board board;
  StartBoard(board, 30);
  const LoaderRun run = Flash(board);
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::istringstream lines(Slurp(report_));
  std::vector<json> records;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(json::accept(line)) << line;
    records.push_back(json::parse(line));
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["unique_id"], board.Uid);
  const LoaderRun summary =
      LoaderProcess(kLoader, {"--summary", report_, "--json"}, dir_, "summary").Finish();
  EXPECT_EQ(summary.Status, 0) << summary.Err;
  EXPECT_NE(summary.Out.find("\"runs\":2,"), std::string::npos) << summary.Out;
  EXPECT_NE(summary.Out.find("\"skipped_lines\":[]"), std::string::npos) << summary.Out;

  std::ofstream(report_, std::ios::app) << std::string(70 * 1024, 'x') << "\n";
  const LoaderRun tooLong = LoaderProcess(kLoader, {"--summary", report_}, dir_, "long").Finish();
  EXPECT_EQ(tooLong.Status, kFileProblem);
  EXPECT_NE(tooLong.Err.find("Cause: line 3 longer than 65536 bytes"), std::string::npos)
      << tooLong.Err;
  EXPECT_EQ(tooLong.Out, "") << "no summary of part of the file";
}

// An expected SHA-256 that is empty or no digest is refused, not ignored.
TEST_F(LedgerE2E, AnEmptyOrMalformedExpectedDigestIsRefused) {
  for (const std::string& value : {std::string(""), std::string("12ab"), std::string(64, 'g')}) {
    SCOPED_TRACE("'" + value + "'");
    Board board;
    StartBoard(board, 40);
    std::vector<std::string> words = Words(board, counter_);
    words.insert(words.begin(), {"--expect-sha256", value});
    const LoaderRun run = LoaderProcess(kLoader, words, dir_, "sha").Finish();
    EXPECT_EQ(run.Status, kUsage) << run.Err;
    EXPECT_NE(run.Err.find("Error: Bad parameter ["), std::string::npos) << run.Err;
    board.Sim->Stop();
    EXPECT_EQ(NumberHeld(board, kStampAddress), 0xFFFFFFFFu);
  }
  EXPECT_EQ(Slurp(counter_), "5000\n");
}

// Runs killed (SIGKILL: a power loss of the PC) at random points, three at a time on boards
// drawn from a pool of eighteen, for a bounded number of rounds. Afterwards --numbers settles what
// the killed runs left: every number the counter handed out is free, spent on one board or void, no
// board holds two numbers, no number is on two boards, and each board's number is the one the
// ledger names. The seed is printed: a failure can be run again with VARNEL_KILL_SEED.
TEST_F(LedgerE2E, RunsKilledAtRandomPointsLoseNoNumber) {
  const char* given = std::getenv("VARNEL_KILL_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                         : std::random_device{}();
  std::mt19937 random(seed);
  constexpr int kRounds = 12;
  constexpr int kParallel = 3;
  constexpr int kPool = 18;  // boards come back: some keep a number, some take one
  // The spread of the kills: a run's own length, measured once (not asserted).
  // Boards that take their time to program: the kills fall into every step of a run.
  const std::vector<std::string> slow = {"--flash-timing"};
  Board probe;
  StartBoard(probe, 100, slow);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Flash(probe).Status, 0);
  const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  probe.Sim->Stop();
  // Kill times spread over the whole of a run and a half (runs in parallel are slower).
  std::uniform_int_distribution<long> delay(0, std::max<long>(20, runMs * 3 / 2) * 1000);

  std::map<std::string, uint32_t> holds;  // each board's number, from its last dump
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> pool(kPool);
    for (int i = 0; i < kPool; ++i) pool[i] = i;
    std::shuffle(pool.begin(), pool.end(), random);
    std::vector<Board> boards(kParallel);
    std::vector<std::unique_ptr<LoaderProcess>> loaders;
    for (int i = 0; i < kParallel; ++i) {
      StartBoard(boards[i], pool[i], slow);
      loaders.push_back(std::make_unique<LoaderProcess>(kLoader, Words(boards[i], counter_), dir_,
                                                        "killed-" + std::to_string(i)));
    }
    std::vector<std::pair<long, int>> kills;  // microseconds from the start, run
    for (int i = 0; i < kParallel; ++i) {
      if (random() % 4 != 0) kills.emplace_back(delay(random), i);  // else left to finish
    }
    std::sort(kills.begin(), kills.end());
    long slept = 0;
    for (const auto& [at, i] : kills) {
      ::usleep(static_cast<useconds_t>(at - slept));
      slept = at;
      loaders[i]->Signal(SIGKILL);
    }
    for (int i = 0; i < kParallel; ++i) {
      if (loaders[i]->Finish().Status == 128 + SIGKILL) ++killed;
      boards[i].Sim->Stop();
      const uint32_t held = NumberHeld(boards[i], kStampAddress);
      if (held != 0xFFFFFFFFu) holds[boards[i].Uid] = held;
    }
  }

  const std::vector<json> numbers = Numbers();
  std::istringstream counter(Slurp(counter_));
  uint64_t next = 0;
  counter >> next;
  std::set<uint64_t> givenBack;
  for (uint64_t n; counter >> n;) givenBack.insert(n);
  std::map<std::string, int> states;
  std::map<std::string, uint64_t> spentOn;  // board -> its number
  std::set<uint64_t> listed, free;
  for (const json& n : numbers) {
    const uint64_t number = n["number"].get<uint64_t>();
    const std::string state = n["state"].get<std::string>();
    ++states[state];
    EXPECT_TRUE(listed.insert(number).second) << number << " listed twice";
    EXPECT_TRUE(state == "free" || state == "spent" || state == "void")
        << number << " left " << state << " (seed " << seed << ")";
    if (state == "free") free.insert(number);
    if (state != "spent") continue;
    const std::string uid = n["unique_id"].get<std::string>();
    EXPECT_TRUE(spentOn.emplace(uid, number).second)
        << uid << " holds two numbers (seed " << seed << ")";
  }
  // Every number below the next new one is accounted for, from the first.
  std::set<uint64_t> issued;
  for (uint64_t v = 5000; v < next; ++v) issued.insert(v);
  EXPECT_EQ(listed, issued) << "seed " << seed;
  EXPECT_EQ(free, givenBack) << "the free numbers are the ones the counter hands out again";
  for (const auto& [uid, held] : holds) {
    EXPECT_EQ(spentOn.count(uid) ? spentOn[uid] : 0, held)
        << uid << " holds a number the ledger does not give it (seed " << seed << ")";
  }
  std::printf(
      "kill campaign: seed %u, %d rounds of %d runs, %d killed, %zu numbers issued "
      "(%d spent, %d free, %d void), %zu boards hold one\n",
      seed, kRounds, kParallel, killed, issued.size(), states["spent"], states["free"],
      states["void"], holds.size());
}

}  // namespace
}  // namespace varnel::e2e
