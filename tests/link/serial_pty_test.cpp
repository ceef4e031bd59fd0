// The termios line over real pseudo-terminals: time-outs, interrupted calls, a peer that goes
// away, parity and control lines that a pty cannot carry, and exclusive use.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "link/serial_port.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One pty pair; the test plays the device on the master side.
struct Pty {
  Pty() {
    int slave = -1;
    char name[128] = {};
    if (openpty(&Master, &slave, name, nullptr, nullptr) == 0) {
      Path = name;
      // Raw on the device side too, so bytes pass unchanged in both directions.
      termios t{};
      tcgetattr(Master, &t);
      cfmakeraw(&t);
      tcsetattr(Master, TCSANOW, &t);
      close(slave);
    }
  }
  ~Pty() { CloseMaster(); }
  void CloseMaster() {
    if (Master >= 0) close(Master);
    Master = -1;
  }
  void Send(std::vector<uint8_t> bytes) const {
    ASSERT_EQ(write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::vector<uint8_t> Take(size_t max) const {
    std::vector<uint8_t> out(max);
    pollfd p{Master, POLLIN, 0};
    size_t got = 0;
    while (got < max && poll(&p, 1, 2000) > 0) {
      const ssize_t n = read(Master, out.data() + got, max - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }
  int Master = -1;
  std::string Path;
};

struct PortOnPty {
  explicit PortOnPty(const Pty& pty, uint32_t timeoutMs) {
    Port.DevicePath = pty.Path;
    Opened = Port.Open();
    CommTimeouts t{timeoutMs, timeoutMs, timeoutMs, timeoutMs, timeoutMs};
    Port.SetCommTimeouts(t);
  }
  CRS232 Port;
  bool Opened = false;
};

TEST(PtyLine, OpensIn8E1WithControlLinesAlthoughThePtyCannotCarryThem) {
  Pty pty;
  ASSERT_FALSE(pty.Path.empty());
  CRS232 port;
  port.DevicePath = pty.Path;
  port.Parity = 2;
  port.ControlLines = 1;
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.IsOpen, 1);
  // A pty has no modem lines: the calls report failure, the port stays usable.
  EXPECT_FALSE(port.EscapeRts(true));
  EXPECT_FALSE(port.EscapeDtr(false));
  // Nothing is wired to them: the refusal is no problem for the run.
  EXPECT_EQ(port.LineChangeProblem(), "");
  EXPECT_TRUE(port.CarriesControlLines());

  // All 256 byte values pass unchanged both ways: parity does not eat the eighth bit.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  ASSERT_EQ(port.Write(all.data(), 256), 256);
  EXPECT_EQ(pty.Take(256), all);
  pty.Send(all);
  std::vector<uint8_t> back(256);
  ASSERT_EQ(port.Read(back.data(), 256), 256);
  EXPECT_EQ(back, all);
}

TEST(PtyLine, OddParityTwoStopBitsAndSevenBitsAlsoOpen) {
  struct Case {
    int32_t Bits, Parity;
    float Stop;
  };
  for (const Case& c : {Case{7, 1, 2.0f}, Case{8, 0, 1.5f}, Case{5, 2, 1.25f}}) {
    Pty pty;
    CRS232 port;
    port.DevicePath = pty.Path;
    port.DataBits = c.Bits;
    port.Parity = c.Parity;
    port.StopBits = c.Stop;
    EXPECT_TRUE(port.Open()) << c.Bits << " " << c.Parity << " " << c.Stop;
  }
}

TEST(PtyLine, NineDataBitsAreRefusedWithThePortLeftOpen) {
  Pty pty;
  CRS232 port;
  port.DevicePath = pty.Path;
  port.DataBits = 9;
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.IsOpen, 1);
  port.Close();
  EXPECT_EQ(port.IsOpen, 0);
}

// The kernel's termios2 (asm/termbits.h cannot be included beside <termios.h>).
struct KernelTermios2 {
  tcflag_t Iflag, Oflag, Cflag, Lflag;
  cc_t Line;
  cc_t Cc[19];
  speed_t Ispeed, Ospeed;
};

// Any rate is set, standard or not: the pty keeps the number, and the master reads back the rate
// the slave's termios now holds, as the simulator does.
TEST(PtyLine, AnyRateIsSetAndReadBack) {
  for (int32_t baud : {1200, 12345, 115200, 256000, 1000000, 12000000}) {
    Pty pty;
    CRS232 port;
    port.DevicePath = pty.Path;
    port.BaudRate = baud;
    std::string why;
    ASSERT_TRUE(port.Open(why)) << baud << ": " << why;
    KernelTermios2 t{};
    ASSERT_EQ(ioctl(pty.Master, _IOR('T', 0x2A, KernelTermios2), &t), 0);
    EXPECT_EQ(t.Ospeed, static_cast<speed_t>(baud));
    EXPECT_EQ(t.Ispeed, static_cast<speed_t>(baud));
  }
}

TEST(PtyLine, ASecondOpenOfTheSamePortFailsUntilTheFirstCloses) {
  Pty pty;
  Link first, second;
  first.SerialPort.DevicePath = pty.Path;
  second.SerialPort.DevicePath = pty.Path;
  ASSERT_EQ(first.OpenPort(), ResultOk);
  const LinkResult refused = second.OpenPort();
  EXPECT_EQ(refused, ResultPortOpenFailed);
  EXPECT_EQ(second.SerialPort.IsOpen, 0);
  EXPECT_EQ(refused.CauseText(),
            pty.Path + ": another program has the port open (it holds its lock)");
  EXPECT_EQ(first.ClosePort(), ResultOk);
  EXPECT_EQ(second.OpenPort(), ResultOk);
}

TEST(PtyLine, BytesLeftUnreadByAnEarlierSessionAreNotSeenAfterReopening) {
  Pty pty;
  {
    PortOnPty earlier(pty, 100);
    ASSERT_TRUE(earlier.Opened);
    pty.Send({0x79, 0x1F});  // answers the earlier session never read
  }
  PortOnPty later(pty, 100);
  ASSERT_TRUE(later.Opened);
  uint8_t buffer[2] = {0, 0};
  EXPECT_EQ(later.Port.Read(buffer, 2), 0);
  pty.Send({0x75});
  EXPECT_EQ(later.Port.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 0x75);
}

TEST(PtyLine, MissingDeviceAndNonTerminalFail) {
  CRS232 port;
  std::string why;
  port.DevicePath = "/nonexistent/tty";
  EXPECT_FALSE(port.Open(why));
  EXPECT_EQ(port.IsOpen, 0);
  EXPECT_EQ(why, "/nonexistent/tty: No such file or directory");
  port.DevicePath = "/dev/null";
  EXPECT_FALSE(port.Open(why));
  EXPECT_EQ(port.IsOpen, 0);
  EXPECT_EQ(why, "/dev/null: not a serial device (not a terminal)");
}

TEST(PtyLine, APermissionProblemNamesTheGroupThatOwnsTheDevice) {
  // The reason is made from the errno value, so it is tested without dropping privileges.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("varnel-tty-" + std::to_string(getpid())))
          .string();
  std::ofstream(path) << "";
  ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), 20), 0);  // gid 20: dialout on Debian
  const group* owner = getgrgid(20);
  ASSERT_NE(owner, nullptr);
  const std::string name = owner->gr_name;
  EXPECT_EQ(OpenFailureReason(path, EACCES), "Permission denied; add your user to the group " +
                                                 name + " that owns the device (sudo usermod -aG " +
                                                 name + " $USER) and log in again");
  EXPECT_EQ(OpenFailureReason(path, EBUSY),
            "Device or resource busy (another program has the port open)");
  EXPECT_EQ(OpenFailureReason(path, ENOENT), "No such file or directory");
  std::remove(path.c_str());
}

TEST(PtyTimeouts, SilenceEndsAReadAfterTheGap) {
  Pty pty;
  PortOnPty rig(pty, 150);
  ASSERT_TRUE(rig.Opened);
  uint8_t buffer[4];
  const auto start = Clock::now();
  EXPECT_EQ(rig.Port.Read(buffer, 4), 0);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(150));
  EXPECT_LT(took, milliseconds(150 * 5 + 3000));  // (n + 1)·T and a generous slack
}

TEST(PtyTimeouts, AGapOfTEndsAReadAndTheLaterBytesWaitForTheNextRead) {
  Pty pty;
  PortOnPty rig(pty, 200);
  ASSERT_TRUE(rig.Opened);
  pty.Send({0x01, 0x02});
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(1200));
    pty.Send({0x03, 0x04});
  });
  // 64 bytes asked for: the total of 65·T is far away, only the gap can end the read.
  uint8_t buffer[64] = {};
  const int32_t first = rig.Port.Read(buffer, 64);
  device.join();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_EQ(rig.Port.Read(buffer, 64), 2);
  EXPECT_EQ(buffer[0], 0x03);
  EXPECT_EQ(buffer[1], 0x04);
}

TEST(PtyTimeouts, BytesArrivingInPiecesWithinTheGapMakeOneRead) {
  Pty pty;
  PortOnPty rig(pty, 1500);
  ASSERT_TRUE(rig.Opened);
  std::thread device([&] {
    for (uint8_t b = 1; b <= 4; ++b) {
      pty.Send({b});
      std::this_thread::sleep_for(milliseconds(60));
    }
  });
  uint8_t buffer[4] = {};
  EXPECT_EQ(rig.Port.Read(buffer, 4), 4);
  device.join();
  EXPECT_EQ(buffer[3], 4);
}

std::atomic<int> gSignals{0};
void CountSignal(int) {
  gSignals.fetch_add(1);
}

TEST(PtyInterrupts, ASignalDuringABlockedReadDoesNotEndIt) {
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll fails with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  Pty pty;
  PortOnPty rig(pty, 3000);
  ASSERT_TRUE(rig.Opened);
  gSignals = 0;
  const pthread_t reader = pthread_self();
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(200));
    pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(milliseconds(200));
    pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(milliseconds(200));
    pty.Send({0xA1, 0xA2, 0xA3});
  });
  uint8_t buffer[3] = {};
  const int32_t got = rig.Port.Read(buffer, 3);
  device.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(gSignals.load(), 2);  // both arrived while the read waited
  EXPECT_EQ(got, 3);
  EXPECT_EQ(buffer[2], 0xA3);
}

TEST(PtyPeer, APeerThatClosesFailsReadsAndWritesAtOnce) {
  Pty pty;
  PortOnPty rig(pty, 5000);
  ASSERT_TRUE(rig.Opened);
  pty.Send({0x42});
  uint8_t b = 0;
  ASSERT_EQ(rig.Port.Read(&b, 1), 1);
  pty.CloseMaster();
  const auto start = Clock::now();
  uint8_t buffer[4];
  EXPECT_EQ(rig.Port.Read(buffer, 4), -1);
  const uint8_t out[2] = {1, 2};
  EXPECT_EQ(rig.Port.Write(out, 2), -1);
  // Well before the 5 s gap: the failure is not a time-out.
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
}

TEST(PtyProtocol, ActivationAndAReadOverAPty) {
  Pty pty;
  Link link;
  link.SerialPort.DevicePath = pty.Path;
  ASSERT_EQ(link.OpenPort(), ResultOk);
  ASSERT_EQ(link.SetTimeouts(1000), ResultOk);
  std::thread device([&] {
    EXPECT_EQ(pty.Take(1), std::vector<uint8_t>{0x7F});
    pty.Send({0x79});
  });
  EXPECT_EQ(link.ActivateDevice(), ResultOk);
  device.join();
  EXPECT_EQ(link.AckVariant, 0x79);
  // Nobody answers the next command: a time-out, reported as no answer.
  link.CurrentBootloaderInfo.Flags.Read = 1;
  ASSERT_EQ(link.SetTimeouts(100), ResultOk);
  uint8_t data[4];
  EXPECT_EQ(link.ReadMemory(0x08000000, 4, data), ResultNoAnswer);
  EXPECT_EQ(pty.Take(2), (std::vector<uint8_t>{0x11, 0xEE}));
}

}  // namespace
}  // namespace varnel
