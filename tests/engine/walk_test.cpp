// The walk over the vector: parse failures, the rules at the last word and the port afterwards,
// with no device behind the port.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

struct WalkCase {
  std::vector<std::string> Words;  // after word 0
  int Result;
  std::string Message;
};

class WalkTest : public EngineTest {};

TEST_F(WalkTest, ParseFaultsAndTheEndOfTheVector) {
  const WalkCase cases[] = {
      {{"-x", "-v"}, 1, "Bad parameter [-x]."},
      {{"-?", "-v"}, 1, "Bad parameter [-?]."},
      {{"-?"}, 1, "Bad parameter [-?]."},  // refused at the last word too
      {{"-v"}, 0, ""},                     // a command word at the last word ends the run
      {{"-v", "-v", "-v"}, 0, ""},
      {{"-v", "junk"}, 1, "Bad parameter [junk]."},  // nothing took the last word
      {{"-Rts", "--pn", "-v"}, 1, "Bad parameter [--pn]."},
      {{"-Rts", "Hi", "-v"}, 1, "Bad parameter [Hi]."},
      {{"-Rts", "--Hi", "junk"}, 1, "Bad parameter [junk]."},  // the last word is named too
      {{"-e", "--al"}, 1, "Bad parameter [--al]."},
      {{"-Rts", "--Hi", "--Lo"}, 0, ""},  // the last word was taken by "-Rts"
      {{"-c", "--pn", "3", "--xx", "-v"}, 1, "Bad parameter [--xx]."},
      {{"-i", "-e"}, 1, "This version is not intended to support the <-e> target."},
      {{"-i", "Missing"}, 1, "This version is not intended to support the <Missing> target."},
      {{"-u", "-v"}, 1, "File does not exist ."},
      {{"-d", "--v", "-v"}, 1, "No device map is loaded; identify the target with -i first."},
      {{"-r", "--a", "08000000"}, 1, "No device map is loaded; identify the target with -i first."},
      {{"-e", "--sec", "3", "1", "2"}, 1, "Bad parameter [3]."},  // the count runs past the end
      {{"-e", "--sec", "-2", "-v"}, 1, "Bad parameter [-2]."},
      {{"-p", "--ewp", "2", "3"}, 1, "Bad parameter [2]."},
      {{"-p", "--ewp", "0", "-v"}, 1, "Bad parameter [0]."},
      {{"-e", "--sec"}, 0, ""},                     // "--sec" without its count erases nothing
      {{"-e", "--all", "-v"}, 1, "Erase failed."},  // nothing open: nothing erased
      {{"-o", "--set", "--fn", "missing.hex", "-v"}, 1, "File does not exist missing.hex."},
      {{"-o", "--set", "--vals", "--RDP", "AA", "BB", "-v"}, 1, "Bad parameter [BB]."},
      {{"-o", "--get"}, 0, ""},  // without its words the option has no effect
      {{"-r", "--fn"}, 1, "No device map is loaded; identify the target with -i first."},
      // a command word that needs its option words cannot end the vector
      {{"-e", "--all", "-d"}, 1, "Bad parameter [-d]."},
      {{"-v", "-Cmp"}, 1, "Bad parameter [-Cmp]."},
      {{"-v", "-s"}, 1, "Bad parameter [-s]."},
      {{"-u"}, 1, "Bad parameter [-u]."},
  };
  std::filesystem::create_directories(dir_.Path() / "Map");  // with no map named "-e" or "Missing"
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Words));
    state_.LastError.Message = "left over from an earlier run";
    EXPECT_EQ(Run(c.Words), c.Result);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  }
}

TEST_F(WalkTest, ControlLinesPauseAfterEveryChangeEvenWithThePortClosed) {
  EXPECT_EQ(Run({"-Rts", "--Hi", "--Lo", "-Dtr", "--Hi", "-v"}), 0);
  EXPECT_EQ(host_.Pauses, (std::vector<unsigned>{100, 100, 100}));
}

// A line in front of the simulated device whose RTS and DTR changes a server answers: with the
// state asked, with the opposite one, or not at all (a raw TCP port carries none).
class ServedLine final : public SerialSystem {
 public:
  enum class Server { Confirms, Contradicts, NoLines };
  ServedLine(std::unique_ptr<SerialSystem> inner, Server server)
      : inner_(std::move(inner)), server_(server) {}
  bool Configure(const LineSettings& settings) override { return inner_->Configure(settings); }
  bool SetTimeouts(uint32_t ms) override { return inner_->SetTimeouts(ms); }
  int32_t Read(uint8_t* buffer, uint32_t count) override { return inner_->Read(buffer, count); }
  int32_t Write(const uint8_t* buffer, uint32_t count) override {
    return inner_->Write(buffer, count);
  }
  bool SetRts(bool raised) override { return Change("RTS", raised, inner_->SetRts(raised)); }
  bool SetDtr(bool raised) override { return Change("DTR", raised, inner_->SetDtr(raised)); }
  std::string LineChangeProblem() const override { return problem_; }
  bool CarriesControlLines() const override { return server_ != Server::NoLines; }
  bool DiscardInput() override { return inner_->DiscardInput(); }

 private:
  bool Change(const std::string& line, bool raised, bool taken) {
    problem_.clear();
    if (server_ == Server::NoLines) return false;
    if (server_ == Server::Confirms) return taken;
    problem_ = "the server set " + line + (raised ? " off" : " on") + " where " +
               (raised ? "on" : "off") + " was asked";
    return false;
  }
  std::unique_ptr<SerialSystem> inner_;
  Server server_;
  std::string problem_;
};

TEST_F(WalkTest, LineChangesAreCheckedWhereTheLineTellsAndNamedWhereItCarriesNone) {
  WriteMap("T", MapText(8));
  struct Case {
    ServedLine::Server Server;
    int Result;
    std::string Message;
    std::string Cause;
    std::size_t Warnings;
  } cases[] = {
      {ServedLine::Server::Confirms, 0, "", "", 0},
      {ServedLine::Server::Contradicts, 1, "The RTS line could not be set as asked.",
       "the server set RTS on where off was asked", 0},
      {ServedLine::Server::NoLines, 0, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Server));
    MakeDevice(sim::DeviceConfig{});
    SerialOpener memory = MemorySerialOpener(*device_);
    state_.Link.SerialPort.SetOpener([memory, &c](const std::string& name, std::string& why) {
      std::unique_ptr<SerialSystem> line = memory(name, why);
      return std::unique_ptr<SerialSystem>(std::make_unique<ServedLine>(std::move(line), c.Server));
    });
    const std::size_t warningsBefore = host_.Warnings.size();
    EXPECT_EQ(Run({"-c", "--pn", "/dev/varnel-sim", "--co", "ON", "-Rts", "--Lo", "--Hi", "-Dtr",
                   "--Hi", "-i", "T"}),
              c.Result);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.LastError.Cause, c.Cause);
    const std::vector<std::string> warnings = host_.Warnings;
    ASSERT_EQ(warnings.size() - warningsBefore, c.Warnings);
    if (c.Warnings > 0) {
      // Named once, with every line word of the run.
      EXPECT_NE(warnings.back().find("not applied: -Rts --Lo, -Rts --Hi, -Dtr --Hi"),
                std::string::npos)
          << warnings.back();
    }
  }
}

TEST_F(WalkTest, ParseFailureComesBeforeThePortIsOpened) {
  EXPECT_EQ(Run({"-c", "--pn", "/dev/varnel-sim", "--xx", "-v"}), 1);
  EXPECT_EQ(device_->ReceivedBytes(), 0u);
  EXPECT_EQ(state_.LastErrorText(), "Bad parameter [--xx].");
}

TEST_F(WalkTest, APortThatCannotBeOpenedIsReported) {
  state_.Link.SerialPort.SetOpener([](const std::string&, std::string& reason) {
    reason = "Device or resource busy";
    return nullptr;
  });
  EXPECT_EQ(Run({"-c", "--pn", "/dev/none", "-v"}), 1);
  EXPECT_EQ(state_.LastErrorText(),
            "Cannot open the com port, the port may\nbe in use by another application.");
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
}

TEST_F(WalkTest, OptionWordsOfTheConnectionGoToThePort) {
  ASSERT_EQ(Run({"-c", "--lcs", "7", "--pn", "/dev/varnel-sim", "--br", "9600", "--pr", "ODD",
                 "--sb", "2", "--ec", "LISTEN", "--co", "on", "-Rts", "--Hi"}),
            0);
  const CRS232& port = state_.Link.SerialPort;
  EXPECT_EQ(port.DevicePath, "/dev/varnel-sim");
  EXPECT_EQ(port.BaudRate, 9600);
  EXPECT_EQ(port.Parity, 1);
  EXPECT_FLOAT_EQ(port.StopBits, 2.0f);
  EXPECT_EQ(port.EchoMode, 2);
  EXPECT_EQ(port.ControlLines, 0);  // "on" is not "ON"
  EXPECT_EQ(port.PortNumber, 1);    // a path leaves the number valid
  EXPECT_EQ(port.IsOpen, 0);        // closed at the end of the run
}

TEST_F(WalkTest, ARunStartedDuringARunIsRefused) {
  // A run started from inside a run (an event let through between blocks) is refused.
  state_.Running = true;
  state_.LastError.Message = "message of the run in progress";
  EXPECT_EQ(Run({"-v"}), 1);
  EXPECT_EQ(state_.LastErrorText(), "message of the run in progress");
}

}  // namespace
}  // namespace varnel::test
