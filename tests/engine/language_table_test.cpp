// The table drives the parser: a case for each way a row takes its value (none, one, a pair, a
// page list, keys), each with its refusal; the commands that need their option words; and the
// consistency of every row of the table.
#include <gtest/gtest.h>

#include <optional>

#include "engine/identify_device.h"
#include "engine/messages.h"
#include "engine/plan.h"
#include "engine/run.h"
#include "engine/word_setters.h"
#include "tests/support/temp_dir.h"

namespace varnel::engine {
namespace {

Plan ParseWords(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "varnel-loader");
  return Parse(rest);
}

template <typename T>
const T* FirstStep(const Plan& plan) {
  for (const Step& step : plan.Steps) {
    if (const auto* action = std::get_if<T>(&step.Action)) return action;
  }
  return nullptr;
}

std::string Bad(const std::string& word) {
  return Format(msg::kBadParameter, word);
}

struct RefusalCase {
  const char* Kind;
  std::vector<std::string> Words;
  std::string Message;
};

TEST(LanguageTable, EachKindOfValueRefusesWhatItCannotTake) {
  const std::vector<RefusalCase> cases = {
      {"none: the next word is not its value", {"-d", "--v", "5", "-v"}, Bad("5")},
      {"none: a word of another command", {"-Rts", "--Hi", "--pn", "-v"}, Bad("--pn")},
      {"one: not a baud rate", {"-c", "--br", "12x", "-v"}, Bad("12x")},
      {"one: not a port", {"-c", "--pn", "0", "-v"}, Bad("0")},
      {"pair: no file to save to",
       {"-o", "--get", "--x", "y", "-v"},
       Format(msg::kCannotWriteFile, "")},
      {"pages: the count runs past the end", {"-e", "--sec", "3", "1", "2"}, Bad("3")},
      {"pages: no count", {"-e", "--sec", "-d", "--fn", "a.hex"}, Bad("-d")},
      {"pages: a sector beyond a byte", {"-p", "--ewp", "1", "256", "-v"}, Bad("256")},
      {"pages: more sectors than a byte counts", {"-p", "--ewp", "256", "-v"}, Bad("256")},
      {"keys: a value that is no byte",
       {"-o", "--set", "--vals", "--RDP", "ZZ", "junk"},
       Bad("ZZ")},
      {"keys: a word that is no key", {"-o", "--set", "--vals", "--RDP", "AA", "BB"}, Bad("BB")},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    const Plan plan = ParseWords(c.Words);
    ASSERT_TRUE(plan.Fault.has_value());
    EXPECT_EQ(plan.Fault->Message, c.Message);
    EXPECT_EQ(plan.Fault->Class, ExitClass::Usage);
  }
}

TEST(LanguageTable, EachKindOfValueReachesItsStep) {
  // none
  Plan plan = ParseWords({"-d", "--fn", "a.bin", "--v", "--o", "--a", "08001000", "-v"});
  ASSERT_FALSE(plan.Fault);
  const auto* download = FirstStep<DownloadStep>(plan);
  ASSERT_NE(download, nullptr);
  EXPECT_TRUE(download->Verify);
  EXPECT_TRUE(download->SkipBlankBlocks);
  // one
  EXPECT_EQ(download->File, "a.bin");
  EXPECT_EQ(download->Extension, ".BIN");
  EXPECT_EQ(download->Address, 0x08001000u);
  plan = ParseWords({"-c", "--br", "115200", "--pn", "/dev/ttyX", "--to", "700", "-v"});
  const auto* connect = FirstStep<ConnectStep>(plan);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->Options.BaudRate, 115200);
  EXPECT_EQ(connect->Options.PortPath, "/dev/ttyX");
  EXPECT_EQ(connect->Options.TimeoutMs, 700);
  // pair
  plan = ParseWords({"-o", "--get", "--fn", "opt.hex", "--set", "--fn", "new.hex", "-v"});
  ASSERT_FALSE(plan.Fault);
  ASSERT_NE(FirstStep<OptionGetStep>(plan), nullptr);
  EXPECT_EQ(FirstStep<OptionGetStep>(plan)->File, "opt.hex");
  ASSERT_NE(FirstStep<OptionFileStep>(plan), nullptr);
  EXPECT_EQ(FirstStep<OptionFileStep>(plan)->File, "new.hex");
  // pages, and the mass-erase code
  plan = ParseWords(
      {"-e", "--sec", "2", "0", "7", "-e", "--sec", "-1", "-p", "--ewp", "2", "3", "4", "-v"});
  ASSERT_FALSE(plan.Fault);
  std::vector<EraseStep> erases;
  for (const Step& step : plan.Steps) {
    if (const auto* e = std::get_if<EraseStep>(&step.Action)) erases.push_back(*e);
  }
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[0].What, EraseStep::Kind::Pages);
  EXPECT_EQ(erases[0].PageWords, (std::vector<std::string>{"0", "7"}));
  EXPECT_EQ(erases[1].What, EraseStep::Kind::Mass);
  ASSERT_NE(FirstStep<ProtectStep>(plan), nullptr);
  EXPECT_EQ(FirstStep<ProtectStep>(plan)->Sectors, (std::vector<uint8_t>{3, 4}));
  // keys: a key without a value and a word that is no key are passed over
  plan = ParseWords({"-o", "--set", "--vals", "--Data0", "5A", "--User", "--WRP1", "0x7F", "-v"});
  ASSERT_FALSE(plan.Fault);
  const auto* values = FirstStep<OptionValuesStep>(plan);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->Values, (std::vector<std::pair<int, uint8_t>>{{2, 0x5A}, {5, 0x7F}}));
  EXPECT_EQ(values->Given, (1u << 2) | (1u << 5));
}

// "-s" reads every option with its value: a word of another command, an option without its
// value or with a command word in its place is named once all its words are read.
TEST(LanguageTable, TheSerialNumberTakesEachOptionWithItsValue) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-s", "--a", "0807F800", "--lcs", "7"}, "--lcs"},
      {{"-s", "--val", "1", "--a"}, "--a"},
      {{"-s", "--a", "-d", "--fn", "x.hex"}, "--a"},
      {{"-s", "--a", "8000G", "--val", "1"}, "8000G"},
      {{"-s", "--fmt", "u16", "--a", "-v"}, "u16"},
  };
  for (const auto& [words, named] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const Plan plan = ParseWords(words);
    ASSERT_TRUE(plan.Fault.has_value());
    EXPECT_EQ(plan.Fault->Message, Bad(named));
    EXPECT_EQ(FirstStep<StampStep>(plan), nullptr);
  }
  const Plan plan = ParseWords({"-s", "--val", "12", "--a", "0x0807F800", "--fmt", "ascii:6"});
  ASSERT_FALSE(plan.Fault);
  const auto* stamp = FirstStep<StampStep>(plan);
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->Address, 0x0807F800u);
  EXPECT_EQ(stamp->Value, 12u);
  EXPECT_EQ(stamp->Format, "ascii:6");
  EXPECT_EQ(plan.Words[stamp->AddressWordIndex], "0x0807F800");  // the word a refusal names
}

// A command word that needs its option words is refused when it ends the words; the others end
// the run there as before.
TEST(LanguageTable, ACommandWithoutItsOptionWordsAtTheEndIsRefused) {
  for (const char* word : {"-i", "-e", "-u", "-d", "-Cmp", "-o", "-p", "-s"}) {
    SCOPED_TRACE(word);
    const Plan plan = ParseWords({"-e", "--all", word});
    ASSERT_TRUE(plan.Fault.has_value());
    EXPECT_EQ(plan.Fault->Message, Bad(word));
    EXPECT_EQ(plan.Fault->Class, ExitClass::Usage);
    EXPECT_NE(plan.Fault->Cause.find(word), std::string::npos) << plan.Fault->Cause;
  }
  for (const char* word : {"-c", "-Rts", "-Dtr", "-r", "-v"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(ParseWords({"-e", "--all", word}).Fault.has_value());
  }
  EXPECT_EQ(ParseWords({"-?"}).Fault->Message, Bad("-?"));
}

TEST(LanguageTable, EveryRowTakesItsValueAsItsKindSays) {
  for (const WordRow& row : LanguageTable()) {
    EXPECT_EQ(RowProblem(row), "") << row.Command << " " << row.Word;
  }
}

TEST(LanguageTable, ARowWhoseKindAndSetterDisagreeIsFound) {
  WordRow trim;
  trim.Word = "--trim";
  trim.Command = "-u";
  trim.Kind = ValueKind::None;
  trim.Set = SetOne(setters::UploadFile);  // takes a value its kind says it does not have
  EXPECT_NE(RowProblem(trim), "");
  trim.Set = SetPages(setters::ErasePages);
  EXPECT_NE(RowProblem(trim), "");
  trim.Set = {};  // a word that stands alone and does nothing
  EXPECT_NE(RowProblem(trim), "");
  trim.Set = SetNothing(setters::DownloadVerify);
  EXPECT_EQ(RowProblem(trim), "");

  WordRow sec = *OwnRow("-e", "--sec");
  sec.Pages = {};
  EXPECT_NE(RowProblem(sec), "");  // a page list without a bound
  WordRow baud = *ConnectionRow("--br");
  baud.Connection = nullptr;
  EXPECT_NE(RowProblem(baud), "");  // a value of -c that sets nothing
  WordRow command = *CommandRow("-d");
  command.Rules = nullptr;
  EXPECT_NE(RowProblem(command), "");
}

}  // namespace
}  // namespace varnel::engine

namespace varnel::engine {
namespace {

// Front ends hand over plans: the port is set into every "-c" through "--pn"'s own setter, and
// "--identify" asks with the first "-c" and its reset sequence only.
TEST(PlansForFrontEnds, ThePortGoesIntoEveryConnectionThroughItsSetter) {
  Plan plan = ParseWords({"-c", "--br", "9600", "-i", "X", "-c", "--to", "100", "-v"});
  ASSERT_FALSE(plan.Fault);
  ASSERT_TRUE(SetPort(plan, "rfc2217://127.0.0.1:4000"));
  std::vector<ConnectionOptions> connections;
  for (const Step& step : plan.Steps) {
    if (const auto* c = std::get_if<ConnectStep>(&step.Action)) connections.push_back(c->Options);
  }
  ASSERT_EQ(connections.size(), 2u);
  for (const ConnectionOptions& options : connections) {
    EXPECT_EQ(options.PortPath, "rfc2217://127.0.0.1:4000");
    EXPECT_EQ(options.BaudRate, 9600);
  }
  EXPECT_EQ(connections[1].TimeoutMs, 100);
  for (const char* bad : {"rfc2217://127.0.0.1", "0", "256", "socket://:1"}) {
    SCOPED_TRACE(bad);
    Plan copy = plan;
    EXPECT_FALSE(SetPort(copy, bad));
    EXPECT_EQ(std::get<ConnectStep>(copy.Steps.front().Action).Options.PortPath,
              "rfc2217://127.0.0.1:4000");
  }
}

TEST(PlansForFrontEnds, TheSurveyAsksWithTheFirstConnectionAndItsResetOnly) {
  const Plan plan = ParseWords(
      {"-c", "--reset", "dialog", "--to", "700", "-Rts", "--Hi", "-i", "X", "-e", "--all", "-v"});
  ASSERT_FALSE(plan.Fault);
  DeviceIdentity identity;
  const Plan survey = SurveyPlan(plan, identity);
  std::vector<std::size_t> kinds;
  for (const Step& step : survey.Steps) kinds.push_back(step.Action.index());
  const std::size_t connect = StepAction(ConnectStep{}).index();
  const std::size_t line = StepAction(LineStep{}).index();
  const std::size_t ask = StepAction(SurveyStep{}).index();
  EXPECT_EQ(kinds,
            (std::vector<std::size_t>{connect, line, line, line, line, ask, line, line, line}));
  EXPECT_EQ(survey.RestartSteps, 3u);
  EXPECT_EQ(std::get<SurveyStep>(survey.Steps[5].Action).TimeoutMs, 700);
  // No words at all: the port with every default, then the survey.
  const Plan bare = SurveyPlan(ParseWords({}), identity);
  ASSERT_EQ(bare.Steps.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ConnectStep>(bare.Steps[0].Action));
  EXPECT_TRUE(std::holds_alternative<SurveyStep>(bare.Steps[1].Action));
}

}  // namespace
}  // namespace varnel::engine

namespace varnel::engine {
namespace {

DeviceMap EightPages() {
  DeviceMap map;
  for (uint32_t i = 0; i < 8; ++i) {
    MapPage page;
    page.Index = i;
    page.Address = 0x08000000 + i * 0x800;
    page.Size = 0x800;
    map.Pages.push_back(page);
  }
  map.PageCount = 8;
  return map;
}

// Check hands over a resolved plan: what a step takes from its words is converted once.
TEST(ResolvedPlan, CheckConvertsPagesAndRangesOnceIntoTheSteps) {
  const test::TempDir dir;
  const std::string file = (dir.Path() / "part.hex").string();
  Plan plan = ParseWords(
      {"-e", "--sec", "2", "007", "3", "-u", "--fn", file, "--a", "0x08000100", "--len", "0x300"});
  const DeviceMap map = EightPages();
  ASSERT_EQ(Check(plan, "varnel-loader", &map), std::nullopt);
  const auto* erase = FirstStep<EraseStep>(plan);
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase->Pages, (std::vector<uint32_t>{7, 3}));
  EXPECT_EQ(erase->PageWords, (std::vector<std::string>{"007", "3"}));  // named when refused
  const auto* upload = FirstStep<UploadStep>(plan);
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->Address, 0x08000100u);
  EXPECT_EQ(upload->Length, 0x300u);

  Plan outside = ParseWords({"-e", "--sec", "1", "8"});
  const std::optional<Failure> refused = Check(outside, "varnel-loader", &map);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Message, Bad("8"));
}

}  // namespace
}  // namespace varnel::engine
