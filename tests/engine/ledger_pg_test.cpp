// The database ledger's rules against a real PostgreSQL server of the test's own: the states of a
// number, a board keeping its number, leases that run out and their resolution, counters side by
// side, the record in the number's transaction, refused URLs, a server that cannot be reached or
// does not answer, a schema of a newer version, and values that look like SQL.
#include "engine/ledger_pg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/pg_server.h"

namespace varnel::engine::pg {
namespace {

using namespace std::chrono_literals;

// The suite's server (one per process) and the count of its databases.
test::PgServer*& Server() {
  static test::PgServer* server = nullptr;
  return server;
}
int& Databases() {
  static int count = 0;
  return count;
}

class LedgerPg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server() = new test::PgServer(); }
  static void TearDownTestSuite() {
    delete Server();
    Server() = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(Server()->Ok()) << "the test's PostgreSQL server did not start: see "
                                << Server()->Folder();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    db_ = "t" + std::to_string(++Databases());
    ASSERT_TRUE(Server()->CreateDatabase(db_)) << name;
  }

  std::string Url(const std::string& counter = "") const {
    std::string url = Server()->Url(db_);
    if (!counter.empty()) url += "?options=-c%20varnel.counter%3D" + counter;
    return url;
  }
  std::unique_ptr<Ledger> Open(const std::string& counter = "") const {
    Address address;
    EXPECT_FALSE(ReadAddress(Url(counter), address));
    Failure failure;
    std::unique_ptr<Ledger> ledger = Ledger::Open(address, failure);
    EXPECT_TRUE(ledger) << failure.Message << " " << failure.Cause;
    return ledger;
  }
  static std::map<uint64_t, NumberRow> Numbers(Ledger& ledger, const Filter& filter = {}) {
    std::vector<NumberRow> rows;
    std::string error;
    EXPECT_TRUE(ledger.Numbers(filter, rows, error)) << error;
    std::map<uint64_t, NumberRow> byNumber;
    for (const NumberRow& row : rows) byNumber[row.Number] = row;
    return byNumber;
  }
  static uint64_t Take(Ledger& ledger, const Holder& holder, const std::string& tags = "{}") {
    uint64_t number = 0;
    bool missing = false;
    std::string error;
    EXPECT_TRUE(ledger.Take(holder, tags, number, missing, error)) << error;
    return number;
  }

  std::string db_;
  const Holder a_{"station-a:1:1", "station-a", "/dev/ttyA"};
  const Holder b_{"station-b:2:2", "station-b", "/dev/ttyB"};
};

TEST_F(LedgerPg, ANumberGoesTakenWritingAndSpentOrFreeAndAFreeOneIsTakenFirst) {
  auto ledger = Open();
  ASSERT_TRUE(ledger);
  std::string error;
  uint64_t number = 0;
  bool missing = false;
  EXPECT_FALSE(ledger->Take(a_, "{}", number, missing, error));
  EXPECT_TRUE(missing) << "a run never creates a counter";
  ASSERT_TRUE(ledger->Create(1000, 30, error)) << error;
  EXPECT_FALSE(ledger->Create(5, 30, error)) << "created twice";

  EXPECT_EQ(Take(*ledger, a_), 1000u);
  EXPECT_EQ(Numbers(*ledger)[1000].State, "taken");
  ASSERT_TRUE(ledger->Writing(a_, 1000, "B1", number, error)) << error;
  EXPECT_EQ(number, 1000u);
  EXPECT_EQ(Numbers(*ledger)[1000].State, "writing");
  ASSERT_TRUE(ledger->Conclude(a_, 1000, Final::Spent, "B1", "", nullptr, error)) << error;

  EXPECT_EQ(Take(*ledger, b_), 1001u);
  EXPECT_EQ(Take(*ledger, a_), 1002u);
  ASSERT_TRUE(ledger->Conclude(b_, 1001, Final::Free, "", "", nullptr, error)) << error;
  EXPECT_EQ(Take(*ledger, a_), 1001u) << "the smallest free number comes first";

  ASSERT_TRUE(ledger->Void(1000, "board scrapped", error)) << error;
  EXPECT_FALSE(ledger->Void(1001, "held", error)) << "a number a run holds is not made void";
  auto rows = Numbers(*ledger);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1000].State, "void");
  EXPECT_EQ(rows[1000].Reason, "board scrapped");
  EXPECT_EQ(rows[1000].Board, "B1");
  EXPECT_EQ(rows[1001].State, "taken");
  EXPECT_EQ(rows[1001].Station, "station-a");
  EXPECT_EQ(rows[1002].State, "taken");
}

TEST_F(LedgerPg, ABoardKeepsItsNumberAndTheNumberTakenForItIsFreeAgain) {
  auto ledger = Open();
  ASSERT_TRUE(ledger);
  std::string error;
  ASSERT_TRUE(ledger->Create(7, 30, error)) << error;
  uint64_t number = 0;
  ASSERT_EQ(Take(*ledger, a_), 7u);
  ASSERT_TRUE(ledger->Writing(a_, 7, "BOARD", number, error));
  ASSERT_TRUE(ledger->Conclude(a_, 7, Final::Spent, "BOARD", "", nullptr, error)) << error;
  // The board comes back on another station.
  ASSERT_EQ(Take(*ledger, b_), 8u);
  ASSERT_TRUE(ledger->Writing(b_, 8, "BOARD", number, error)) << error;
  EXPECT_EQ(number, 7u);
  ASSERT_TRUE(ledger->Conclude(b_, 7, Final::Spent, "BOARD", "", nullptr, error)) << error;
  auto rows = Numbers(*ledger);
  EXPECT_EQ(rows[7].State, "spent");
  EXPECT_EQ(rows[7].Station, "station-b");
  EXPECT_EQ(rows[8].State, "free");
  EXPECT_EQ(Take(*ledger, a_), 8u);
}

TEST_F(LedgerPg, ExpiredLeasesResolveTakenToFreeAndWritingToSpentOnItsBoard) {
  auto ledger = Open();
  ASSERT_TRUE(ledger);
  std::string error;
  ASSERT_TRUE(ledger->Create(1, 2, error)) << error;
  uint64_t number = 0;
  ASSERT_EQ(Take(*ledger, a_), 1u);  // a stops holding it
  ASSERT_EQ(Take(*ledger, a_), 2u);
  ASSERT_TRUE(ledger->Writing(a_, 2, "ON-BOARD", number, error)) << error;
  ASSERT_EQ(Take(*ledger, b_), 3u);  // b keeps renewing
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(ledger->Renew(b_.Lease, error)) << error;
  std::this_thread::sleep_for(1500ms);
  long freed = 0, spent = 0;
  ASSERT_TRUE(ledger->Resolve(freed, spent, error)) << error;
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(spent, 1);
  auto rows = Numbers(*ledger);
  EXPECT_EQ(rows[1].State, "free");
  EXPECT_EQ(rows[2].State, "spent");
  EXPECT_EQ(rows[2].Board, "ON-BOARD");
  EXPECT_EQ(rows[3].State, "taken") << "a renewed lease holds";

  // The stopped station's number 1 went to another run: its late steps change nothing.
  ASSERT_EQ(Take(*ledger, b_), 1u);
  EXPECT_FALSE(ledger->Writing(a_, 1, "OTHER", number, error));
  ASSERT_TRUE(ledger->Conclude(a_, 1, Final::Free, "", "", nullptr, error));
  EXPECT_EQ(Numbers(*ledger)[1].State, "taken");
  EXPECT_EQ(Numbers(*ledger)[1].Station, "station-b");
  // Its board's number, already spent by the resolution, is spent by its own end as well.
  EXPECT_TRUE(ledger->Conclude(a_, 2, Final::Spent, "ON-BOARD", "", nullptr, error)) << error;
}

TEST_F(LedgerPg, CountersOfOneDatabaseAreApartAndTheDefaultIsOneOfThem) {
  auto first = Open("product-a");
  auto second = Open("product_b.2");
  auto plain = Open();
  ASSERT_TRUE(first && second && plain);
  std::string error;
  ASSERT_TRUE(first->Create(100, 30, error)) << error;
  ASSERT_TRUE(second->Create(500, 30, error)) << error;
  ASSERT_TRUE(plain->Create(1, 30, error)) << error;
  EXPECT_EQ(Take(*first, a_), 100u);
  EXPECT_EQ(Take(*second, a_), 500u);
  EXPECT_EQ(Take(*first, a_), 101u);
  EXPECT_EQ(Take(*plain, a_), 1u);
  EXPECT_EQ(Numbers(*second).size(), 1u);
  EXPECT_EQ(first->Where().Counter, "product-a");
  EXPECT_EQ(plain->Where().Counter, kDefaultCounter);
}

TEST_F(LedgerPg, TheRecordIsWrittenInTheNumbersTransactionOrNotAtAll) {
  auto ledger = Open();
  ASSERT_TRUE(ledger);
  std::string error;
  ASSERT_TRUE(ledger->Create(1, 30, error)) << error;
  uint64_t number = 0;
  ASSERT_EQ(Take(*ledger, a_, R"({"lot":"L7"})"), 1u);
  ASSERT_TRUE(ledger->Writing(a_, 1, "B", number, error));
  RecordRow row;
  row.Station = "station-a";
  row.Board = "B";
  row.Number = 1;
  row.Result = "ok";
  row.TagsJson = R"({"lot":"L7"})";
  row.Json = R"({"result":"ok","unique_id":"B","tags":{"lot":"L7"}})";
  row.StartTime = "2027-01-04T10:00:00.000Z";
  ASSERT_TRUE(ledger->Conclude(a_, 1, Final::Spent, "B", "", &row, error)) << error;
  // Not this station's number any more: neither the state nor the record changes.
  row.Json = R"({"result":"ok","unique_id":"C"})";
  EXPECT_FALSE(ledger->Conclude(b_, 1, Final::Void, "C", "why", &row, error));
  std::vector<std::string> lines;
  ASSERT_TRUE(ledger->Records({}, lines, error)) << error;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"unique_id\": \"B\""), std::string::npos) << lines[0];
  // The filters: by tag and by time.
  lines.clear();
  ASSERT_TRUE(ledger->Records({{{"lot", "L8"}}, "", ""}, lines, error));
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(ledger->Records({{{"lot", "L7"}}, "2027-01-04T09:00:00Z", ""}, lines, error));
  EXPECT_EQ(lines.size(), 1u);
  lines.clear();
  ASSERT_TRUE(ledger->Records({{}, "2027-01-04T11:00:00Z", ""}, lines, error));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(Numbers(*ledger, {{{"lot", "L7"}}, "", ""}).size(), 1u);
  EXPECT_EQ(Numbers(*ledger, {{{"lot", "other"}}, "", ""}).size(), 0u);
}

TEST_F(LedgerPg, ManyHoldersAtOnceNeverShareANumber) {
  {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    std::string error;
    ASSERT_TRUE(ledger->Create(1, 30, error)) << error;
  }
  constexpr int kThreads = 8, kEach = 25;
  std::mutex mutex;
  std::multiset<uint64_t> all;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto ledger = Open();
      const Holder holder{"h" + std::to_string(t), "s", "slot" + std::to_string(t)};
      for (int i = 0; i < kEach && ledger; ++i) {
        const uint64_t n = Take(*ledger, holder);
        std::string error;
        uint64_t number = 0;
        // Every third one goes back, to be taken again by someone.
        if (i % 3 == 0) {
          EXPECT_TRUE(ledger->Conclude(holder, n, Final::Free, "", "", nullptr, error)) << error;
          continue;
        }
        const std::string board = "B" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(ledger->Writing(holder, n, board, number, error)) << error;
        EXPECT_TRUE(ledger->Conclude(holder, n, Final::Spent, board, "", nullptr, error)) << error;
        std::lock_guard<std::mutex> lock(mutex);
        all.insert(n);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::set<uint64_t> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size()) << "a number spent twice";
  auto ledger = Open();
  auto rows = Numbers(*ledger);
  long spent = 0;
  for (const auto& [number, row] : rows) {
    spent += row.State == "spent" ? 1 : 0;
    EXPECT_TRUE(row.State == "spent" || row.State == "free") << number << " " << row.State;
  }
  EXPECT_EQ(spent, static_cast<long>(all.size()));
}

TEST_F(LedgerPg, ValuesThatLookLikeSqlAreKeptAsTheyAre) {
  const std::string counter = "x.y_z-1";
  auto ledger = Open(counter);
  ASSERT_TRUE(ledger);
  std::string error;
  ASSERT_TRUE(ledger->Create(1, 30, error)) << error;
  const Holder odd{"'; DROP TABLE varnel.number; --", "st'ation\"", "slot$1 \\ ;"};
  const std::string board = "B'); DELETE FROM varnel.counter; --";
  const std::string tags = R"({"k'": "v'); DROP SCHEMA varnel CASCADE; --"})";
  uint64_t number = 0;
  ASSERT_EQ(Take(*ledger, odd, tags), 1u);
  ASSERT_TRUE(ledger->Writing(odd, 1, board, number, error)) << error;
  ASSERT_TRUE(ledger->Conclude(odd, 1, Final::Spent, board, "", nullptr, error)) << error;
  SlotRow slot{odd.Station, odd.Slot, "ok'; --", 50, 1, "it's \"broken\""};
  ASSERT_TRUE(ledger->PutSlot(slot, error)) << error;
  auto rows = Numbers(*ledger, {{{"k'", "v'); DROP SCHEMA varnel CASCADE; --"}}, "", ""});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[1].Board, board);
  EXPECT_EQ(rows[1].Station, odd.Station);
  EXPECT_EQ(rows[1].Slot, odd.Slot);
  std::string line;
  ASSERT_TRUE(ledger->LineJson(line, error)) << error;
  EXPECT_NE(line.find("ok'; --"), std::string::npos) << line;
  EXPECT_EQ(Take(*ledger, a_), 2u) << "the counter is still there";
}

TEST_F(LedgerPg, ASchemaOfANewerVersionIsRefusedWithTheReason) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Server()->Sql("UPDATE varnel.schema_version SET version = 99", db_));
  Address address;
  ASSERT_FALSE(ReadAddress(Url(), address));
  Failure failure;
  EXPECT_FALSE(Ledger::Open(address, failure));
  EXPECT_EQ(failure.Class, ExitClass::FileProblem);
  EXPECT_NE(failure.Cause.find("schema version 99, newer than this program's 1"), std::string::npos)
      << failure.Cause;
}

TEST_F(LedgerPg, ARoleWithoutRightsFailsWithTheServersMessage) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Server()->Sql("CREATE ROLE reader LOGIN", db_));
  Address address;
  ASSERT_FALSE(ReadAddress(
      "postgresql://reader@127.0.0.1:" + std::to_string(Server()->Port()) + "/" + db_, address));
  Failure failure;
  EXPECT_FALSE(Ledger::Open(address, failure)) << "the role may not use the ledger's schema";
  EXPECT_EQ(failure.Class, ExitClass::FileProblem);
  EXPECT_NE(failure.Cause.find("permission denied"), std::string::npos) << failure.Cause;
}

// A server that stops answering in the middle of a session (its process stopped) holds a take
// no longer than the statement's deadline; the connection is given up, a new one works.
TEST_F(LedgerPg, AServerThatStopsAnsweringIsGivenUpAtTheStatementsDeadline) {
  auto ledger = Open();
  ASSERT_TRUE(ledger);
  std::string error;
  ASSERT_TRUE(ledger->Create(1, 30, error)) << error;
  ASSERT_EQ(Take(*ledger, a_), 1u);
  // The backend of this database's one connection.
  const std::string pidFile = Server()->Folder() + "/backend.pid";
  ASSERT_TRUE(Server()->Sql("COPY (SELECT pid FROM pg_stat_activity WHERE datname = '" + db_ +
                                "' AND pid <> pg_backend_pid()) TO '" + pidFile + "'",
                            db_));
  std::ifstream in(pidFile);
  pid_t backend = 0;
  ASSERT_TRUE(in >> backend);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  uint64_t number = 0;
  bool missing = false;
  const bool taken = ledger->Take(a_, "{}", number, missing, error);
  ::kill(backend, SIGCONT);
  EXPECT_FALSE(taken);
  EXPECT_NE(error.find("did not answer within"), std::string::npos) << error;
  EXPECT_FALSE(ledger->Usable());
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_GE(Take(*again, a_), 2u);
}

// A URL: whether it is refused, and the counter it names.
struct UrlCase {
  const char* Url;
  bool Refused;
  const char* Counter;  // or a word of the cause
};
const UrlCase kUrls[] = {
    {"postgresql://line@db.example/ledger", false, "default"},
    {"postgres://line@db.example:5433/ledger", false, "default"},
    {"postgresql://line@db/ledger?options=-c%20varnel.counter%3Dboard-a", false, "board-a"},
    {"postgresql://line@db/ledger?sslmode=require&options=-cvarnel.counter%3Dp2", false, "p2"},
    {"postgresql://line@db/ledger?options=--varnel.counter%3Dp3%20-c%20work_mem%3D4MB", false,
     "p3"},
    {"postgresql://line:secret@db/ledger", true, "PGPASSWORD"},
    {"postgresql://line:@db/ledger", true, "~/.pgpass"},
    {"postgresql://line@db/ledger?password=secret", true, "service file"},
    {"postgresql://line@db/ledger?pass%77ord=secret", true, "PGPASSWORD"},
    {"postgresql://line@db/ledger?options=-c%20varnel.counter%3Da%3Bb", true, "letters"},
    {"postgresql://line@db/ledger?options=%zz", true, "%-escape"},
};

TEST(LedgerPgUrl, PasswordsAreRefusedAndTheCounterIsReadFromTheOptions) {
  for (const UrlCase& c : kUrls) {
    SCOPED_TRACE(c.Url);
    Address address;
    const std::optional<Failure> failure = ReadAddress(c.Url, address);
    EXPECT_EQ(failure.has_value(), c.Refused);
    if (failure) {
      EXPECT_EQ(failure->Class, ExitClass::Usage);
      EXPECT_NE(failure->Cause.find(c.Counter), std::string::npos) << failure->Cause;
      EXPECT_EQ(failure->Message.find("secret"), std::string::npos) << "the password is not shown";
    } else {
      EXPECT_EQ(address.Counter, c.Counter);
    }
  }
}

TEST(LedgerPgReach, AServerThatIsNotThereOrDoesNotAnswerFailsWithinItsTimeOut) {
  // Nothing listens on a port just closed; a listener that never answers holds the connection
  // until its connect_timeout.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int silentPort = ntohs(address.sin_port);
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  address.sin_port = 0;
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int closedPort = ntohs(address.sin_port);
  ::close(closed);
  for (const std::string& url :
       {"postgresql://varnel@127.0.0.1:" + std::to_string(closedPort) + "/x",
        "postgresql://varnel@127.0.0.1:" + std::to_string(silentPort) + "/x?connect_timeout=1"}) {
    SCOPED_TRACE(url);
    Address where;
    ASSERT_FALSE(ReadAddress(url, where));
    Failure failure;
    EXPECT_FALSE(Ledger::Open(where, failure));
    EXPECT_EQ(failure.Class, ExitClass::FileProblem);
    EXPECT_FALSE(failure.Cause.empty());
  }
  ::close(silent);
}

}  // namespace
}  // namespace varnel::engine::pg
