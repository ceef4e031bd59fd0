// What "-c" and "-i" do about real adapters: a boot banner that arrives after the reset is not
// taken for the answer to the wake byte, a port that appears while "-c" waits, and the warning
// about an adapter that holds received bytes back.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <string>

#include "engine_fixture.h"
#include "link/serial_port.h"

namespace varnel::test {
namespace {

class AdapterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(8));
  }
};

// The reset in Connect() makes the device send its chatter; then "-i" activates. Without the
// discard before the wake byte, the first byte of the banner is taken for the answer
// ("Unrecognized device...", or a 0x79 in the noise for an acknowledge that the next command then
// misses).
TEST_F(AdapterTest, ChatterAfterTheResetIsNotTakenForTheAnswer) {
  const std::string chatters[] = {"Boot v1.2\r\n", std::string(1, '\x79') + "junk",
                                  std::string(1, '\x1F'), std::string(3000, '.')};
  for (const std::string& chatter : chatters) {
    SCOPED_TRACE(chatter.substr(0, 16));
    sim::DeviceConfig config;
    config.Chatter = chatter;
    MakeDevice(config);
    EXPECT_EQ(Run(Join(Connect(), {"-u", "--fn", dir_.File("up.bin")})), 0)
        << state_.LastErrorText() << "\n"
        << state_.LastError.Cause;
    EXPECT_EQ(device_->Resets(), 1u);
    EXPECT_EQ(state_.Link.AckVariant, 0x79);
  }
}

// A line whose adapter reports a latency timer, over the in-memory line.
class TimedLine final : public SerialSystem {
 public:
  TimedLine(std::unique_ptr<SerialSystem> inner, int32_t ms) : inner_(std::move(inner)), ms_(ms) {}
  bool Configure(const LineSettings& s) override { return inner_->Configure(s); }
  bool SetTimeouts(uint32_t ms) override { return inner_->SetTimeouts(ms); }
  int32_t Read(uint8_t* b, uint32_t n) override { return inner_->Read(b, n); }
  int32_t Write(const uint8_t* b, uint32_t n) override { return inner_->Write(b, n); }
  bool SetRts(bool r) override { return inner_->SetRts(r); }
  bool SetDtr(bool r) override { return inner_->SetDtr(r); }
  bool DiscardInput() override { return inner_->DiscardInput(); }
  int32_t LatencyTimerMs() const override { return ms_; }

 private:
  std::unique_ptr<SerialSystem> inner_;
  int32_t ms_;
};

TEST_F(AdapterTest, AnAdapterThatHoldsBytesBackIsNamedInOneWarning) {
  const std::pair<int32_t, bool> cases[] = {{16, true}, {2, true}, {1, false}, {-1, false}};
  for (const auto& [ms, warned] : cases) {
    SCOPED_TRACE(ms);
    MakeDevice(sim::DeviceConfig{});
    SerialOpener memory = MemorySerialOpener(*device_);
    const int32_t latency = ms;
    state_.Link.SerialPort.SetOpener(
        [memory, latency](const std::string& path, std::string& reason) {
          return std::unique_ptr<SerialSystem>(
              std::make_unique<TimedLine>(memory(path, reason), latency));
        });
    host_.Warnings.clear();
    ASSERT_EQ(Run(Join(Connect(), {"-v"})), 0) << state_.LastErrorText();
    ASSERT_EQ(host_.Warnings.size(), warned ? 1u : 0u);
    if (warned) {
      EXPECT_NE(host_.Warnings[0].find(std::to_string(ms) + " ms"), std::string::npos);
      EXPECT_NE(host_.Warnings[0].find("latency_timer"), std::string::npos);
    }
  }
}

#ifndef _WIN32
// A pty pair standing in for an adapter's device node.
struct Pty {
  Pty() {
    char name[128] = {};
    if (openpty(&Master, &Slave, name, nullptr, nullptr) == 0) Path = name;
  }
  ~Pty() {
    if (Master >= 0) close(Master);
    if (Slave >= 0) close(Slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int Master = -1;
  int Slave = -1;
  std::string Path;
};

// A host whose pause makes the port appear (a link to a real pty) after a number of pauses.
class PluggingHost : public RecordingHost {
 public:
  void Pause(unsigned ms) override {
    RecordingHost::Pause(ms);
    if (++count_ == PlugAfter) std::filesystem::create_symlink(Target, Link);
  }
  int PlugAfter = 0;
  std::string Target;
  std::string Link;

 private:
  int count_ = 0;
};

TEST(PortWait, ThePortIsOpenedOnceItAppearsAndNotWaitedForLonger) {
  struct Case {
    const char* Wait;
    int PlugAfter;  // 0: never
    size_t Pauses;  // before the open
    int Result;
  };
  const Case cases[] = {
      {"2", 3, 3, 0},    // plugged in during the wait: opened at the next look
      {"0.5", 0, 5, 1},  // never there: five looks, then the open says why
      {"0", 3, 0, 1},    // no wait: the open fails at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Wait);
    TempDir dir;
    Pty pty;
    ASSERT_FALSE(pty.Path.empty());
    PluggingHost host;
    host.PlugAfter = c.PlugAfter;
    host.Target = pty.Path;
    host.Link = dir.File("ttyUSB9");
    host.Executable = host.ProgramName = dir.File("load");
    LoaderState state;
    const std::vector<std::string> words = {dir.File("load"), "-c",   "--pn", host.Link,
                                            "--wait",         c.Wait, "-v"};
    EXPECT_EQ(RunLoader(state, host, words), c.Result) << state.LastError.Cause;
    EXPECT_EQ(host.Pauses.size(), c.Pauses);
    if (c.Result != 0) {
      EXPECT_NE(state.LastError.Cause.find("No such file"), std::string::npos);
    }
  }
}
#endif

}  // namespace
}  // namespace varnel::test
