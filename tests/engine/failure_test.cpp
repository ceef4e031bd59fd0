// A failure from the run to the exit: the one mapping of a run's result to its class, and the
// one text every command-line program prints for a failure.
#include "engine/failure.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/failure_report.h"

namespace varnel {
namespace {

TEST(ClassOfRun, EveryResultMapsToOneClass) {
  const Failure erase{"Erase failed.", "NACK", ExitClass::EraseFailed};
  const Failure interrupted{"Interrupted by signal 15.", "", ExitClass::Interrupted};
  const Failure unclassed{"Bad parameter [x].", "", ExitClass::Ok};
  const Failure routine{"", "", ExitClass::RoutineFile};
  struct Case {
    const char* Name;
    int Result;
    Failure Left;
    bool RecordLost;
    ExitClass Class;
  } cases[] = {
      {"success", 0, Failure::None(), false, ExitClass::Ok},
      {"success, record lost", 0, Failure::None(), true, ExitClass::RecordLost},
      {"failure keeps its class", 1, erase, false, ExitClass::EraseFailed},
      {"failure, record lost", 1, erase, true, ExitClass::RecordLost},
      {"failure without a class", 1, unclassed, false, ExitClass::Failure},
      {"routine file", -1, routine, false, ExitClass::RoutineFile},
      {"routine file, record lost", -1, routine, true, ExitClass::RecordLost},
      {"interrupted", 1, interrupted, false, ExitClass::Interrupted},
      // The process ends by the signal: its class says so, lost record or not.
      {"interrupted, record lost", 1, interrupted, true, ExitClass::Interrupted},
      {"port",
       1,
       {"Cannot open the com port", "", ExitClass::PortNotOpened},
       false,
       ExitClass::PortNotOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ClassOfRun(c.Result, c.Left, c.RecordLost), c.Class);
  }
}

TEST(FailureReport, MessageThenCauseEachOnALine) {
  struct Case {
    Failure Told;
    std::string Text;
  } cases[] = {
      {{"Erase failed.", "", ExitClass::EraseFailed}, "Error: Erase failed.\n"},
      {{"Upload failed.", "read protection is on", ExitClass::Protected},
       "Error: Upload failed.\nCause: read protection is on\n"},
      // A message of two lines keeps its line break; other control characters are escaped.
      {{"No response.\nPlease reset.", "got \x1b[31m", ExitClass::NoAnswer},
       "Error: No response.\nPlease reset.\nCause: got \\x1b[31m\n"},
      {{"File does not exist a\rb.hex.", "", ExitClass::FileProblem},
       "Error: File does not exist a\\x0db.hex.\n"},
      {{"", "", ExitClass::RoutineFile}, "An unknown error occurred.\n"},
      {{"", "the system's reason", ExitClass::Failure},
       "An unknown error occurred.\nCause: the system's reason\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(cli::FailureReport(c.Told), c.Text);
  }
}

TEST(FailureReport, ExitWithPrintsTheReportAndGivesItsClass) {
  const Failure failure{"Bad parameter [--pn].", "each slot names its own port", ExitClass::Usage};
  ::testing::internal::CaptureStderr();
  const int status = cli::ExitWith(failure);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), cli::FailureReport(failure));
  EXPECT_EQ(status, 3);
}

}  // namespace
}  // namespace varnel
