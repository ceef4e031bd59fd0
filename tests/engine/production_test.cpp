// Production runs: the exit class of real failures, SHA-256, the
// serial number's formats, counter and place, "-s" against the simulated device, and the record.
#include "engine/production.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "common/platform.h"
#include "engine/exit_classes.h"
#include "engine/ledger.h"
#include "engine/ledger_pg.h"
#include "engine/messages.h"
#include "engine/run_record.h"
#include "engine/sha256.h"
#include "engine_fixture.h"
#ifdef VARNEL_PG_BINDIR
#include "tests/support/pg_server.h"
#endif
#include "sim/options.h"

namespace varnel::test {
namespace {

TEST(ExitClasses, NamesAndStatusesAreStable) {
  const std::pair<ExitClass, const char*> expected[] = {{ExitClass::Ok, "ok"},
                                                        {ExitClass::Failure, "failure"},
                                                        {ExitClass::RoutineFile, "routine-file"},
                                                        {ExitClass::Usage, "usage"},
                                                        {ExitClass::PortNotOpened, "port"},
                                                        {ExitClass::NoAnswer, "no-answer"},
                                                        {ExitClass::Protected, "protected"},
                                                        {ExitClass::EraseFailed, "erase"},
                                                        {ExitClass::WriteFailed, "write-verify"},
                                                        {ExitClass::FileProblem, "file"},
                                                        {ExitClass::Interrupted, "interrupted"},
                                                        {ExitClass::RecordLost, "record"},
                                                        {ExitClass::Test, "test"}};
  int status = 0;
  for (const auto& [exitClass, name] : expected) {
    EXPECT_EQ(static_cast<int>(exitClass), status++);
    EXPECT_STREQ(ExitClassName(exitClass), name);
  }
}

// Real failures of the engine against the simulated device and the class each carries from
// where it was found.
class ExitClassRuns : public EngineTest {};

TEST_F(ExitClassRuns, RealFailuresEndInTheirClass) {
  WriteMap("T", MapText(8));
  const std::string file = dir_.File("app.hex");
  WriteImage(file, {{0x08000000, Pattern(0x400, 1)}});
  struct Case {
    const char* Name;
    std::vector<std::string> Faults;
    bool Protected;
    std::vector<std::string> Words;  // after Connect()
    ExitClass Class;
  } cases[] = {
      {"write refused",
       {"nack:31:2:3"},
       false,
       {"-e", "--all", "-d", "--fn", file},
       ExitClass::WriteFailed},
      {"read-back differs", {}, false, {"-d", "--fn", file, "--v"}, ExitClass::WriteFailed},
      {"erase refused", {"nack:43:1:2"}, false, {"-e", "--all"}, ExitClass::EraseFailed},
      {"silent device", {"silence:init:all"}, false, {}, ExitClass::NoAnswer},
      {"read protected upload",
       {},
       true,
       {"-u", "--fn", dir_.File("out.bin")},
       ExitClass::Protected},
      {"no such map", {}, false, {"-i", "Nope"}, ExitClass::Usage},
      {"bad sector", {}, false, {"-e", "--sec", "1", "x"}, ExitClass::Usage},
      {"missing file", {}, false, {"-d", "--fn", dir_.File("none.hex")}, ExitClass::FileProblem},
      // A name that holds another message's text changes nothing.
      {"missing file named like a message",
       {},
       false,
       {"-d", "--fn", dir_.File("Please disable the write protection then try again")},
       ExitClass::FileProblem},
      {"long map name", {}, false, {"-i", std::string(300, 'M')}, ExitClass::Usage},
      {"option-byte read timed out",
       {"silence:11:1:1"},
       false,
       {"-o", "--get", "--fn", dir_.File("o.hex")},
       ExitClass::NoAnswer},
      {"option-byte read refused",
       {"nack:11:1:1"},
       false,
       {"-o", "--get", "--fn", dir_.File("o.hex")},
       ExitClass::Protected},
      {"write timed out",
       {"silence:31:2:1"},
       false,
       {"-e", "--all", "-d", "--fn", file},
       ExitClass::NoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sim::DeviceConfig config;
    config.Rdp = c.Protected;
    for (const std::string& text : c.Faults) {
      sim::Fault fault;
      std::string error;
      ASSERT_TRUE(sim::ParseFault(text, fault, error)) << error;
      config.Faults.push_back(fault);
    }
    if (std::string(c.Name) == "read-back differs") config.CorruptBytes = {0x08000010};
    MakeDevice(config);
    ASSERT_NE(Run(Join(Connect(), c.Words)), 0);
    EXPECT_EQ(state_.LastError.Class, c.Class) << state_.LastErrorText();
  }
}

// The digest is checked by three routes that must agree: the whole string at once, the same kind
// of data fed in pieces, and a file's contents. The 56-byte input matters because its padding and
// length field no longer fit in the first 64-byte block, and the million-byte input runs through
// many blocks.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string Input;
    const char* Digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.Input), c.Digest) << c.Input.size() << " bytes";
  }
  // Any split of the input into updates gives the same digest (55, 56, 64 bytes: the padding's
  // cases around the length field).
  for (std::size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::string text(size, '\0');
    // The bytes step by 31 modulo 256, so neighbours differ (7, 38, 69 and so on). A byte dropped,
    // repeated or moved at a seam between two updates therefore changes the input and shows in the
    // digest, which a run of equal bytes could hide.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 31 + 7);
    Sha256 pieces;
    // Steps of 13 do not divide the 64-byte block, so block boundaries fall inside an update. With
    // size 65 the fifth piece covers bytes 52 to 64 and so fills one block and starts the next.
    // The last piece is cut to what is left: for size 120 it is 3 bytes after 117.
    for (std::size_t at = 0; at < size; at += 13) {
      const std::size_t n = std::min<std::size_t>(13, size - at);
      pieces.Update(reinterpret_cast<const uint8_t*>(text.data() + at), n);
    }
    std::string split;
    // Two hex digits and the terminating zero that snprintf writes.
    char pair[3];
    for (uint8_t b : pieces.Finish()) {
      // The width of two keeps the leading zero of small bytes, so 0x07 gives "07"; without it the
      // text would be shorter than Sha256Hex's 64 digits.
      std::snprintf(pair, sizeof pair, "%02x", b);
      split += pair;
    }
    EXPECT_EQ(split, Sha256Hex(text)) << size;
  }
  TempDir dir;
  WriteText(dir.Path() / "f.bin", "abc");
  // cases[1] is the "abc" row, the text written to the file just above, so the table's order
  // matters here. A missing file must give no value at all, which differs from the digest of empty
  // input.
  EXPECT_EQ(Sha256OfFile(dir.File("f.bin")).value_or(""), cases[1].Digest);
  EXPECT_FALSE(Sha256OfFile(dir.File("none")).has_value());
}

TEST(SerialNumbers, Formats) {
  using Bytes = std::vector<uint8_t>;
  // An empty Expected means the format and value are refused as a pair: the value is too large for
  // the field, or the format itself is not accepted. 0x100000000 is one more than four bytes hold,
  // and 1234 needs four digits where "ascii:3" offers three. Shorter decimal numbers are padded
  // with zeros on the left, never cut.
  struct Case {
    std::string Format;
    uint64_t Value;
    std::optional<Bytes> Expected;
  } cases[] = {
      {"u32le", 0x12345678, Bytes{0x78, 0x56, 0x34, 0x12}},
      {"u32be", 0x12345678, Bytes{0x12, 0x34, 0x56, 0x78}},
      {"u32le", 0xFFFFFFFF, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
      {"u32le", 0x100000000, std::nullopt},
      {"ascii:6", 1234, Bytes{'0', '0', '1', '2', '3', '4'}},
      {"ascii:4", 1234, Bytes{'1', '2', '3', '4'}},
      {"ascii:3", 1234, std::nullopt},
      {"ascii:0", 1, std::nullopt},
      {"ascii:21", 1, std::nullopt},
      {"ascii:", 1, std::nullopt},
      {"u16le", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::EncodeStamp(c.Format, c.Value), c.Expected) << c.Format << " " << c.Value;
  }
}

// The counter text holds the next new number first and the numbers given back after it. TakeSerial
// edits the text in place, handing out the lowest number given back before it moves the first
// number on. Here 1000 and 1001 leave "1002", and only when both have been returned and taken
// again does 1002 go out and leave "1003".
TEST(SerialNumbers, CounterTakesGivenBackNumbersFirst) {
  using engine::CounterFault;
  std::string text = "1000\n";
  uint64_t n = 0;
  ASSERT_EQ(engine::TakeSerial(text, n).Fault, CounterFault::None);
  EXPECT_EQ(n, 1000u);
  ASSERT_EQ(engine::TakeSerial(text, n).Fault, CounterFault::None);
  EXPECT_EQ(n, 1001u);
  EXPECT_EQ(text, "1002\n");
  // The higher number is given back first, so the expected text also shows that the list is kept
  // in ascending order and not in order of return.
  ASSERT_TRUE(engine::GiveBackSerial(text, 1001));
  ASSERT_TRUE(engine::GiveBackSerial(text, 1000));
  ASSERT_TRUE(engine::GiveBackSerial(text, 1000));  // once only
  ASSERT_TRUE(engine::GiveBackSerial(text, 1002));  // never handed out: nothing to give back
  EXPECT_EQ(text, "1002\n1000\n1001\n");
  ASSERT_EQ(engine::TakeSerial(text, n).Fault, CounterFault::None);
  EXPECT_EQ(n, 1000u);
  ASSERT_EQ(engine::TakeSerial(text, n).Fault, CounterFault::None);
  EXPECT_EQ(n, 1001u);
  ASSERT_EQ(engine::TakeSerial(text, n).Fault, CounterFault::None);
  EXPECT_EQ(n, 1002u);
  EXPECT_EQ(text, "1003\n");

  // One unreadable word spoils the whole text, as in "1 2 three", and so does a number too large
  // for 64 bits. Both calls must then fail and leave the text as it is, so that a file of some
  // other kind is not overwritten with a counter.
  for (std::string bad : {"", "  \n", "abc", "12x", "-5", "1 2 three", "99999999999999999999999"}) {
    const std::string before = bad;
    EXPECT_EQ(engine::TakeSerial(bad, n).Fault, CounterFault::NotNumbers) << before;
    EXPECT_EQ(bad, before);
    EXPECT_FALSE(engine::GiveBackSerial(bad, 1)) << before;
  }
}

// A counter that would hand a number out a second time is refused whole, and left as it was.
TEST(SerialNumbers, CounterThatWouldIssueANumberTwiceIsRefused) {
  using engine::CounterFault;
  // Number has two meanings: for a fault it is the number the verdict blames, and for None it is
  // the number handed out. With 1000 next and a ledger of 999 and 1500, the verdict blames 1500,
  // because counting on from 1000 would reach it later. The largest 64-bit value as the next new
  // number counts as exhausted, yet a number given back below it can still be taken.
  struct Case {
    const char* Text;
    std::set<uint64_t> Spent;  // the ledger's numbers
    CounterFault Fault;
    uint64_t Number;
  } cases[] = {
      {"1000\n5\n5\n", {}, CounterFault::Twice, 5},
      {"1000\n7\n5\n7\n", {}, CounterFault::Twice, 7},
      {"1000\n1005\n", {}, CounterFault::Twice, 1005},  // given back and still to come
      {"1000\n1000\n", {}, CounterFault::Twice, 1000},
      {"1000\n", {1000}, CounterFault::Spent, 1000},  // the next new one reached a board
      {"1000\n", {999, 1500}, CounterFault::Spent, 1500},
      {"1000\n998\n", {998}, CounterFault::Spent, 998},
      {"18446744073709551615\n", {}, CounterFault::Exhausted, 18446744073709551615u},
      // What may be handed out: the numbers below the next one that never reached a board.
      {"1000\n998\n", {997, 999}, CounterFault::None, 998},
      {"18446744073709551615\n3\n", {}, CounterFault::None, 3},
  };
  for (const Case& c : cases) {
    std::string text = c.Text;
    uint64_t taken = 0;
    // The text is a copy, because TakeSerial changes it on success; c.Text stays as the reference
    // for both branches below.
    const engine::CounterVerdict verdict = engine::TakeSerial(text, taken, c.Spent);
    EXPECT_EQ(verdict.Fault, c.Fault) << c.Text;
    if (c.Fault == CounterFault::None) {
      EXPECT_EQ(taken, c.Number) << c.Text;
      EXPECT_NE(text, c.Text);
    } else {
      EXPECT_EQ(verdict.Number, c.Number) << c.Text;
      EXPECT_EQ(text, c.Text);
    }
  }
}

TEST(SerialNumbers, PlaceMustBeErasedOrWrittenByTheRun) {
  TempDir dir;
  const std::string image = dir.File("app.hex");
  WriteImage(image, {{0x08000800, Pattern(0x100, 1)}});  // in page 1
  DeviceMap map;
  for (uint32_t i = 0; i < 8; ++i) {
    MapPage page;
    page.Index = i;
    page.Address = 0x08000000 + i * 0x800;
    page.Size = 0x800;
    map.Pages.push_back(page);
  }
  map.PageCount = 8;
  struct Case {
    std::vector<std::string> Before;  // the words before "-s"
    uint32_t Address;
    std::string Problem;                  // a part of the answer; empty when the place is allowed
    std::vector<std::string> After = {};  // the words after it
  } cases[] = {
      {{"-e", "--all"}, 0x08003FFC, ""},
      {{"-e", "--all"}, 0x08003FFE, "outside the device's flash"},
      {{"-e", "--all"}, 0x07FFFFFE, "outside the device's flash"},
      {{"-e", "--sec", "2", "3", "5"}, 0x08001800, ""},
      {{"-e", "--sec", "2", "3", "5"}, 0x08002000, "page 4, which this run neither erases"},
      {{"-e", "--sec", "1", "3"}, 0x080017FE, "page 2, which"},  // straddles pages 2 and 3
      {{"-e", "--sec", "-1"}, 0x08000000, ""},
      {{"-d", "--fn", image}, 0x08000F00, ""},  // page 1: the download wrote into it
      {{"-d", "--fn", image}, 0x08000000, "page 0"},
      {{"-d", "--fn", image}, 0x080008FE, "overlaps the data the download writes at 0x080008FE"},
      {{"-e", "--all", "-i", "T"}, 0x08000000, "page 0"},  // a later -i starts anew
      {{}, 0x08000000, "page 0"},
      // What comes after the stamp must leave it alone.
      {{"-e", "--all"},
       0x08000800,
       "written over by the download after -s at 0x08000800",
       {"-d", "--fn", image}},
      {{"-e", "--all"}, 0x08000F00, "", {"-d", "--fn", image}},
      {{"-e", "--all"},
       0x08000000,
       "page 0, which this run erases after -s",
       {"-e", "--sec", "2", "3", "0"}},
      {{"-e", "--all"}, 0x08000000, "erases after -s", {"-p", "--drp"}},
      {{"-e", "--all"}, 0x08000000, "", {"-e", "--sec", "1", "1"}},
      {{"-e", "--all"}, 0x08000000, "", {"-i", "T", "-e", "--all"}},  // another map's pages
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"load"};
    words.insert(words.end(), c.Before.begin(), c.Before.end());
    words.insert(words.end(), {"-s", "--a", "0", "--val", "1"});
    words.insert(words.end(), c.After.begin(), c.After.end());
    // The plan, with the downloads' files read as the check reads them.
    engine::Plan plan = engine::Parse(words);
    ASSERT_FALSE(plan.Fault) << plan.Fault->Message;
    std::size_t stamp = 0;
    for (std::size_t n = 0; n < plan.Steps.size(); ++n) {
      if (std::holds_alternative<engine::StampStep>(plan.Steps[n].Action)) stamp = n;
      if (auto* download = std::get_if<engine::DownloadStep>(&plan.Steps[n].Action)) {
        std::unique_ptr<CMyImage> read;
        ASSERT_FALSE(engine::ReadDownloadFile(*download, read));
        download->Contents = std::move(read);
      }
      // The page numbers as the check resolves them.
      if (auto* erase = std::get_if<engine::EraseStep>(&plan.Steps[n].Action)) {
        for (const std::string& word : erase->PageWords) {
          erase->Pages.push_back(static_cast<uint32_t>(std::stoul(word)));
        }
      }
    }
    const std::string problem = engine::StampPlaceProblem(plan, stamp, map, c.Address, 4);
    SCOPED_TRACE(words[1 < words.size() ? 1 : 0] + std::to_string(c.Address) +
                 (c.After.empty() ? "" : " then " + c.After[0]));
    if (c.Problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
    }
  }
}

class StampTest : public EngineTest {
 protected:
  // The override replaces the base fixture's SetUp, so that one has to be called explicitly. The
  // map "T" is then there for each test of this fixture.
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(8));
  }
};

TEST_F(StampTest, WritesTheNumberAndRecordsIt) {
  sim::DeviceConfig config;
  config.UniqueId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  MakeDevice(config);
  state_.Record.Wanted = true;
  const std::string image = dir_.File("app.hex");
  WriteImage(image, {{0x08000000, Pattern(0x100, 1)}});
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--all", "-d", "--fn", image, "-s", "--a", "08003000",
                                 "--val", "4242", "--fmt", "ascii:6"})),
            0)
      << state_.LastErrorText() << "\n"
      << state_.LastError.Cause;
  const std::vector<uint8_t> expected = {'0', '0', '4', '2', '4', '2'};
  EXPECT_EQ(Flash(0x08003000, 6), expected);
  const RunRecord& record = state_.Record;
  ASSERT_TRUE(record.Stamp.has_value());
  EXPECT_TRUE(record.Stamp->Written);
  EXPECT_EQ(record.Stamp->Bytes, "303034323432");
  EXPECT_EQ(record.UniqueId.value_or(""), "0102030405060708090A0B0C");
  EXPECT_EQ(record.ProductId.value_or(0), 0x414u);
  ASSERT_TRUE(record.Image.has_value());
  EXPECT_EQ(record.Image->Sha256, Sha256OfFile(image).value_or("?"));
  EXPECT_EQ(record.Image->Size, 0x100u) << "the image's data bytes, not the HEX file's";
  EXPECT_EQ(host_.Only("status").back(), "Stamping...");
}

// A postgresql:// counter that cannot be used fails the run before anything is sent: one with a
// password in it (3, everywhere), one whose server is not there (9) or, on a system without the
// PostgreSQL client library, any (9, naming the library); never another ledger in its place.
TEST_F(StampTest, ADatabaseLedgerThatCannotBeUsedFailsTheRunBeforeAnythingIsSent) {
  MakeDevice(sim::DeviceConfig{});
  const std::string image = dir_.File("app.hex");
  WriteImage(image, {{0x08000000, Pattern(0x80, 1)}});
  const bool client = !engine::pg::Client::Missing();
  const struct {
    const char* Url;
    ExitClass Class;
    const char* Cause;
  } cases[] = {
      {"postgresql://line:secret@127.0.0.1:1/flash", ExitClass::Usage, "PGPASSWORD"},
      {"postgresql://line@127.0.0.1:1/flash?connect_timeout=1", ExitClass::FileProblem,
       client ? "127.0.0.1" : "the PostgreSQL client library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    state_.Record = RunRecord{};
    EXPECT_EQ(Run(Join(Connect(), {"-e", "--all", "-d", "--fn", image, "-s", "--a", "08003000",
                                   "--counter", c.Url})),
              1);
    EXPECT_EQ(state_.LastError.Class, c.Class);
    EXPECT_NE(state_.LastError.Cause.find(c.Cause), std::string::npos) << state_.LastError.Cause;
    EXPECT_EQ(Flash(0x08000000, 0x80), std::vector<uint8_t>(0x80, 0xFF)) << "nothing was sent";
    EXPECT_FALSE(state_.Record.Stamp.has_value());
  }
}

// The stores of a counter: the file, and (where the tests have a PostgreSQL server of their own) a
// database's counter, a fresh one for each use.
enum class Store { File, Database };

class StampStoreTest : public StampTest, public ::testing::WithParamInterface<Store> {
 protected:
  // A counter whose next number is `first`, with nothing handed out yet.
  std::string NewCounter(uint64_t first) {
    if (GetParam() == Store::File) {
      const std::string counter = dir_.File("counter.txt");
      WriteText(counter, std::to_string(first) + "\n");
      std::filesystem::remove(counter + ".ledger");
      return counter;
    }
#ifdef VARNEL_PG_BINDIR
    if (!server_) {
      server_ = std::make_unique<PgServer>();
      EXPECT_TRUE(server_->Ok() && server_->CreateDatabase("stamps"))
          << "the test's PostgreSQL server did not start";
    }
    const std::string url =
        server_->Url("stamps") + "?options=-c%20varnel.counter%3Dc" + std::to_string(++counters_);
    engine::pg::Address address;
    EXPECT_FALSE(engine::pg::ReadAddress(url, address));
    engine::Failure failure;
    const std::unique_ptr<engine::pg::Ledger> ledger = engine::pg::Ledger::Open(address, failure);
    std::string error;
    EXPECT_TRUE(ledger && ledger->Create(first, 30, error)) << failure.Cause << error;
    return url;
#else
    return "";
#endif
  }
  // The numbers the counter will not hand out again (all but the free ones), and the board each
  // spent one is on.
  static std::map<uint64_t, std::string> Held(const std::string& counter) {
    std::vector<engine::NumberEntry> entries;
    EXPECT_FALSE(engine::OpenLedger(counter)->List(entries));
    std::map<uint64_t, std::string> held;
    for (const engine::NumberEntry& entry : entries) {
      if (entry.State == engine::NumberState::Free) continue;
      held[entry.Number] = entry.State == engine::NumberState::Spent
                               ? entry.UniqueId.value_or("?")
                               : engine::NumberStateName(entry.State);
    }
    return held;
  }

#ifdef VARNEL_PG_BINDIR
  std::unique_ptr<PgServer> server_;
  int counters_ = 0;
#endif
};

// A number goes back to the counter only when it never reached the device: a run that fails
// before the stamp's WRITE MEMORY gives it back; from that command on it is spent, listed in the
// ledger, and the next board gets the next number. The same for either store.
TEST_P(StampStoreTest, ANumberGoesBackOnlyWhenItNeverReachedTheDevice) {
  const std::string kUniqueId = "5641524E454C000000000002";
  const std::string kFaulty = "0102030405060708090A0B0C";
  const std::string image = dir_.File("app.hex");
  WriteImage(image, {{0x08000000, Pattern(0x80, 1)}});  // one WRITE MEMORY, the stamp the second
  struct Case {
    const char* Name;
    const char* Fault;
    ExitClass Class;
    const char* Counter;  // the counter file after the run
    bool Spent;           // whether 7 is spent on the faulty board
  } cases[] = {
      {"download refused", "nack:31:1:3", ExitClass::WriteFailed, "8\n7\n", false},
      {"stamp command refused", "nack:31:2:1", ExitClass::WriteFailed, "8\n", true},
      {"stamp data refused", "nack:31:2:3", ExitClass::WriteFailed, "8\n", true},
      // READ MEMORY 1 is the unique ID's, for the ledger.
      {"stamp read-back refused", "nack:11:2:1", ExitClass::WriteFailed, "8\n", true},
      {"go refused after the stamp", "nack:21:1:2", ExitClass::Failure, "8\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string counter = NewCounter(7);
    sim::DeviceConfig config;
    config.UniqueId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    sim::Fault fault;
    std::string error;
    ASSERT_TRUE(sim::ParseFault(c.Fault, fault, error));
    config.Faults.push_back(fault);
    MakeDevice(config);
    const auto words = Join(Connect(), {"-e", "--all", "-d", "--fn", image, "-s", "--a", "08001000",
                                        "--counter", counter, "-r", "--a", "08000000"});
    ASSERT_EQ(Run(words), 1);
    EXPECT_EQ(state_.LastError.Class, c.Class);
    if (GetParam() == Store::File) {
      EXPECT_EQ(ReadText(counter), c.Counter);
    }
    std::map<uint64_t, std::string> held;
    if (c.Spent) held[7] = kFaulty;
    EXPECT_EQ(Held(counter), held);
    ASSERT_TRUE(state_.Record.Stamp.has_value());
    EXPECT_EQ(state_.Record.Stamp->State, c.Spent ? "spent" : "given-back");

    // The next board: the number given back, else the next new one.
    sim::DeviceConfig good;
    good.UniqueId = {0x56, 0x41, 0x52, 0x4E, 0x45, 0x4C, 0, 0, 0, 0, 0, 2};
    MakeDevice(good);
    ASSERT_EQ(Run(words), 0) << state_.LastErrorText() << "\n" << state_.LastError.Cause;
    const uint8_t expected = c.Spent ? 8 : 7;
    EXPECT_EQ(Flash(0x08001000, 4), (std::vector<uint8_t>{expected, 0, 0, 0}));
    // Each entry names the board by its unique ID, read for the ledger without a record.
    held[expected] = kUniqueId;
    EXPECT_EQ(Held(counter), held);
    if (GetParam() == Store::File) {
      EXPECT_EQ(ReadText(counter), c.Spent ? "9\n" : "8\n");
    }
  }
}

#ifdef VARNEL_PG_BINDIR
INSTANTIATE_TEST_SUITE_P(Stores, StampStoreTest, ::testing::Values(Store::File, Store::Database),
                         [](const ::testing::TestParamInfo<Store>& store) {
                           return store.param == Store::File ? "File" : "Database";
                         });
#else
INSTANTIATE_TEST_SUITE_P(Stores, StampStoreTest, ::testing::Values(Store::File),
                         [](const ::testing::TestParamInfo<Store>&) { return "File"; });
#endif

// The record keeps what the run did: the bytes an upload read, the protection changes in order.
TEST_F(StampTest, TheRecordKeepsUploadsAndProtectionChanges) {
  struct Case {
    std::vector<std::string> Words;  // after Connect()
    std::vector<std::string> Protection;
    bool Upload;
  } cases[] = {
      {{"-u", "--fn", dir_.File("out.bin")}, {}, true},
      {{"-p", "--dwp"}, {"write-unprotect"}, false},
      {{"-p", "--ewp", "2", "1", "3"}, {"write-protect 1,3"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Words[0] + " " + c.Words[1]);
    MakeDevice(sim::DeviceConfig{});
    host_.PieceBytes = 0;
    ASSERT_EQ(Run(Join(Connect(), c.Words)), 0) << state_.LastErrorText();
    EXPECT_EQ(state_.Record.Protection, c.Protection);
    uint64_t flash = 0;
    for (const MapPage& page : state_.Maps.CurrentDeviceMap->Pages) flash += page.Size;
    EXPECT_EQ(host_.PieceBytes, c.Upload ? flash : 0u);
  }
}

// "--expect-sha256" (LoaderState::ExpectedImageSha256): a file of "-d" with another digest, or a
// run without "-d", is refused before a byte is sent.
TEST_F(StampTest, AnImageOtherThanTheExpectedOneIsRefused) {
  const std::string image = dir_.File("app.hex");
  WriteImage(image, {{0x08000000, Pattern(0x80, 1)}});
  const std::string digest = Sha256OfFile(image).value_or("");
  ASSERT_EQ(digest.size(), 64u);
  std::string other = digest;
  other[0] = other[0] == '0' ? '1' : '0';
  struct Case {
    std::string Expected;
    std::vector<std::string> Words;
    std::string Message;  // empty: the run goes through
  } cases[] = {
      {digest, {"-e", "--all", "-d", "--fn", image}, ""},
      {other,
       {"-e", "--all", "-d", "--fn", image},
       "The file " + image + " is not the expected image."},
      {digest, {"-e", "--all"}, "Bad parameter [--expect-sha256]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    MakeDevice(sim::DeviceConfig{});
    state_.ExpectedImageSha256 = c.Expected;
    const int result = Run(Join(Connect(), c.Words));
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    if (c.Message.empty()) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(device_->ReceivedBytes(), 0u) << "bytes were sent";
    }
  }
  state_.ExpectedImageSha256.clear();
}

TEST_F(StampTest, RefusalsBeforeTheDeviceIsTouched) {
  const std::string counter = dir_.File("counter.txt");
  WriteText(counter, "not a number\n");
  const std::string full = dir_.File("full.txt");
  WriteText(full, "4294967296\n");
  // Counters that would hand out a number twice, or have none left.
  const std::string twice = dir_.File("twice.txt");
  WriteText(twice, "1000\n5\n5\n");
  const std::string ahead = dir_.File("ahead.txt");
  WriteText(ahead, "1000\n1005\n");
  const std::string spent = dir_.File("spent.txt");
  WriteText(spent, "1000\n");
  WriteText(spent + ".ledger", "1000 - 2026-12-15T16:20:00.123Z\n");
  const std::string exhausted = dir_.File("exhausted.txt");
  WriteText(exhausted, "18446744073709551615\n");
  std::filesystem::create_directory(dir_.File("folder"));
  const std::string huge = dir_.File("huge.txt");
  WriteText(huge, std::string(platform::kLargestLockedFile + 1, '\n'));
  struct Case {
    std::vector<std::string> Stamp;
    std::string Message;
    std::string Cause;  // a part of it
  } cases[] = {
      {{"-s", "--a", "08000000", "--counter", counter},
       "The counter file " + counter + " holds no serial number.",
       ""},
      {{"-s", "--a", "08000000", "--counter", dir_.File("none.txt")},
       "The counter file " + dir_.File("none.txt") + " cannot be read or written.",
       "none.txt"},
      {{"-s", "--a", "08000000", "--counter", full}, "Bad parameter [4294967296].", "does not fit"},
      {{"-s", "--a", "08000000", "--counter", twice},
       "The counter file " + twice + " lists 5 twice.",
       ""},
      {{"-s", "--a", "08000000", "--counter", ahead},
       "The counter file " + ahead + " lists 1005 twice.",
       ""},
      {{"-s", "--a", "08000000", "--counter", spent},
       "The counter file " + spent + " lists 1000, which its ledger names as spent.",
       "ledger"},
      {{"-s", "--a", "08000000", "--counter", exhausted},
       "The counter file " + exhausted + " is exhausted.",
       ""},
      {{"-s", "--a", "08000000", "--counter", dir_.File("folder")},
       "The counter file " + dir_.File("folder") + " cannot be read or written.",
       "not a regular file"},
      {{"-s", "--a", "08000000", "--counter", huge},
       "The counter file " + huge + " cannot be read or written.",
       "larger than 1048576 bytes"},
      {{"-s", "--a", "08004000", "--val", "1"}, "Bad parameter [08004000].", "outside"},
      {{"-s", "--a", "0800G000", "--val", "1"}, "Bad parameter [0800G000].", ""},
      {{"-s", "--a", "08000000", "--val", "1", "--fmt", "u64"}, "Bad parameter [u64].", ""},
      {{"-s", "--a", "08000000", "--val", "1", "--counter", counter},
       "Bad parameter [-s].",
       "either --val N or --counter FILE"},
      {{"-s", "--a", "08000000", "--val", "1", "-s", "--a", "08000010", "--val", "2"},
       "Bad parameter [-s].",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    MakeDevice(sim::DeviceConfig{});
    ASSERT_EQ(Run(Join(Join(Connect(), {"-e", "--all"}), c.Stamp)), 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_NE(state_.LastError.Cause.find(c.Cause), std::string::npos) << state_.LastError.Cause;
    EXPECT_EQ(device_->ReceivedBytes(), 0u) << "bytes were sent";
  }
  EXPECT_EQ(ReadText(counter), "not a number\n");
  EXPECT_EQ(ReadText(full), "4294967296\n");
  EXPECT_EQ(ReadText(twice), "1000\n5\n5\n");
  EXPECT_EQ(ReadText(spent), "1000\n");
}

TEST(RunRecord, OneLineOfJsonWithEveryField) {
  RunRecord record;
  record.StartTime = "2026-12-15T16:20:00.000Z";
  record.Words = {"-c", "--pn", "/dev/pts/3", "-d", "--fn", "caf\xE9.hex"};  // not UTF-8
  record.PortPath = "/dev/pts/3";
  record.ProductId = 0x414;
  record.UniqueId = "0102030405060708090A0B0C";
  record.BootloaderVersion = 0x22;
  record.AckVariant = 0x79;
  record.Map = "STM32_High-density_512K";
  record.Image = ImageRecord{"app.hex", 123, "ab"};
  record.Phases = {{"connect", 0.5, 0}, {"download", 1.25, 4096}};
  StampRecord stamp;
  stamp.Address = 0x0807F800;
  stamp.Value = 1007;
  stamp.Format = "u32le";
  stamp.Bytes = "EF030000";
  stamp.CounterFile = "serial.txt";
  stamp.Written = true;
  stamp.State = "spent";
  record.Stamp = stamp;
  record.Protection = {"write-unprotect", "read-protect"};
  record.Tags = {{"line", "3"}, {"order", "A-17"}};
  record.HostName = "bench-2";
  record.EndTime = "2026-12-15T16:20:09.500Z";
  record.Result = {"Some pages may be write protected.", "", ExitClass::WriteFailed};
  const std::string line = RunRecordJson(record, "1.2.3");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(line);
  EXPECT_EQ(j["schema"], kRunRecordSchema);
  EXPECT_EQ(j["program_version"], "1.2.3");
  EXPECT_EQ(j["words"][5], "caf\xEF\xBF\xBD.hex");  // the odd byte replaced
  EXPECT_EQ(j["port"]["path"], "/dev/pts/3");
  EXPECT_TRUE(j["port"]["number"].is_null());
  EXPECT_EQ(j["product_id"], "0x414");
  EXPECT_EQ(j["unique_id"], "0102030405060708090A0B0C");
  EXPECT_EQ(j["bootloader_version"], "2.2");
  EXPECT_EQ(j["ack_variant"], "0x79");
  EXPECT_EQ(j["image"]["size"], 123);
  EXPECT_EQ(j["phases"][1]["bytes"], 4096);
  EXPECT_EQ(j["stamp"]["address"], "0x0807F800");
  EXPECT_EQ(j["stamp"]["value"], 1007);
  EXPECT_EQ(j["stamp"]["state"], "spent");
  EXPECT_EQ(j["protection"], nlohmann::json({"write-unprotect", "read-protect"}));
  EXPECT_EQ(j["tags"], nlohmann::json({{"line", "3"}, {"order", "A-17"}}));
  EXPECT_EQ(j["host"], "bench-2");
  EXPECT_EQ(j["end_time"], "2026-12-15T16:20:09.500Z");
  EXPECT_EQ(j["result"], "write-verify");
  EXPECT_EQ(j["exit_status"], 8);
  EXPECT_TRUE(j["cause"].is_null());
}

// The whole text must match: exactly three digits of milliseconds and a closing Z, as in the
// sample times of the record test.
TEST(RunRecord, TimeIsUtcIso8601) {
  EXPECT_TRUE(
      std::regex_match(UtcNowIso8601(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

}  // namespace
}  // namespace varnel::test
