// Activation, the acknowledge variants and the framing every command shares.
#include <gtest/gtest.h>

#include "link/protocol.h"
#include "link_test_support.h"

namespace varnel {
namespace {

using test::Hex;
using test::ScriptedLink;
using test::ToHex;

struct ActivationCase {
  std::vector<test::Turn> script;
  ProtocolResult result;
  int32_t variant;
  uint8_t ackByte;
  const char* sent;
};

TEST(Activation, TheAnswerChoosesTheVariant) {
  const auto once = [](const char* answer) {
    return std::vector<test::Turn>{{Hex("7F"), Hex(answer)}};
  };
  const ActivationCase cases[] = {
      {once("79"), ResultOk, 0x79, 0x79, "7F"},
      {once("75"), ResultOk, 0x75, 0x75, "7F"},
      {once("1F"), ResultUnknownDevice, 0, 0x1F, "7F"},
      {once("00 79"), ResultOk, 0x79, 0x79, "7F"},
      {once("00 75"), ResultOk, 0x75, 0x75, "7F"},
      {once("00 00"), ResultUnknownDevice, 0, 0x00, "7F"},
      // A zero byte and then nothing is no silence of the first byte: no second 0x7F.
      {once("00"), ResultNoAnswer, 0x79, 0x79, "7F"},
  };
  for (const ActivationCase& c : cases) {
    ScriptedLink rig(c.script);
    ASSERT_EQ(rig.opened, ResultOk);
    EXPECT_EQ(rig.link.ActivateDevice(), c.result) << c.sent;
    EXPECT_EQ(rig.link.AckVariant, c.variant) << c.sent;
    EXPECT_EQ(rig.link.AckByte, c.ackByte) << c.sent;
    EXPECT_EQ(ToHex(rig.device.received), c.sent);
  }
}

TEST(Activation, SilenceIsAnsweredWithASecondWakeByteThatAnActiveBootloaderRefuses) {
  const auto twice = [](const char* second) {
    return std::vector<test::Turn>{{Hex("7F"), {}}, {Hex("7F"), Hex(second)}};
  };
  const ActivationCase cases[] = {
      // An active bootloader: 7F 7F is a code with a wrong complement, refused with its NACK.
      {twice("1F"), ResultOk, 0x79, 0x79, "7F 7F"},
      // Anything else leaves the first byte's silence as the result.
      {twice(""), ResultNoAnswer, 0x79, 0x79, "7F 7F"},
      {twice("79"), ResultNoAnswer, 0x79, 0x79, "7F 7F"},
      {twice("AB"), ResultNoAnswer, 0x79, 0x79, "7F 7F"},
  };
  for (const ActivationCase& c : cases) {
    ScriptedLink rig(c.script, 0x75);  // a variant left from before does not count
    rig.link.AckByte = 0x75;
    EXPECT_EQ(rig.link.ActivateDevice(), c.result) << ToHex(rig.device.received);
    if (c.result == ResultOk) {
      EXPECT_EQ(rig.link.AckVariant, c.variant);
      EXPECT_EQ(rig.link.AckByte, c.ackByte);
    }
    EXPECT_EQ(ToHex(rig.device.received), c.sent);
  }
}

TEST(Activation, ClosedPortSendsNothing) {
  Link link;
  EXPECT_EQ(link.ActivateDevice(), ResultPortClosed);
}

TEST(Activation, EchoModesExchangeTheirExtraBytes) {
  // ECHO: the device expects its answer sent back.
  ScriptedLink echo({{Hex("7F"), Hex("79")}, {Hex("79"), {}}});
  echo.link.SerialPort.EchoMode = 1;
  EXPECT_EQ(echo.link.ActivateDevice(), ResultOk);
  EXPECT_EQ(ToHex(echo.device.received), "7F 79");

  // LISTEN: the line returns the 0x7F before the answer comes.
  ScriptedLink listen({{Hex("7F"), Hex("79")}}, 0x79, test::AllCommands(), true);
  listen.link.SerialPort.EchoMode = 2;
  EXPECT_EQ(listen.link.ActivateDevice(), ResultOk);
  EXPECT_EQ(listen.link.AckVariant, 0x79);

  // A line that does not hear itself in LISTEN mode: the send step fails.
  ScriptedLink deaf({{Hex("7F"), Hex("79")}});
  deaf.link.SerialPort.EchoMode = 2;
  EXPECT_EQ(deaf.link.ActivateDevice(), ResultNoAnswer);  // the 0x79 was taken as the echo
  ScriptedLink silent({{Hex("7F"), {}}});
  silent.link.SerialPort.EchoMode = 2;
  EXPECT_EQ(silent.link.ActivateDevice(), ResultSendFailed);

  ScriptedLink bad({{Hex("7F"), Hex("79")}});
  bad.link.SerialPort.EchoMode = 7;
  EXPECT_EQ(bad.link.ActivateDevice(), ResultNoAnswer);
}

TEST(Activation, LineThatRefusesTheByteIsASendFailure) {
  for (int32_t limit : {-1, 0}) {
    test::RecordingLine::State line;
    line.writeLimit = limit;
    Link link;
    link.SerialPort.SetOpener(test::RecordingOpener(line));
    link.SerialPort.DevicePath = "/dev/fake";
    ASSERT_EQ(link.OpenPort(), ResultOk);
    EXPECT_EQ(link.ActivateDevice(), ResultSendFailed) << limit;
  }
  test::RecordingLine::State line;
  line.readFails = true;
  Link link;
  link.SerialPort.SetOpener(test::RecordingOpener(line));
  link.SerialPort.DevicePath = "/dev/fake";
  ASSERT_EQ(link.OpenPort(), ResultOk);
  EXPECT_EQ(link.ActivateDevice(), ResultNoAnswer);
}

TEST(Framing, TheCodeGoesOutWithItsComplementOnlyInVariant79) {
  struct Case {
    int variant;
    const char* sent;
  };
  for (const Case& c : {Case{0x79, "82 7D"}, Case{0x75, "82"}, Case{0, "82"}}) {
    ScriptedLink rig({{Hex(c.sent), Hex("1F")}}, c.variant);
    if (c.variant == 0) rig.link.AckByte = 0x1F;  // a failed activation keeps the odd byte
    CommandRecord command;
    command.Code = 0x82;
    const ProtocolResult r = rig.link.SendCommand(command);
    EXPECT_EQ(ToHex(rig.device.received), c.sent) << c.variant;
    // The 0x1F is a NACK in the two variants, and the acknowledge after a failed activation.
    if (c.variant == 0) {
      EXPECT_EQ(r, ResultNoAnswer);
    } else {
      EXPECT_EQ(r, ResultCommandRefused);
    }
  }
}

TEST(Framing, NoAnswerAfterTheCodeAndNackAfterAStepHaveTheirOwnCodes) {
  uint8_t data[4] = {};
  ScriptedLink silent({{Hex("11 EE"), {}}});
  EXPECT_EQ(silent.link.ReadMemory(0x08000000, 4, data), ResultNoAnswer);
  ScriptedLink nackAddress({{Hex("11 EE"), Hex("79")}, {Hex("08 00 00 00 08"), Hex("1F")}});
  EXPECT_EQ(nackAddress.link.ReadMemory(0x08000000, 4, data), ResultStepRefused);
  EXPECT_EQ(nackAddress.device.received, nackAddress.device.ExpectedHost());
}

TEST(Framing, TheEnginesWholeFlashErasesGoThroughTheDispatcher) {
  ScriptedLink rig({{Hex("43 BC"), Hex("79")},
                    {Hex("FF 00"), Hex("79")},
                    {Hex("44 BB"), Hex("79")},
                    {Hex("FF FF 00"), Hex("79")}});
  CommandRecord erase;
  erase.Code = 0x43;
  erase.Length = 0;
  erase.Count = 0xFF;
  EXPECT_EQ(rig.link.SendCommand(erase), ResultOk);
  CommandRecord extended;
  extended.Code = 0x44;
  extended.Length = 0;
  extended.ExtendedPageCount = 0xFFFF;
  EXPECT_EQ(rig.link.SendCommand(extended), ResultOk);
  EXPECT_EQ(ToHex(rig.device.received), ToHex(rig.device.ExpectedHost()));
}

TEST(Framing, RecordsThatWouldSendACountOfZeroAreRefusedBeforeAnyByte) {
  ScriptedLink rig({});
  uint8_t data[2] = {};
  CommandRecord erase;
  erase.Code = 0x43;
  erase.Count = 0;
  erase.Data = data;
  EXPECT_EQ(rig.link.SendCommand(erase), ResultBadSettings);
  CommandRecord noList;
  noList.Code = 0x44;
  noList.ExtendedPageCount = 2;
  EXPECT_EQ(rig.link.SendCommand(noList), ResultNullArgument);
  CommandRecord read;
  read.Code = 0x11;
  read.Data = data;
  read.Length = 0;
  EXPECT_EQ(rig.link.SendCommand(read), ResultBadSettings);
  EXPECT_TRUE(rig.device.received.empty());
  Link closed;
  EXPECT_EQ(closed.SendCommand(read), ResultPortClosed);
}

TEST(Framing, SendFailedWhenTheLineTakesOnlyPartOfAStep) {
  test::RecordingLine::State line;
  line.writeLimit = 1;
  Link link;
  link.SerialPort.SetOpener(test::RecordingOpener(line));
  link.SerialPort.DevicePath = "/dev/fake";
  ASSERT_EQ(link.OpenPort(), ResultOk);
  link.CurrentBootloaderInfo.Flags = test::AllCommands();
  EXPECT_EQ(link.Go(0x08000000), ResultSendFailed);
  EXPECT_EQ(ToHex(line.written), "21");
}

}  // namespace
}  // namespace varnel
