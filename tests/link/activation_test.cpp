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
  std::vector<test::Turn> Script;
  ProtocolResult Result;
  int32_t Variant;
  uint8_t AckByte;
  const char* Sent;
};

TEST(Activation, TheAnswerChoosesTheVariant) {
  const auto once = [](const char* answer) {
    return std::vector<test::Turn>{{Hex("7F"), Hex(answer)}};
  };
  const ActivationCase cases[] = {
      {once("79"), ResultOk, 0x79, 0x79, "7F"},
      {once("75"), ResultOk, 0x75, 0x75, "7F"},
      // An active bootloader of the 0x75 variant refuses the lone code byte at once.
      {once("1F"), ResultOk, 0x75, 0x75, "7F"},
      {once("00 79"), ResultOk, 0x79, 0x79, "7F"},
      {once("00 75"), ResultOk, 0x75, 0x75, "7F"},
      {once("00 00"), ResultUnknownDevice, 0, 0x00, "7F"},
      // A zero byte and then nothing is no silence of the first byte: no second 0x7F.
      {once("00"), ResultNoAnswer, 0x79, 0x79, "7F"},
  };
  for (const ActivationCase& c : cases) {
    ScriptedLink rig(c.Script);
    ASSERT_EQ(rig.Opened, ResultOk);
    EXPECT_EQ(rig.Link.ActivateDevice(), c.Result) << c.Sent;
    EXPECT_EQ(rig.Link.AckVariant, c.Variant) << c.Sent;
    EXPECT_EQ(rig.Link.AckByte, c.AckByte) << c.Sent;
    EXPECT_EQ(ToHex(rig.Device.Received), c.Sent);
  }
}

TEST(Activation, SilenceIsAnsweredWithASecondWakeByteThatAnActiveBootloaderRefuses) {
  const auto twice = [](const char* second) {
    return std::vector<test::Turn>{{Hex("7F"), {}}, {Hex("7F"), Hex(second)}};
  };
  const ActivationCase cases[] = {
      // An active bootloader: 7F 7F is a code with a wrong complement, refused with its NACK.
      {twice("1F"), ResultOk, 0x79, 0x79, "7F 7F"},
      // A device that was still starting when the first 0x7F went out acknowledges the second.
      {twice("79"), ResultOk, 0x79, 0x79, "7F 7F"},
      {twice("75"), ResultOk, 0x75, 0x75, "7F 7F"},
      // Anything else leaves the first byte's silence as the result.
      {twice(""), ResultNoAnswer, 0x79, 0x79, "7F 7F"},
      {twice("AB"), ResultNoAnswer, 0x79, 0x79, "7F 7F"},
  };
  for (const ActivationCase& c : cases) {
    ScriptedLink rig(c.Script, 0x75);  // a variant left from before does not count
    rig.Link.AckByte = 0x75;
    EXPECT_EQ(rig.Link.ActivateDevice(), c.Result) << ToHex(rig.Device.Received);
    if (c.Result == ResultOk) {
      EXPECT_EQ(rig.Link.AckVariant, c.Variant);
      EXPECT_EQ(rig.Link.AckByte, c.AckByte);
    }
    EXPECT_EQ(ToHex(rig.Device.Received), c.Sent);
  }
}

// Bytes that were waiting before the wake byte (an application's banner) are dropped; only what
// comes after it answers.
TEST(Activation, InputWaitingBeforeTheWakeByteIsNoAnswer) {
  for (const char* stray : {"42 6F 6F 74", "79", "1F", "00"}) {
    ScriptedLink rig({{{}, Hex(stray)}, {Hex("7F"), Hex("79")}});
    ASSERT_EQ(rig.Opened, ResultOk);
    EXPECT_EQ(rig.Link.ActivateDevice(), ResultOk) << stray;
    EXPECT_EQ(rig.Link.AckVariant, 0x79) << stray;
    uint8_t extra = 0;
    EXPECT_EQ(rig.Link.SerialPort.Read(&extra, 1), 0) << stray;  // nothing left behind
  }
}

TEST(Activation, ClosedPortSendsNothing) {
  Link link;
  EXPECT_EQ(link.ActivateDevice(), ResultPortClosed);
}

TEST(Activation, EchoModesExchangeTheirExtraBytes) {
  // ECHO: the device expects its answer sent back.
  ScriptedLink echo({{Hex("7F"), Hex("79")}, {Hex("79"), {}}});
  echo.Link.SerialPort.EchoMode = 1;
  EXPECT_EQ(echo.Link.ActivateDevice(), ResultOk);
  EXPECT_EQ(ToHex(echo.Device.Received), "7F 79");

  // LISTEN: the line returns the 0x7F before the answer comes.
  ScriptedLink listen({{Hex("7F"), Hex("79")}}, 0x79, test::AllCommands(), true);
  listen.Link.SerialPort.EchoMode = 2;
  EXPECT_EQ(listen.Link.ActivateDevice(), ResultOk);
  EXPECT_EQ(listen.Link.AckVariant, 0x79);

  // A line that does not hear itself in LISTEN mode: the send step fails.
  ScriptedLink deaf({{Hex("7F"), Hex("79")}});
  deaf.Link.SerialPort.EchoMode = 2;
  EXPECT_EQ(deaf.Link.ActivateDevice(), ResultNoAnswer);  // the 0x79 was taken as the echo
  ScriptedLink silent({{Hex("7F"), {}}});
  silent.Link.SerialPort.EchoMode = 2;
  EXPECT_EQ(silent.Link.ActivateDevice(), ResultSendFailed);

  ScriptedLink bad({{Hex("7F"), Hex("79")}});
  bad.Link.SerialPort.EchoMode = 7;
  EXPECT_EQ(bad.Link.ActivateDevice(), ResultNoAnswer);
}

TEST(Activation, LineThatRefusesTheByteIsASendFailure) {
  for (int32_t limit : {-1, 0}) {
    test::RecordingLine::State line;
    line.WriteLimit = limit;
    Link link;
    link.SerialPort.SetOpener(test::RecordingOpener(line));
    link.SerialPort.DevicePath = "/dev/fake";
    ASSERT_EQ(link.OpenPort(), ResultOk);
    EXPECT_EQ(link.ActivateDevice(), ResultSendFailed) << limit;
  }
  test::RecordingLine::State line;
  line.ReadFails = true;
  Link link;
  link.SerialPort.SetOpener(test::RecordingOpener(line));
  link.SerialPort.DevicePath = "/dev/fake";
  ASSERT_EQ(link.OpenPort(), ResultOk);
  EXPECT_EQ(link.ActivateDevice(), ResultNoAnswer);
}

TEST(Framing, TheCodeGoesOutWithItsComplementOnlyInVariant79) {
  struct Case {
    int Variant;
    const char* Sent;
  };
  for (const Case& c : {Case{0x79, "82 7D"}, Case{0x75, "82"}, Case{0, "82"}}) {
    ScriptedLink rig({{Hex(c.Sent), Hex("1F")}}, c.Variant);
    if (c.Variant == 0) rig.Link.AckByte = 0x1F;  // a failed activation keeps the odd byte
    CommandRecord command;
    command.Code = 0x82;
    const LinkResult r = rig.Link.SendCommand(command);
    EXPECT_EQ(ToHex(rig.Device.Received), c.Sent) << c.Variant;
    // The 0x1F is a NACK in the two variants, and the acknowledge after a failed activation.
    if (c.Variant == 0) {
      EXPECT_EQ(r, ResultNoAnswer);
    } else {
      EXPECT_EQ(r, ResultCommandRefused);
    }
  }
}

TEST(Framing, NoAnswerAfterTheCodeAndNackAfterAStepHaveTheirOwnCodes) {
  uint8_t data[4] = {};
  ScriptedLink silent({{Hex("11 EE"), {}}});
  EXPECT_EQ(silent.Link.ReadMemory(0x08000000, 4, data), ResultNoAnswer);
  ScriptedLink nackAddress({{Hex("11 EE"), Hex("79")}, {Hex("08 00 00 00 08"), Hex("1F")}});
  EXPECT_EQ(nackAddress.Link.ReadMemory(0x08000000, 4, data), ResultStepRefused);
  EXPECT_EQ(nackAddress.Device.Received, nackAddress.Device.ExpectedHost());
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
  EXPECT_EQ(rig.Link.SendCommand(erase), ResultOk);
  CommandRecord extended;
  extended.Code = 0x44;
  extended.Length = 0;
  extended.ExtendedPageCount = 0xFFFF;
  EXPECT_EQ(rig.Link.SendCommand(extended), ResultOk);
  EXPECT_EQ(ToHex(rig.Device.Received), ToHex(rig.Device.ExpectedHost()));
}

TEST(Framing, RecordsThatWouldSendACountOfZeroAreRefusedBeforeAnyByte) {
  ScriptedLink rig({});
  uint8_t data[2] = {};
  CommandRecord erase;
  erase.Code = 0x43;
  erase.Count = 0;
  erase.Data = data;
  EXPECT_EQ(rig.Link.SendCommand(erase), ResultBadSettings);
  CommandRecord noList;
  noList.Code = 0x44;
  noList.ExtendedPageCount = 2;
  EXPECT_EQ(rig.Link.SendCommand(noList), ResultNullArgument);
  CommandRecord read;
  read.Code = 0x11;
  read.Data = data;
  read.Length = 0;
  EXPECT_EQ(rig.Link.SendCommand(read), ResultBadSettings);
  EXPECT_TRUE(rig.Device.Received.empty());
  Link closed;
  EXPECT_EQ(closed.SendCommand(read), ResultPortClosed);
}

TEST(Framing, SendFailedWhenTheLineTakesOnlyPartOfAStep) {
  test::RecordingLine::State line;
  line.WriteLimit = 1;
  Link link;
  link.SerialPort.SetOpener(test::RecordingOpener(line));
  link.SerialPort.DevicePath = "/dev/fake";
  ASSERT_EQ(link.OpenPort(), ResultOk);
  link.CurrentBootloaderInfo.Flags = test::AllCommands();
  EXPECT_EQ(link.Go(0x08000000), ResultSendFailed);
  EXPECT_EQ(ToHex(line.Written), "21");
}

}  // namespace
}  // namespace varnel
