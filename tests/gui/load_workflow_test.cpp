// The Load workflow without a toolkit: checks, the 30 words, the result boxes, the order of what
// the dialog shows, and one run at a time.
#include "app/load_workflow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace varnel {
namespace {

// Records what the workflow does to the dialog, in order.
class FakeView : public LoadView {
 public:
  // The defaults pass both input checks, and they are words 3 and 22 of kExpectedWords, so a new
  // value here needs the same change there.
  std::string Port = "3";
  std::string File = "C:\\fw\\app.hex";
  // Calls of different kinds share one list, so a test can compare their order. A runner may add
  // its own entry, such as "run", to mark where the run falls between them.
  std::vector<std::string> Log;
  // Log only notes that a box was shown; its title, text and icon are kept here, in the same
  // order.
  std::vector<MessageBoxRequest> Boxes;

  std::string SelectedPortText() override { return Port; }
  std::string FileNameText() override { return File; }
  void SetWaitCursor(bool wait) override { Log.push_back(wait ? "cursor wait" : "cursor arrow"); }
  void ShowStatusText(const std::string& text) override { Log.push_back("status " + text); }
  void HideRunControls() override { Log.push_back("hide"); }
  void ShowMessage(const MessageBoxRequest& request) override {
    Log.push_back("box");
    Boxes.push_back(request);
  }
};

// The runners in these tests are lambdas that call none of its methods, so empty bodies are
// enough. Only its identity matters, where a test checks that the runner gets the same host.
class NullHost : public LoaderHost {
 public:
  void SetStatusText(const std::string&) override {}
  void SetPercentText(const std::string&) override {}
  void ShowPercentText() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void ShowProgressBar() override {}
  void PumpOneEvent() override {}
  void ShowMessageBox(const std::string&) override {}
  std::string ExecutablePath() override { return "/opt/varnel/VarnelFlashLoader"; }
  std::string Argv0() override { return "VarnelFlashLoader"; }
};

// Order and repeats both count, since the vectors are compared element by element: -Rts stands
// here five times with differing levels. Counting from 0, word 0 is the program, word 3 the port
// and word 22 the file; the line switching in words 8 to 15 comes before the chip, that in words
// 24 to 29 after the file.
const std::vector<std::string> kExpectedWords = {"load",
                                                 "-c",
                                                 "--pn",
                                                 "3",
                                                 "--br",
                                                 "115200",
                                                 "--co",
                                                 "ON",
                                                 "-Rts",
                                                 "--Hi",
                                                 "-Rts",
                                                 "--Lo",
                                                 "-Dtr",
                                                 "--Hi",
                                                 "-Rts",
                                                 "--Hi",
                                                 "-i",
                                                 "STM32_High-density_512K",
                                                 "-e",
                                                 "--all",
                                                 "-d",
                                                 "--fn",
                                                 "C:\\fw\\app.hex",
                                                 "--v",
                                                 "-Rts",
                                                 "--Lo",
                                                 "-Dtr",
                                                 "--Lo",
                                                 "-Rts",
                                                 "--Hi"};

TEST(LoadCommand, IsTheThirtyWordsWithPortAndFile) {
  const std::vector<std::string> words = BuildLoadCommand("3", "C:\\fw\\app.hex");
  // The next check compares with a list of 30, so both can pass only while kLoadWordCount is 30.
  ASSERT_EQ(words.size(), kLoadWordCount);
  EXPECT_EQ(words, kExpectedWords);
}

// An empty port still takes its place as word 3, otherwise the file would slide from 22 to 21. A
// path with a space stays one word without quotes, and the case of its ending is kept.
TEST(LoadCommand, PassesTextsUnchanged) {
  const std::vector<std::string> words = BuildLoadCommand("", "my dir/a b.HEX");
  // ASSERT stops the test here, because indexing a shorter vector below would be undefined
  // behaviour.
  ASSERT_EQ(words.size(), 30u);
  EXPECT_EQ(words[3], "");
  EXPECT_EQ(words[22], "my dir/a b.HEX");
}

// The match is case-sensitive and not tied to the start: "COM1COM2" loses both and gives "12",
// "xCOMy" gives "xy", while "com3" and the partial "CO" stay as they are.
TEST(RemoveCom, RemovesEveryExactOccurrence) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {{"COM3", "3"},      {"COM10", "10"}, {"CNCA0", "CNCA0"}, {"com3", "com3"},
               {"COM1COM2", "12"}, {"xCOMy", "xy"}, {"", ""},           {"CO", "CO"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RemoveCom(c.In), c.Out) << c.In;
  }
}

TEST(ResultMessage, ChoosesTextAndIconByResult) {
  const struct {
    RunResult Run;
    MessageBoxRequest Box;
  } cases[] = {
      {{0, ""}, {"Load", "Load completed successfully.", MessageIcon::Information}},
      {{1, "Erase failed."}, {"Load", "Error: Erase failed.", MessageIcon::Error}},
      {{1, "Cannot open the com port, the port may\nbe in use by another application."},
       {"Load", "Error: Cannot open the com port, the port may\nbe in use by another application.",
        MessageIcon::Error}},
      {{1, ""}, {"Load", "An unknown error occurred.", MessageIcon::Error}},
      {{-1, ""}, {"Load", "An unknown error occurred.", MessageIcon::Error}},
      // The cause goes behind the details button; the text stays the message.
      {{1, "Some pages may be write protected.",
        "read-back differs at 0x08000010: 0x12 written, 0x34 read"},
       {"Load", "Error: Some pages may be write protected.", MessageIcon::Error,
        "read-back differs at 0x08000010: 0x12 written, 0x34 read"}},
      // A way out named by option words is said as the program a dialog user runs.
      {{1, "Erase failed.",
        "read protection is on; -p --drp removes it and erases the whole flash (ERASE (0x43): "
        "NACK (0x1F) to the command code)"},
       {"Load", "Error: Erase failed.", MessageIcon::Error,
        "read protection is on; remove it with varnel-loader -p --drp, which erases the flash "
        "(ERASE (0x43): NACK (0x1F) to the command code)"}},
      {{1, "Some pages may be write protected.",
        "pages 0-1 (0x08000000-0x08000FFF) are write protected; -p --dwp removes the protection "
        "(read-back differs at 0x08000000: 0x00 written, 0xFF read)"},
       {"Load", "Error: Some pages may be write protected.", MessageIcon::Error,
        "pages 0-1 (0x08000000-0x08000FFF) are write protected; remove the protection with "
        "varnel-loader -p --dwp (read-back differs at 0x08000000: 0x00 written, 0xFF read)"}},
      {{0, "", "left from a step that did not end the run"},
       {"Load", "Load completed successfully.", MessageIcon::Information}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResultMessage(c.Run), c.Box) << c.Run.Result << " " << c.Run.LastErrorText;
  }
}

struct CheckCase {
  std::string Port;
  std::string File;
  std::string Text;
  LoadOutcome Outcome;
};

// The fixture has no state of its own; it ties the parameter type to the suite, so each CheckCase
// runs as a separate test with a fresh view and workflow.
class LoadChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(LoadChecks, ShowOnlyTheirBoxAndRunNothing) {
  const CheckCase& c = GetParam();
  int runs = 0;
  // This runner reports success, so a check that let its input through would show up both in the
  // outcome and in the count.
  LoadWorkflow workflow([&](LoaderHost&, const std::vector<std::string>&) {
    ++runs;
    return RunResult{0, ""};
  });
  FakeView view;
  view.Port = c.Port;
  view.File = c.File;
  NullHost host;
  EXPECT_EQ(workflow.OnLoadClicked(view, host), c.Outcome);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(view.Log, std::vector<std::string>{"box"});  // no cursor, no status text
  ASSERT_EQ(view.Boxes.size(), 1u);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(view.Boxes[0], (MessageBoxRequest{"Load", c.Text, MessageIcon::Information}));
}

// The second row breaks both rules and expects the port message, so the port is checked before the
// file. In the last row the port is empty and only the file is refused: an empty port text is not
// the same as "No Ports".
INSTANTIATE_TEST_SUITE_P(
    Inputs, LoadChecks,
    ::testing::Values(
        CheckCase{"No Ports", "a.hex", "No serial ports are detected on this computer.",
                  LoadOutcome::NoPorts},
        CheckCase{"No Ports", "", "No serial ports are detected on this computer.",
                  LoadOutcome::NoPorts},
        CheckCase{"3", "", "Please select a file name to load.", LoadOutcome::NoFileName},
        CheckCase{"", "", "Please select a file name to load.", LoadOutcome::NoFileName}));

TEST(LoadWorkflow, RunsTheVectorAndShowsInOrder) {
  FakeView view;
  NullHost host;
  std::vector<std::vector<std::string>> seen;
  LoadWorkflow workflow([&](LoaderHost& h, const std::vector<std::string>& words) {
    // EXPECT is needed inside this lambda: ASSERT returns without a value, which does not compile
    // where a RunResult must be returned.
    EXPECT_EQ(&h, &host);
    seen.push_back(words);
    view.Log.push_back("run");
    return RunResult{0, ""};
  });
  // The prefix must be gone before the words are built, as the vector is compared with the one
  // holding "3".
  view.Port = "COM3";
  EXPECT_EQ(workflow.OnLoadClicked(view, host), LoadOutcome::Succeeded);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], kExpectedWords);
  // The controls are hidden and the arrow is back before the box appears, so the user does not
  // answer it under a wait cursor.
  EXPECT_EQ(view.Log, (std::vector<std::string>{"cursor wait", "status Connecting...", "run",
                                                "hide", "cursor arrow", "box"}));
  EXPECT_EQ(view.Boxes.back().Text, "Load completed successfully.");
}

// A view that names the program's own file: it becomes word 0, the other 29 words stay.
class ProgramView : public FakeView {
 public:
  // FakeView leaves this method alone and gets "load" as word 0; the override is the only
  // difference between the two.
  std::string ProgramPath() override { return "/opt/varnel/VarnelFlashLoader"; }
};

TEST(LoadWorkflow, TheProgramsOwnFileIsWordZero) {
  ProgramView view;
  NullHost host;
  std::vector<std::string> seen;
  LoadWorkflow workflow([&](LoaderHost&, const std::vector<std::string>& words) {
    seen = words;
    return RunResult{0, ""};
  });
  EXPECT_EQ(workflow.OnLoadClicked(view, host), LoadOutcome::Succeeded);
  std::vector<std::string> expected = kExpectedWords;
  expected[0] = "/opt/varnel/VarnelFlashLoader";
  EXPECT_EQ(seen, expected);
}

// A failure goes through the same closing steps as a success; "run" is absent from the log only
// because this runner does not write it.
TEST(LoadWorkflow, FailedRunHidesControlsAndShowsTheError) {
  FakeView view;
  NullHost host;
  LoadWorkflow workflow([](LoaderHost&, const std::vector<std::string>&) {
    return RunResult{1, "Erase failed."};
  });
  EXPECT_EQ(workflow.OnLoadClicked(view, host), LoadOutcome::Failed);
  EXPECT_EQ(view.Log, (std::vector<std::string>{"cursor wait", "status Connecting...", "hide",
                                                "cursor arrow", "box"}));
  EXPECT_EQ(view.Boxes.back(),
            (MessageBoxRequest{"Load", "Error: Erase failed.", MessageIcon::Error}));
  // If the flag stayed set after a failure, the next click would be turned away as AlreadyRunning.
  EXPECT_FALSE(workflow.Running());
}

TEST(LoadWorkflow, EmptyPortListPassesAnEmptyPortText) {
  FakeView view;
  view.Port = "";
  NullHost host;
  // The start value differs from the expected empty text, so the test cannot pass without the
  // runner being called.
  std::string port = "unset";
  LoadWorkflow workflow([&](LoaderHost&, const std::vector<std::string>& words) {
    port = words.at(3);
    return RunResult{1, "Bad parameter [--br]."};
  });
  EXPECT_EQ(workflow.OnLoadClicked(view, host), LoadOutcome::Failed);
  EXPECT_EQ(port, "");
}

TEST(LoadWorkflow, AClickDuringARunStartsNoSecondRun) {
  FakeView view;
  NullHost host;
  int runs = 0;
  // Both start values are the opposite of what is expected later, so a runner that never reached
  // the inner click would fail the checks.
  LoadOutcome inner = LoadOutcome::Succeeded;
  bool runningInside = false;
  // The runner needs the workflow that is built from it, so it goes through this pointer, which
  // must be set before the first click.
  LoadWorkflow* self = nullptr;
  LoadWorkflow workflow([&](LoaderHost& h, const std::vector<std::string>&) {
    ++runs;
    runningInside = self->Running();
    // The inner click runs on the outer run's own stack, so it has to return at once; waiting for
    // that run to end would never finish.
    inner = self->OnLoadClicked(view, h);  // what a click let through between blocks does
    return RunResult{0, ""};
  });
  self = &workflow;
  EXPECT_EQ(workflow.OnLoadClicked(view, host), LoadOutcome::Succeeded);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(runningInside);
  EXPECT_EQ(inner, LoadOutcome::AlreadyRunning);
  EXPECT_FALSE(workflow.Running());
  EXPECT_EQ(view.Boxes.size(), 1u);  // only the first run's result
  // Once the run is over, Load runs again.
  EXPECT_EQ(workflow.OnLoadClicked(view, host), LoadOutcome::Succeeded);
  EXPECT_EQ(runs, 2);  // its own inner click was refused again
}

}  // namespace
}  // namespace varnel
