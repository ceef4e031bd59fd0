// The reset wiring, the echo modes and the injected faults.
#include <gtest/gtest.h>

#include "sim_host.h"

namespace varnel::sim::test {
namespace {

using State = Device::State;

TEST(Wiring, RtsHoldsInResetAndDtrChoosesWhatRunsAfterIt) {
  struct Step {
    bool IsRts;
    bool Raised;
    State After;
  };
  // The loader's sequence before work (BOOT0 high, reset pulse) and after it (BOOT0 low, pulse).
  const Step steps[] = {
      {false, true, State::WaitInit},   // DTR high: BOOT0 high, nothing restarts
      {true, false, State::Reset},      // RTS low: held
      {true, true, State::WaitInit},    // released with BOOT0 high: bootloader
      {false, false, State::WaitInit},  // BOOT0 low, still the bootloader until a reset
      {true, false, State::Reset},
      {true, true, State::Application},  // released with BOOT0 low: the application
  };
  Device d{DeviceConfig{}};
  for (const Step& s : steps) {
    if (s.IsRts) {
      d.SetRts(s.Raised);
    } else {
      d.SetDtr(s.Raised);
    }
    EXPECT_EQ(d.CurrentState(), s.After);
  }
  EXPECT_EQ(Send(d, {0x7F}), Bytes{});
}

TEST(Wiring, ResetDropsAnActiveSessionAndPendingAnswers) {
  Device d{DeviceConfig{}};
  Activate(d);
  d.Receive(Code(0x00).data(), 2);
  EXPECT_GT(d.Pending(), 0u);
  d.SetRts(false);
  EXPECT_EQ(d.Pending(), 0u);
  EXPECT_EQ(Send(d, {0x7F}), Bytes{});  // held in reset
  d.SetRts(true);
  EXPECT_EQ(Send(d, Code(0x00)), Bytes{});  // needs activation again
  EXPECT_TRUE(Activate(d));
}

TEST(Wiring, StartInApplicationUntilAResetWithBoot0High) {
  DeviceConfig c;
  c.StartInApplication = true;
  Device d{c};
  EXPECT_EQ(Send(d, {0x7F}), Bytes{});
  d.SetDtr(true);
  d.SetRts(false);
  d.SetRts(true);
  EXPECT_TRUE(Activate(d));
}

TEST(Echo, DeviceWaitsForTheEchoOfEachByteItSends) {
  DeviceConfig c;
  c.Echo = EchoMode::Echo;
  Device d{c};
  d.Receive(Bytes{0x7F}.data(), 1);
  uint8_t b = 0;
  ASSERT_EQ(d.Transmit(&b, 1), 1u);
  EXPECT_EQ(b, 0x79);
  d.Receive(&b, 1);  // the echo
  d.Receive(Code(0x02).data(), 2);
  Bytes got;
  uint8_t buf[8];
  for (int i = 0; i < 5; ++i) {
    // One byte at a time: nothing more until the echo came back.
    ASSERT_EQ(d.Transmit(buf, sizeof buf), 1u) << i;
    EXPECT_EQ(d.Transmit(buf + 1, 1), 0u);
    got.push_back(buf[0]);
    d.Receive(buf, 1);
  }
  EXPECT_EQ(got, (Bytes{0x79, 0x01, 0x04, 0x14, 0x79}));
  EXPECT_EQ(d.EchoMismatches(), 0u);
  // A wrong echo is consumed all the same, and counted.
  d.Receive(Code(0x01).data(), 2);
  ASSERT_EQ(d.Transmit(buf, 1), 1u);
  const uint8_t wrong = 0x00;
  d.Receive(&wrong, 1);
  EXPECT_EQ(d.EchoMismatches(), 1u);
  EXPECT_EQ(d.Transmit(buf, 1), 1u);
  EXPECT_EQ(buf[0], 0x22);
}

TEST(Echo, ListeningLineReturnsEveryHostByteBeforeTheAnswer) {
  DeviceConfig c;
  c.Echo = EchoMode::Listen;
  Device d{c};
  EXPECT_EQ(Send(d, {0x7F}), (Bytes{0x7F, 0x79}));
  EXPECT_EQ(Send(d, {0x11}), Bytes{0x11});
  EXPECT_EQ(Send(d, {0xEE}), (Bytes{0xEE, 0x79}));
  EXPECT_EQ(Send(d, Addr(0x1FFFF800)), (Bytes{0x1F, 0xFF, 0xF8, 0x00, 0x18, 0x79}));
  EXPECT_EQ(Send(d, {0x01, 0xFE}), (Bytes{0x01, 0xFE, 0x79, 0xA5, 0x5A}));
}

TEST(Faults, NackSilenceAndGarbageAtTheChosenStep) {
  struct Case {
    const char* What;
    sim::Fault Fault;
    Bytes SecondWriteAnswer;  // to the third step (the data) of the second WRITE MEMORY
    bool SecondWritten;
  };
  Fault nackData{FaultKind::Nack, 0x31, 2, 3, {}, 0};
  Fault silenceData{FaultKind::Silence, 0x31, 2, 3, {}, 0};
  Fault garbageData{FaultKind::Garbage, 0x31, 2, 3, {0xA5, 0x5A, 0x00}, 0};
  Fault nackFirstWrite{FaultKind::Nack, 0x31, 1, 3, {}, 0};
  const Case cases[] = {
      {"nack", nackData, {0x1F}, false},
      {"silence", silenceData, {}, false},
      {"garbage", garbageData, {0xA5, 0x5A, 0x00}, false},
      {"other occurrence", nackFirstWrite, {0x79}, true},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    config.Faults = {c.Fault};
    Device d{config};
    Activate(d);
    if (c.Fault.Occurrence == 1) {
      EXPECT_FALSE(WriteMem(d, 0x08000000, {0x00, 0x00})) << c.What;
    } else {
      EXPECT_TRUE(WriteMem(d, 0x08000000, {0x00, 0x00})) << c.What;
    }
    Send(d, Code(0x31));
    Send(d, Addr(0x08000010));
    EXPECT_EQ(Send(d, {0x01, 0x00, 0x00, 0x01}), c.SecondWriteAnswer) << c.What;
    EXPECT_EQ(d.DeviceMemory().Flash()[0x10] == 0x00, c.SecondWritten) << c.What;
    // The device goes on with the next command.
    EXPECT_EQ(Send(d, Code(0x01)), (Bytes{0x79, 0x22, 0x00, 0x00, 0x79})) << c.What;
  }
}

TEST(Faults, FaultAtTheFirstAcknowledgeAndAtActivation) {
  DeviceConfig c;
  c.Faults = {Fault{FaultKind::Nack, 0x7F, 1, 1, {}, 0},
              Fault{FaultKind::Silence, 0x11, 1, 1, {}, 0}};
  Device d{c};
  EXPECT_EQ(Send(d, {0x7F}), Bytes{0x1F});
  EXPECT_EQ(d.CurrentState(), State::WaitInit);
  EXPECT_EQ(Send(d, {0x7F}), Bytes{0x79});
  EXPECT_EQ(Send(d, Code(0x11)), Bytes{});
  EXPECT_EQ(Send(d, Code(0x11)), Bytes{0x79});
}

TEST(Faults, DisconnectAfterTheGivenNumberOfBytes) {
  DeviceConfig c;
  c.Faults = {Fault{FaultKind::Disconnect, 0, 1, 1, {}, 3}};
  Device d{c};
  EXPECT_EQ(Send(d, {0x7F}), Bytes{0x79});
  EXPECT_EQ(Send(d, {0x00, 0xFF}), Bytes{});  // the third byte cuts the line
  EXPECT_TRUE(d.Disconnected());
  EXPECT_EQ(Send(d, {0x7F}), Bytes{});
}

TEST(Faults, CorruptByteFailsVerification) {
  DeviceConfig c;
  c.CorruptBytes = {0x08000003};
  Device d{c};
  Activate(d);
  ASSERT_TRUE(WriteMem(d, 0x08000000, {0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(ReadMem(d, 0x08000000, 4), (Bytes{0x10, 0x20, 0x30, 0x41}));
  EXPECT_NE(ReadMem(d, 0x08000000, 4), (Bytes{0x10, 0x20, 0x30, 0x40}));
}

}  // namespace
}  // namespace varnel::sim::test
