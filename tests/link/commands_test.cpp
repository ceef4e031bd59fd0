// Every bootloader command, byte for byte, in both acknowledge variants.
#include <gtest/gtest.h>

#include <functional>

#include "link/protocol.h"
#include "link_test_support.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Cat;
using test::Hex;
using test::ScriptedLink;
using test::ToHex;
using test::Turn;

// Checks each bootloader command by playing a scripted conversation: a turn lists the bytes the
// host must send and the bytes the device then answers. A test builds a ScriptedLink from such
// turns, with a variant and a set of offered commands where it matters, calls one method of the
// link and checks its result. Only after that call can the sent bytes be compared with the whole
// script, as hex text so that a failure is readable. Variant 0x79 adds complements and checksums
// that 0x75 mostly leaves out, so many scripts come in pairs. The record in CurrentBootloaderInfo
// connects the commands: the GET group fills it, and its flags decide what later calls may send.
void ExpectHostSent(const ScriptedLink& rig) {
  EXPECT_EQ(ToHex(rig.Device.Received), ToHex(rig.Device.ExpectedHost()));
}

// ---- GET, GET VERSION, GET ID ----------------------------------------------------------------

TEST(GetCommands, ListedCodesSetTheirFlagsAndUnknownOnesAreIgnored) {
  // After the acknowledge, 0C announces twelve codes, and the version byte 22 comes before them
  // uncounted. 0x50 is the code without a flag; a closing 79 ends the answer.
  ScriptedLink rig({{Hex("00 FF"), Hex("79 0C 22 00 01 02 11 21 31 43 50 63 73 82 92 79")}});
  rig.Link.CurrentBootloaderInfo = BootloaderInfo{};
  rig.Link.CurrentBootloaderInfo.IdLength = 2;
  rig.Link.CurrentBootloaderInfo.IdBytes = {4, 0x14};
  CommandSet set;
  // Set beforehand to prove that the caller's set is cleared first: 0x44 is not in the answer, so
  // this flag must come back as 0.
  set.ExtendedErase = 1;
  uint8_t version = 0;
  ASSERT_EQ(rig.Link.GetCommands(&set, &version), ResultOk);
  ExpectHostSent(rig);
  EXPECT_EQ(version, 0x22);
  const BootloaderInfo& info = rig.Link.CurrentBootloaderInfo;
  EXPECT_EQ(info.Version, 0x22);
  EXPECT_EQ(info.CommandCount, 12);
  EXPECT_EQ(info.IdLength, 0);  // replaced whole
  EXPECT_TRUE(info.IdBytes.empty());
  // The list itself is kept as the bootloader gave it, the unknown code included.
  EXPECT_EQ(info.Codes, Hex("00 01 02 11 21 31 43 50 63 73 82 92"));
  // The cast gives both pointers the same type, which the braced list needs, since info is a const
  // reference and set is not const.
  for (const CommandSet* s : {&info.Flags, static_cast<const CommandSet*>(&set)}) {
    EXPECT_EQ(s->Get, 1);
    EXPECT_EQ(s->GetVersion, 1);
    EXPECT_EQ(s->GetId, 1);
    EXPECT_EQ(s->Read, 1);
    EXPECT_EQ(s->Go, 1);
    EXPECT_EQ(s->Write, 1);
    EXPECT_EQ(s->Erase, 1);
    EXPECT_EQ(s->ExtendedErase, 0);
    EXPECT_EQ(s->WriteProtect, 1);
    EXPECT_EQ(s->WriteUnprotect75, 0);
    EXPECT_EQ(s->WriteUnprotect, 1);
    EXPECT_EQ(s->ReadoutProtect, 1);
    EXPECT_EQ(s->ReadoutUnprotect91, 0);
    EXPECT_EQ(s->ReadoutUnprotect, 1);
  }
}

TEST(GetCommands, AfterAFailedActivationGetIsSentInVariant79) {
  // The variant is 0, as after an activation that failed, yet GET goes out with its complement and
  // a good answer settles the variant as 0x79. In the answer, 01 counts one code, 0x44, after the
  // version 0x31.
  ScriptedLink rig({{Hex("00 FF"), Hex("79 01 31 44 79")}}, 0);
  rig.Link.AckByte = 0x79;
  CommandSet set;
  uint8_t version = 0;
  ASSERT_EQ(rig.Link.GetCommands(&set, &version), ResultOk);
  ExpectHostSent(rig);
  EXPECT_EQ(rig.Link.AckVariant, 0x79);
  EXPECT_EQ(version, 0x31);
  EXPECT_EQ(set.ExtendedErase, 1);
  EXPECT_EQ(set.Erase, 0);
}

TEST(GetCommands, FailuresKeepTheOldRecord) {
  struct Case {
    const char* Answer;
    ProtocolResult Result;
  };
  // A NACK to the code is a refused command, a NACK in place of the closing acknowledge a refused
  // step. 02 promises two codes, but only one follows the version, so that answer runs into the
  // time-out. In the third case the list is complete and still not stored: the record changes only
  // after the closing acknowledge.
  const Case cases[] = {{"1F", ResultCommandRefused},
                        {"79 02 22 00", ResultNoAnswer},
                        {"79 01 22 00 1F", ResultStepRefused},
                        {"", ResultNoAnswer}};
  for (const Case& c : cases) {
    ScriptedLink rig({{Hex("00 FF"), Hex(c.Answer)}});
    rig.Link.CurrentBootloaderInfo.Version = 0x99;
    CommandSet set;
    uint8_t version = 0;
    EXPECT_EQ(rig.Link.GetCommands(&set, &version), c.Result) << c.Answer;
    EXPECT_EQ(rig.Link.CurrentBootloaderInfo.Version, 0x99);
  }
  ScriptedLink rig({});
  uint8_t version = 0;
  CommandSet set;
  // Both pointers are required and checked before anything is sent, as the empty script confirms.
  EXPECT_EQ(rig.Link.GetCommands(nullptr, &version), ResultNullArgument);
  EXPECT_EQ(rig.Link.GetCommands(&set, nullptr), ResultNullArgument);
  EXPECT_TRUE(rig.Device.Received.empty());
}

TEST(GetCommands, Variant75TakesEveryCommandButExtendedEraseAsOffered) {
  ScriptedLink rig({{Hex("01"), Hex("22 00 00 75")}}, 0x75, CommandSet{});
  // The record starts with only this flag set. It must survive, because this variant has no list
  // that could confirm or deny 0x44, while the caller's set does not receive it.
  rig.Link.CurrentBootloaderInfo.Flags.ExtendedErase = 1;
  CommandSet set;
  uint8_t version = 0;
  ASSERT_EQ(rig.Link.GetCommands(&set, &version), ResultOk);
  ExpectHostSent(rig);  // no GET: only GET VERSION, without an acknowledge after its code
  EXPECT_EQ(version, 0x22);
  EXPECT_EQ(rig.Link.CurrentBootloaderInfo.Flags.ExtendedErase, 1);
  EXPECT_EQ(set.ExtendedErase, 0);
  for (const CommandSet* s : {&rig.Link.CurrentBootloaderInfo.Flags, &set}) {  // both mutable
    // Adding the flags checks all thirteen others at once: the sum is 13 only if each of them is
    // 1.
    EXPECT_EQ(s->Get + s->GetVersion + s->GetId + s->Read + s->Go + s->Write + s->Erase +
                  s->WriteProtect + s->WriteUnprotect75 + s->WriteUnprotect + s->ReadoutProtect +
                  s->ReadoutUnprotect91 + s->ReadoutUnprotect,
              13);
  }
  EXPECT_EQ(rig.Link.AckVariant, 0x75);
}

TEST(GetVersion, BothVariants) {
  ScriptedLink v79({{Hex("01 FE"), Hex("79 22 01 02 79")}});
  // A value GET VERSION does not deliver, set here to show that only part of the record is
  // updated, whereas GET replaces it whole.
  v79.Link.CurrentBootloaderInfo.CommandCount = 11;
  uint8_t version = 0, ob1 = 0, ob2 = 0;
  ASSERT_EQ(v79.Link.GetVersion(&version, &ob1, &ob2), ResultOk);
  ExpectHostSent(v79);
  EXPECT_EQ(version, 0x22);
  EXPECT_EQ(ob1, 1);
  EXPECT_EQ(ob2, 2);
  EXPECT_EQ(v79.Link.CurrentBootloaderInfo.Version, 0x22);
  EXPECT_EQ(v79.Link.CurrentBootloaderInfo.OptionByte2, 2);
  EXPECT_EQ(v79.Link.CurrentBootloaderInfo.CommandCount, 11);  // kept

  // In this variant the version follows the code directly; the only acknowledge is the one at the
  // end. The output variables are reused, so ob1 must change from 1 to 3.
  ScriptedLink v75({{Hex("01"), Hex("10 03 04 75")}}, 0x75);
  ASSERT_EQ(v75.Link.GetVersion(&version, &ob1, &ob2), ResultOk);
  ExpectHostSent(v75);
  EXPECT_EQ(version, 0x10);
  EXPECT_EQ(ob1, 3);

  ScriptedLink nack({{Hex("01 FE"), Hex("79 22 01 02 1F")}});
  EXPECT_EQ(nack.Link.GetVersion(&version, &ob1, &ob2), ResultStepRefused);
  ScriptedLink none({});
  EXPECT_EQ(none.Link.GetVersion(nullptr, &ob1, &ob2), ResultNullArgument);
}

TEST(GetDeviceId, CountIsNPlusOneAndTheBytesAreKept) {
  ScriptedLink rig({{Hex("02 FD"), Hex("79 01 04 14 79")}, {Hex("02 FD"), Hex("79 01 04 14 79")}});
  uint8_t count = 0;
  // A null buffer is allowed: the caller can ask for the count, provide room and call again. Each
  // call sends the command anew, hence two equal turns.
  ASSERT_EQ(rig.Link.GetDeviceId(&count, nullptr), ResultOk);
  EXPECT_EQ(count, 2);
  uint8_t id[2] = {};
  ASSERT_EQ(rig.Link.GetDeviceId(&count, id), ResultOk);
  ExpectHostSent(rig);
  EXPECT_EQ(id[0], 0x04);
  EXPECT_EQ(id[1], 0x14);
  EXPECT_EQ(rig.Link.CurrentBootloaderInfo.IdLength, 2);
  EXPECT_EQ(rig.Link.CurrentBootloaderInfo.IdBytes, Hex("04 14"));

  // Variant 0x75 has no complement after the code.
  ScriptedLink v75({{Hex("02"), Hex("75 00 07 75")}}, 0x75);
  ASSERT_EQ(v75.Link.GetDeviceId(&count, id), ResultOk);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(id[0], 0x07);
}

TEST(GetDeviceId, AnIdentifierTooLongToCountIsRefused) {
  // FF announces 256 bytes, one more than the uint8_t count can hold; it would wrap to 0. The
  // answer is otherwise complete and acknowledged, yet it is refused, and both the caller's count
  // and the record stay as they were.
  Bytes answer = Hex("79 FF");
  answer.insert(answer.end(), 256, 0xAB);
  answer.push_back(0x79);
  ScriptedLink rig({{Hex("02 FD"), answer}});
  rig.Link.CurrentBootloaderInfo.IdLength = 2;
  uint8_t count = 9;
  EXPECT_EQ(rig.Link.GetDeviceId(&count, nullptr), ResultStepRefused);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(rig.Link.CurrentBootloaderInfo.IdLength, 2);
  ScriptedLink none({});
  EXPECT_EQ(none.Link.GetDeviceId(nullptr, nullptr), ResultNullArgument);
}

// ---- READ MEMORY, GO, WRITE MEMORY -----------------------------------------------------------

TEST(ReadMemory, FiveBytesAtTheOptionAreaReadSix) {
  // An odd length is rounded up: 5 becomes 6, sent as 05 with its complement FA. The address is
  // followed by the XOR of its bytes, 1F ^ FF ^ F8 ^ 00 = 18.
  ScriptedLink rig({{Hex("11 EE"), Hex("79")},
                    {Hex("1F FF F8 00 18"), Hex("79")},
                    {Hex("05 FA"), Hex("79 A0 A1 A2 A3 A4 A5")}});
  uint8_t out[8];
  std::fill(std::begin(out), std::end(out), 0x11);
  ASSERT_EQ(rig.Link.ReadMemory(0x1FFFF800, 5, out), ResultOk);
  ExpectHostSent(rig);
  // All six bytes land in the buffer, not just the five asked for, so a caller with an odd length
  // must provide one byte more. ReadBlocks differs here and copies only what was requested.
  EXPECT_EQ(Bytes(out, out + 8), Hex("A0 A1 A2 A3 A4 A5 11 11"));
}

TEST(ReadMemory, Variant75SendsNoChecksumsAndAwaitsNoAcknowledgeAfterTheCount) {
  ScriptedLink rig(
      {{Hex("11"), Hex("75")}, {Hex("08 00 01 00"), Hex("75")}, {Hex("03"), Hex("01 02 03 04")}},
      0x75);
  uint8_t out[4] = {};
  ASSERT_EQ(rig.Link.ReadMemory(0x08000100, 4, out), ResultOk);
  ExpectHostSent(rig);
  EXPECT_EQ(Bytes(out, out + 4), Hex("01 02 03 04"));
}

TEST(ReadMemory, EachStepHasItsOwnFailure) {
  struct Case {
    std::vector<Turn> Turns;
    ProtocolResult Result;
  };
  // The same NACK has two meanings: after the code the command is refused, after the address or
  // the count a step is. The last case acknowledges everything but delivers three of four bytes,
  // which counts as no answer.
  const Case cases[] = {
      {{{Hex("11 EE"), Hex("1F")}}, ResultCommandRefused},
      {{{Hex("11 EE"), Hex("79")}, {Hex("08 00 00 00 08"), Hex("1F")}}, ResultStepRefused},
      {{{Hex("11 EE"), Hex("79")}, {Hex("08 00 00 00 08"), Hex("79")}, {Hex("03 FC"), Hex("1F")}},
       ResultStepRefused},
      {{{Hex("11 EE"), Hex("79")},
        {Hex("08 00 00 00 08"), Hex("79")},
        {Hex("03 FC"), Hex("79 01 02 03")}},
       ResultNoAnswer},
  };
  for (const Case& c : cases) {
    ScriptedLink rig(c.Turns);
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(rig.Link.ReadMemory(0x08000000, 4, out), c.Result);
    ExpectHostSent(rig);
    EXPECT_EQ(Bytes(out, out + 4), Hex("EE EE EE EE"));  // a failed read leaves it alone
  }
}

TEST(ReadMemory, ChecksInOrderPortFlagPointerLength) {
  Link closed;
  uint8_t out[4];
  EXPECT_EQ(closed.ReadMemory(0, 4, out), ResultPortClosed);
  CommandSet noRead = test::AllCommands();
  noRead.Read = 0;
  ScriptedLink refused({}, 0x79, noRead);
  // Both the flag and the pointer are wrong here, and the flag's result must win.
  EXPECT_EQ(refused.Link.ReadMemory(0, 4, nullptr), ResultCommandRefused);
  ScriptedLink rig({});
  EXPECT_EQ(rig.Link.ReadMemory(0, 4, nullptr), ResultNullArgument);
  EXPECT_EQ(rig.Link.ReadMemory(0, 0, out), ResultBadSettings);
  EXPECT_EQ(rig.Link.ReadMemory(0, 255, out), ResultBadSettings);
  EXPECT_TRUE(rig.Device.Received.empty());
  EXPECT_TRUE(refused.Device.Received.empty());
}

TEST(Go, TheAddressMustBeAcknowledged) {
  // A NACK after the address is the bootloader refusing to jump there: nothing runs.
  const std::pair<const char*, ProtocolResult> answers[] = {
      {"79", ResultOk}, {"1F", ResultStepRefused}, {"AB", ResultStepRefused}};
  for (const auto& [answer, result] : answers) {
    ScriptedLink rig({{Hex("21 DE"), Hex("79")}, {Hex("08 00 00 00 08"), Hex(answer)}});
    EXPECT_EQ(rig.Link.Go(0x08000000), result) << answer;
    ExpectHostSent(rig);
  }
  ScriptedLink refused({{Hex("21 DE"), Hex("79")}, {Hex("08 00 00 00 08"), Hex("1F")}});
  // The result carries a text beside its code, naming the command, the address and the step that
  // failed. The wording is compared exactly, so a change to it must be made here as well.
  EXPECT_EQ(refused.Link.Go(0x08000000).CauseText(),
            "GO (0x21) at 0x08000000: NACK (0x1F) to the address");
  ScriptedLink none({{Hex("21 DE"), Hex("79")}, {Hex("08 00 00 00 08"), {}}});
  EXPECT_EQ(none.Link.Go(0x08000000), ResultNoAnswer);
  ScriptedLink v75({{Hex("21"), Hex("75")}, {Hex("08 00 10 00"), Hex("75")}}, 0x75);
  EXPECT_EQ(v75.Link.Go(0x08001000), ResultOk);
  ExpectHostSent(v75);
}

TEST(WriteMemory, OddLengthSendsTheFollowingByteAndTheChecksum) {
  // Four bytes for a length of 3: the count is rounded up, so an odd length takes one byte behind
  // the data. The checksum covers the count as well: 03 ^ 01 ^ 02 ^ 03 ^ FF = FC.
  const uint8_t source[4] = {0x01, 0x02, 0x03, 0xFF};
  ScriptedLink rig({{Hex("31 CE"), Hex("79")},
                    {Hex("08 00 00 00 08"), Hex("79")},
                    {Hex("03 01 02 03 FF FC"), Hex("79")}});
  EXPECT_EQ(rig.Link.WriteMemory(0x08000000, 3, source), ResultOk);
  ExpectHostSent(rig);

  ScriptedLink v75(
      {{Hex("31"), Hex("75")}, {Hex("08 00 00 00"), Hex("75")}, {Hex("03 01 02 03 FF"), Hex("75")}},
      0x75);
  EXPECT_EQ(v75.Link.WriteMemory(0x08000000, 3, source), ResultOk);
  ExpectHostSent(v75);
}

TEST(WriteMemory, CountDataAndChecksumAreThreeWrites) {
  test::RecordingLine::State line;
  // One acknowledge each for the code, the address and the data.
  line.Incoming = {0x79, 0x79, 0x79};
  Link link;
  link.SerialPort.SetOpener(test::RecordingOpener(line));
  link.SerialPort.DevicePath = "/dev/fake";
  ASSERT_EQ(link.OpenPort(), ResultOk);
  link.CurrentBootloaderInfo.Flags = test::AllCommands();
  const uint8_t source[4] = {1, 2, 3, 4};
  // Opening the port may leave entries of its own, so the log is emptied to compare just the calls
  // of this write.
  line.Calls.clear();
  EXPECT_EQ(link.WriteMemory(0x08000000, 4, source), ResultOk);
  EXPECT_EQ(line.Calls,
            (std::vector<std::string>{"D", "W2", "R1", "W5", "R1", "W1", "W4", "W1", "R1"}));
}

TEST(WriteMemory, ANackAfterTheDataIsAStepRefusal) {
  const uint8_t source[2] = {0xAA, 0x55};
  ScriptedLink rig({{Hex("31 CE"), Hex("79")},
                    {Hex("08 00 00 00 08"), Hex("79")},
                    {Hex("01 AA 55 FE"), Hex("1F")}});
  EXPECT_EQ(rig.Link.WriteMemory(0x08000000, 2, source), ResultStepRefused);
  ExpectHostSent(rig);
  ScriptedLink none({});
  EXPECT_EQ(none.Link.WriteMemory(0, 2, nullptr), ResultNullArgument);
  EXPECT_EQ(none.Link.WriteMemory(0, 255, source), ResultBadSettings);
}

TEST(WriteMemory, ListenModeSendsTheRightChecksum) {
  // The line hears every byte it sends; the device's answers follow the echoes.
  const uint8_t source[2] = {0xAA, 0x55};
  ScriptedLink rig({{Hex("31 CE"), Hex("79")},
                    {Hex("08 00 00 00 08"), Hex("79")},
                    {Hex("01 AA 55 FE"), Hex("79")}},
                   0x79, test::AllCommands(), true);
  // The host has to take its own bytes off the line before it looks for the acknowledge. The
  // checksum must still come from the bytes sent, 01 ^ AA ^ 55 = FE.
  rig.Link.SerialPort.EchoMode = 2;
  EXPECT_EQ(rig.Link.WriteMemory(0x08000000, 2, source), ResultOk);
  ExpectHostSent(rig);
}

TEST(ReadMemory, EchoModeSendsEveryReceivedByteBack) {
  // Each byte the host receives goes back before its next step, so every later turn begins with
  // the echoed 79. The final turn holds the echo of the acknowledge and both data bytes, and needs
  // no answer.
  ScriptedLink rig({{Hex("11 EE"), Hex("79")},
                    {Hex("79 08 00 00 00 08"), Hex("79")},
                    {Hex("79 01 FE"), Hex("79 C1 C2")},
                    {Hex("79 C1 C2"), {}}});
  rig.Link.SerialPort.EchoMode = 1;
  uint8_t out[2] = {};
  EXPECT_EQ(rig.Link.ReadMemory(0x08000000, 2, out), ResultOk);
  ExpectHostSent(rig);
  EXPECT_EQ(Bytes(out, out + 2), Hex("C1 C2"));
}

// ---- ERASE, EXTENDED ERASE -------------------------------------------------------------------

CommandSet Offering(bool erase, bool extended) {
  CommandSet s = test::AllCommands();
  s.Erase = erase ? 1 : 0;
  s.ExtendedErase = extended ? 1 : 0;
  return s;
}

TEST(ErasePages, TheClosingAcknowledgeIsAwaitedAsLongAsTheEraseMayTake) {
  // The port's time-outs during the closing acknowledge and after it: the erase's own work (by
  // default 34.2 s for everything, 2 s per unit) plus T, then T again.
  struct Case {
    bool Extended;
    uint16_t Count;
    uint32_t T;
    std::vector<uint32_t> Waits;
  };
  // For 23 pages the groups are 10, 10 and 3: 10 * 2000 + 5000 = 25000 twice, then 3 * 2000 + 5000
  // = 11000. T is restored after every group, not just at the end.
  const Case cases[] = {
      {false, 0xFFFF, 5000, {39200, 5000}},
      {false, 3, 5000, {11000, 5000}},
      {false, 23, 5000, {25000, 5000, 25000, 5000, 11000, 5000}},
      {true, 0xFFFF, 5000, {39200, 5000}},
      {true, 2, 5000, {9000, 5000}},
      {false, 1, 1000, {3000, 1000}},
  };
  for (const Case& c : cases) {
    test::RecordingLine::State line;
    // The longest case has three groups with two acknowledges each, so eight are enough for every
    // case.
    line.Incoming.assign(8, 0x79);
    Link link;
    link.SerialPort.SetOpener(test::RecordingOpener(line));
    link.SerialPort.DevicePath = "/dev/fake";
    ASSERT_EQ(link.OpenPort(), ResultOk);
    link.CurrentBootloaderInfo.Flags = CommandSet{};
    link.CurrentBootloaderInfo.Flags.Erase = c.Extended ? 0 : 1;
    link.CurrentBootloaderInfo.Flags.ExtendedErase = c.Extended ? 1 : 0;
    ASSERT_EQ(link.SetTimeouts(c.T), ResultOk);
    line.Timeouts.clear();
    // Erasing everything needs no list, so one element stands in rather than 65535.
    std::vector<uint16_t> pages(c.Count == 0xFFFF ? 1u : c.Count, 1);
    EXPECT_EQ(link.ErasePages(c.Count, pages.data()), ResultOk) << c.Count;
    EXPECT_EQ(line.Timeouts, c.Waits) << c.Extended << " " << c.Count;
    EXPECT_EQ(link.SerialPort.Timeouts.ReadIntervalTimeout, c.T);
  }
}

TEST(ErasePages, TwentyThreePagesGoInGroupsOfTenTenAndThree) {
  std::vector<uint16_t> pages;
  // Numbers above 0xFF show that this command carries only the low byte: the last page, 0x100 + 66
  // = 0x142, goes out as 42. The cast below builds the expected list in the same way.
  for (uint16_t p = 0; p < 23; ++p) pages.push_back(static_cast<uint16_t>(0x100 + p * 3));
  std::vector<Turn> turns;
  for (size_t first : {0u, 10u, 20u}) {
    const size_t g = std::min<size_t>(10, 23 - first);
    // The first byte is the group's size minus one, 9 or 2, and the closing XOR includes it.
    Bytes list{static_cast<uint8_t>(g - 1)};
    for (size_t i = 0; i < g; ++i) list.push_back(static_cast<uint8_t>(pages[first + i]));
    list.push_back(test::XorOf(list));
    turns.push_back({Hex("43 BC"), Hex("79")});
    turns.push_back({list, Hex("79")});
  }
  ScriptedLink rig(turns, 0x79, Offering(true, false));
  EXPECT_EQ(rig.Link.ErasePages(23, pages.data()), ResultOk);
  ExpectHostSent(rig);
  EXPECT_EQ(rig.Device.Received.size(), 3 * 2 + (1 + 10 + 1) * 2 + (1 + 3 + 1));
}

TEST(ErasePages, GlobalEraseAndEmptyLists) {
  // FF in place of a count means everything, and the 00 after it is its complement. No list is
  // read, so the pointer may be null.
  ScriptedLink global({{Hex("43 BC"), Hex("79")}, {Hex("FF 00"), Hex("79")}}, 0x79,
                      Offering(true, false));
  EXPECT_EQ(global.Link.ErasePages(0xFFFF, nullptr), ResultOk);
  ExpectHostSent(global);

  ScriptedLink global75({{Hex("43"), Hex("75")}, {Hex("FF"), Hex("75")}}, 0x75,
                        Offering(true, false));
  EXPECT_EQ(global75.Link.ErasePages(0xFFFF, nullptr), ResultOk);
  ExpectHostSent(global75);

  const uint16_t one = 5;
  ScriptedLink empty({}, 0x79, Offering(true, true));
  // Zero pages is a success that sends nothing, but the pointer is still checked: only the count
  // 0xFFFF excuses a null list.
  EXPECT_EQ(empty.Link.ErasePages(0, &one), ResultOk);
  EXPECT_EQ(empty.Link.ErasePages(0, nullptr), ResultNullArgument);
  EXPECT_TRUE(empty.Device.Received.empty());

  ScriptedLink extendedOnly({}, 0x79, Offering(false, true));
  EXPECT_EQ(extendedOnly.Link.ErasePages(3, nullptr), ResultNullArgument);
  ScriptedLink neither({}, 0x79, Offering(false, false));
  EXPECT_EQ(neither.Link.ErasePages(0xFFFF, nullptr), ResultCommandRefused);
  EXPECT_TRUE(neither.Device.Received.empty());
}

TEST(ErasePages, ExtendedErasePagesAreSixteenBitsMostSignificantFirst) {
  const uint16_t pages[2] = {0x0001, 0x0002};
  // The count minus one is 16 bits wide too: 00 01 for two pages. The checksum is the XOR of all
  // bytes before it, 01 ^ 01 ^ 02 = 02.
  ScriptedLink rig({{Hex("44 BB"), Hex("79")}, {Hex("00 01 00 01 00 02 02"), Hex("79")}}, 0x79,
                   Offering(false, true));
  EXPECT_EQ(rig.Link.ErasePages(2, pages), ResultOk);
  ExpectHostSent(rig);

  ScriptedLink mass({{Hex("44 BB"), Hex("79")}, {Hex("FF FF 00"), Hex("79")}}, 0x79,
                    Offering(false, true));
  EXPECT_EQ(mass.Link.ErasePages(0xFFFF, nullptr), ResultOk);
  ExpectHostSent(mass);

  // A variant 0x75 line reaches it only with a flag left from an earlier GET: no checksum.
  const uint16_t big[1] = {0x0123};
  ScriptedLink v75({{Hex("44"), Hex("75")}, {Hex("00 00 01 23"), Hex("75")}}, 0x75,
                   Offering(false, true));
  EXPECT_EQ(v75.Link.ErasePages(1, big), ResultOk);
  ExpectHostSent(v75);
}

TEST(ErasePages, ABootloaderListingBothGetsBoth) {
  const uint16_t pages[1] = {0x0207};
  // The page list is run through both commands, 0x43 first. Page 0x0207 appears as its low byte 07
  // in the first and as 02 07 in the second, with the checksums 07 and 05.
  ScriptedLink rig({{Hex("43 BC"), Hex("79")},
                    {Hex("00 07 07"), Hex("79")},
                    {Hex("44 BB"), Hex("79")},
                    {Hex("00 00 02 07 05"), Hex("79")}},
                   0x79, Offering(true, true));
  EXPECT_EQ(rig.Link.ErasePages(1, pages), ResultOk);
  ExpectHostSent(rig);
}

TEST(ErasePages, TheFirstFailingGroupEndsTheOperation) {
  std::vector<uint16_t> pages(15);
  for (uint16_t i = 0; i < 15; ++i) pages[i] = i;
  Bytes first{9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  first.push_back(test::XorOf(first));
  // The second group is refused at its code. The remaining five pages are not sent, and the
  // extended erase, although offered, is not started.
  ScriptedLink rig({{Hex("43 BC"), Hex("79")}, {first, Hex("79")}, {Hex("43 BC"), Hex("1F")}}, 0x79,
                   Offering(true, true));
  EXPECT_EQ(rig.Link.ErasePages(15, pages.data()), ResultCommandRefused);
  ExpectHostSent(rig);
}

// ---- Protection ------------------------------------------------------------------------------

TEST(WriteProtect, TheListChecksumGoesOutInBothVariants) {
  const uint8_t sectors[2] = {1, 2};
  ScriptedLink v79({{Hex("63 9C"), Hex("79")}, {Hex("01 01 02 02"), Hex("79")}});
  EXPECT_EQ(v79.Link.WriteProtect(2, sectors), ResultOk);
  ExpectHostSent(v79);
  // An exception to the rule of this variant: the list keeps its checksum, 01 ^ 01 ^ 02 = 02,
  // while erase lists and written data go without one.
  ScriptedLink v75({{Hex("63"), Hex("75")}, {Hex("01 01 02 02"), Hex("75")}}, 0x75);
  EXPECT_EQ(v75.Link.WriteProtect(2, sectors), ResultOk);
  ExpectHostSent(v75);
  ScriptedLink nack({{Hex("63 9C"), Hex("79")}, {Hex("01 01 02 02"), Hex("1F")}});
  EXPECT_EQ(nack.Link.WriteProtect(2, sectors), ResultStepRefused);
  ScriptedLink none({});
  EXPECT_EQ(none.Link.WriteProtect(2, nullptr), ResultNullArgument);
  EXPECT_EQ(none.Link.WriteProtect(0, sectors), ResultBadSettings);
  EXPECT_TRUE(none.Device.Received.empty());
}

// One protection command in one variant: Run calls the method, and Code holds the bytes the host
// must send for it, with the complement in 0x79.
struct ProtectionCase {
  const char* Name;
  std::function<LinkResult(Link&)> Run;
  int Variant;
  const char* Code;
};

TEST(Protection, ASecondAcknowledgeEndsEachCommand) {
  const ProtectionCase cases[] = {
      {"unprotect79", [](Link& l) { return l.WriteUnprotect(); }, 0x79, "73 8C"},
      {"unprotect75", [](Link& l) { return l.WriteUnprotect(); }, 0x75, "71"},
      {"readout79", [](Link& l) { return l.ReadoutProtect(); }, 0x79, "82 7D"},
      {"readout75", [](Link& l) { return l.ReadoutProtect(); }, 0x75, "82"},
      {"unreadout79", [](Link& l) { return l.ReadoutUnprotect(); }, 0x79, "92 6D"},
  };
  for (const ProtectionCase& c : cases) {
    // The acknowledge byte has the same value as the variant. The first one accepts the code and
    // the second reports the end of the work, so a NACK in second place is a refused step and
    // silence there is no answer.
    const Bytes ack{static_cast<uint8_t>(c.Variant)};
    ScriptedLink ok({{Hex(c.Code), Cat({ack, ack})}}, c.Variant);
    EXPECT_EQ(c.Run(ok.Link), ResultOk) << c.Name;
    ExpectHostSent(ok);
    ScriptedLink late({{Hex(c.Code), Cat({ack, Hex("1F")})}}, c.Variant);
    EXPECT_EQ(c.Run(late.Link), ResultStepRefused) << c.Name;
    ScriptedLink missing({{Hex(c.Code), ack}}, c.Variant);
    EXPECT_EQ(c.Run(missing.Link), ResultNoAnswer) << c.Name;
  }
}

TEST(Protection, FlagsAreConsultedBeforeAnyByte) {
  CommandSet no71 = test::AllCommands();
  no71.WriteUnprotect75 = 0;
  ScriptedLink v75({}, 0x75, no71);
  EXPECT_EQ(v75.Link.WriteUnprotect(), ResultCommandRefused);
  ScriptedLink v79({{Hex("73 8C"), Hex("79 79")}}, 0x79, no71);  // 0x71 matters only in 0x75
  EXPECT_EQ(v79.Link.WriteUnprotect(), ResultOk);

  // No command is offered, and the arguments are otherwise valid, so each refusal comes from the
  // flag alone. GetCommands is absent from this list because it fills the flags and has to work
  // without them.
  ScriptedLink nothing({}, 0x79, CommandSet{});
  uint8_t b[4] = {};
  const uint16_t page = 1;
  EXPECT_EQ(nothing.Link.WriteUnprotect(), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.ReadoutProtect(), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.ReadoutUnprotect(), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.WriteProtect(1, b), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.Go(0), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.WriteMemory(0, 4, b), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.ReadMemory(0, 4, b), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.ErasePages(1, &page), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.GetDeviceId(b, b), ResultCommandRefused);
  EXPECT_EQ(nothing.Link.GetVersion(b, b, b), ResultCommandRefused);
  EXPECT_TRUE(nothing.Device.Received.empty());

  // Without an open port, that result is returned by every command here, GetCommands included.
  Link closed;
  EXPECT_EQ(closed.WriteUnprotect(), ResultPortClosed);
  EXPECT_EQ(closed.ReadoutProtect(), ResultPortClosed);
  EXPECT_EQ(closed.ReadoutUnprotect(), ResultPortClosed);
  EXPECT_EQ(closed.WriteProtect(1, b), ResultPortClosed);
  EXPECT_EQ(closed.Go(0), ResultPortClosed);
  EXPECT_EQ(closed.ErasePages(1, &page), ResultPortClosed);
  EXPECT_EQ(closed.GetDeviceId(b, b), ResultPortClosed);
  EXPECT_EQ(closed.GetVersion(b, b, b), ResultPortClosed);
  CommandSet set;
  EXPECT_EQ(closed.GetCommands(&set, b), ResultPortClosed);
}

}  // namespace
}  // namespace varnel
