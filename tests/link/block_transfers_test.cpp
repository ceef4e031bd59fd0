// Block cutting, read-back of a partial last block, skipping erased blocks and failures.
#include <gtest/gtest.h>

#include <numeric>

#include "flash_device.h"
#include "link/protocol.h"
#include "link_test_support.h"

namespace varnel {
namespace {

using Op = test::FlashDevice::Op;
using Ops = std::vector<Op>;

// Runs the link's block reads, writes and verifies against a flash held in memory, which logs each
// memory command as a letter, an address and a length. A test opens a FlashRig with a block size,
// calls a transfer and compares the log with the commands it expects, in order. The log shows what
// was asked of the device and the memory shows what came of it, so an extra read or a misplaced
// byte is caught even when the result is ResultOk. A rig's log grows across its calls, so a second
// call adds to it unless the test clears it.
constexpr uint32_t kBase = 0x08000000;

// Device is declared before Link, so it is built first and destroyed last: the link's port opener
// is made from it and must not outlive it.
struct FlashRig {
  explicit FlashRig(int32_t blockSize, CommandSet offered = test::AllCommands())
      : Device(kBase, 4096) {
    Link.SerialPort.SetOpener(MemorySerialOpener(Device));
    Link.SerialPort.DevicePath = "/memory";
    EXPECT_EQ(Link.OpenPort(), ResultOk);
    // The flags are set by hand, without GetCommands, so a test can withhold a command such as
    // Read and the log holds nothing before the transfer under test.
    Link.CurrentBootloaderInfo.Flags = offered;
    Link.BlockSize = blockSize;
  }
  test::FlashDevice Device;
  varnel::Link Link;
};

// Byte i is seed + 7 * i modulo 256, for example 1, 8, 15. As 7 is odd, values repeat only after
// 256 bytes, so blocks of 252 swapped or written at the wrong address do not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(WriteBlocks, AThousandBytesInBlocksOf252) {
  FlashRig rig(252);
  const std::vector<uint8_t> data = Pattern(1000);
  // 1000 = 3 * 252 + 244. The last block is short but even, so it is written as it stands, without
  // a read first.
  ASSERT_EQ(rig.Link.WriteBlocks(kBase, data.data(), 1000, false), ResultOk);
  EXPECT_EQ(rig.Device.Ops, (Ops{{'W', kBase, 252},
                                 {'W', kBase + 252, 252},
                                 {'W', kBase + 504, 252},
                                 {'W', kBase + 756, 244}}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.Device.Memory.begin()));
  // The byte right after the data must still hold the erased value: the short block is not filled
  // up to 252.
  EXPECT_EQ(rig.Device.Memory[1000], 0xFF);
}

TEST(WriteBlocks, AnOddPartialBlockPutsBackTheDevicesOwnByte) {
  struct Case {
    uint32_t Length;
    uint32_t ReadBack;  // 0: no read
    uint32_t Written;
  };
  for (const Case& c :
       {Case{3, 4, 4}, Case{4, 0, 4}, Case{5, 6, 6}, Case{1, 2, 2}, Case{6, 0, 6}}) {
    FlashRig rig(252);
    // The rising values make every neighbour recognisable. For a length of 3 the byte put back is
    // at index 19 and holds 0x40 + 19 = 0x53, so filling up with 0xFF would fail the memory
    // comparison.
    std::iota(rig.Device.Memory.begin(), rig.Device.Memory.end(), uint8_t{0x40});
    const std::vector<uint8_t> before = rig.Device.Memory;
    const std::vector<uint8_t> data = Pattern(c.Length, 0x90);
    ASSERT_EQ(rig.Link.WriteBlocks(kBase + 16, data.data(), c.Length, false), ResultOk);
    const Ops expectedOps = c.ReadBack != 0
                                ? Ops{{'R', kBase + 16, c.ReadBack}, {'W', kBase + 16, c.Written}}
                                : Ops{{'W', kBase + 16, c.Written}};
    EXPECT_EQ(rig.Device.Ops, expectedOps) << c.Length;
    // The data landed, and no byte beyond it changed.
    std::vector<uint8_t> expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 16);
    EXPECT_EQ(rig.Device.Memory, expected) << c.Length;
  }
}

TEST(WriteBlocks, AnOddTailAtTheEndOfFlashStaysInsideIt) {
  // The rig's flash is 4096 bytes: a tail that ends on its last byte must neither be read nor be
  // written beyond it, wherever it starts.
  struct Case {
    uint32_t Offset;  // of the data in the flash
    uint32_t Length;
    // The type needs its qualifier because the member has the same name, which would otherwise
    // change the meaning of Ops inside the struct.
    varnel::Ops Ops;
  };
  // An odd tail is widened by one byte, on the side that keeps it inside the flash. Five bytes at
  // 4091 end on 4095, so the byte before is taken in and six go out from 4090. Three bytes at 4092
  // start even, so the byte after is used. In the last case a whole block of 8 goes first and
  // leaves one byte at 4095, handled as the pair at 4094.
  const Case cases[] = {
      {4091, 5, {{'R', kBase + 4090, 6}, {'W', kBase + 4090, 6}}},
      {4095, 1, {{'R', kBase + 4094, 2}, {'W', kBase + 4094, 2}}},
      {4093, 3, {{'R', kBase + 4092, 4}, {'W', kBase + 4092, 4}}},
      {4092, 3, {{'R', kBase + 4092, 4}, {'W', kBase + 4092, 4}}},  // ends one before the end
      {4087, 9, {{'W', kBase + 4087, 8}, {'R', kBase + 4094, 2}, {'W', kBase + 4094, 2}}},
  };
  for (const Case& c : cases) {
    FlashRig rig(8);
    std::iota(rig.Device.Memory.begin(), rig.Device.Memory.end(), uint8_t{0x40});
    std::vector<uint8_t> expected = rig.Device.Memory;
    const std::vector<uint8_t> data = Pattern(c.Length, 0x90);
    ASSERT_EQ(rig.Link.WriteBlocks(kBase + c.Offset, data.data(), c.Length, false), ResultOk)
        << c.Offset;
    EXPECT_EQ(rig.Device.Ops, c.Ops) << c.Offset;
    std::copy(data.begin(), data.end(), expected.begin() + c.Offset);
    EXPECT_EQ(rig.Device.Memory, expected) << c.Offset;
  }
}

TEST(ReadAndVerifyBlocks, AnOddTailAtTheEndOfFlashIsReadInsideIt) {
  struct Case {
    uint32_t Offset;
    uint32_t Length;
    Op Read;
  };
  const Case cases[] = {
      {4091, 5, {'R', kBase + 4090, 6}},
      {4095, 1, {'R', kBase + 4094, 2}},
      {16, 5, {'R', kBase + 16, 6}},  // an even start reads on after the data, as before
  };
  for (const Case& c : cases) {
    FlashRig rig(8);
    std::iota(rig.Device.Memory.begin(), rig.Device.Memory.end(), uint8_t{0x40});
    // Copied from offset to offset + length only, so the neighbour byte that the device also
    // returns must have been dropped, whether it came before or after the wanted bytes.
    const std::vector<uint8_t> expected(rig.Device.Memory.begin() + c.Offset,
                                        rig.Device.Memory.begin() + c.Offset + c.Length);
    std::vector<uint8_t> read(c.Length, 0);
    ASSERT_EQ(rig.Link.ReadBlocks(kBase + c.Offset, read.data(), c.Length), ResultOk) << c.Offset;
    EXPECT_EQ(read, expected) << c.Offset;
    ASSERT_EQ(rig.Link.VerifyBlocks(kBase + c.Offset, expected.data(), c.Length, false), ResultOk)
        << c.Offset;
    // One entry is from ReadBlocks and one from VerifyBlocks: both must widen an odd tail in the
    // same way.
    EXPECT_EQ(rig.Device.Ops, (Ops{c.Read, c.Read})) << c.Offset;
  }
}

TEST(WriteBlocks, SkipBlankLeavesOutErasedBlocksOnlyWhenAsked) {
  // 53 bytes make three whole blocks and an odd tail of five, so without skipping the tail costs a
  // read of six and a write of six.
  std::vector<uint8_t> data(16 * 3 + 5, 0xFF);
  data[20] = 0x12;  // only the second block holds data
  FlashRig skip(16);
  ASSERT_EQ(skip.Link.WriteBlocks(kBase, data.data(), static_cast<uint32_t>(data.size()), true),
            ResultOk);
  EXPECT_EQ(skip.Device.Ops, (Ops{{'W', kBase + 16, 16}}));  // the blank tail is not even read

  FlashRig all(16);
  ASSERT_EQ(all.Link.WriteBlocks(kBase, data.data(), static_cast<uint32_t>(data.size()), false),
            ResultOk);
  EXPECT_EQ(all.Device.Ops, (Ops{{'W', kBase, 16},
                                 {'W', kBase + 16, 16},
                                 {'W', kBase + 32, 16},
                                 {'R', kBase + 48, 6},
                                 {'W', kBase + 48, 6}}));
}

TEST(WriteBlocks, AFailedBlockEndsTheTransferAndKeepsEarlierBlocks) {
  FlashRig rig(8);
  // NackOp counts from zero, so the second block is refused. It still appears in the log, while
  // the third and fourth blocks are not sent.
  rig.Device.NackOp = 1;
  const std::vector<uint8_t> data = Pattern(32);
  EXPECT_EQ(rig.Link.WriteBlocks(kBase, data.data(), 32, false), ResultStepRefused);
  EXPECT_EQ(rig.Device.Ops, (Ops{{'W', kBase, 8}, {'W', kBase + 8, 8}}));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 8, rig.Device.Memory.begin()));
}

TEST(WriteBlocks, WithoutReadOnlyAnOddPartialLastBlockIsRefused) {
  CommandSet writeOnly = test::AllCommands();
  writeOnly.Read = 0;
  FlashRig whole(8, writeOnly);
  const std::vector<uint8_t> data = Pattern(20);
  EXPECT_EQ(whole.Link.WriteBlocks(kBase, data.data(), 16, false), ResultOk);
  FlashRig even(8, writeOnly);
  EXPECT_EQ(even.Link.WriteBlocks(kBase, data.data(), 20, false), ResultOk);
  FlashRig odd(8, writeOnly);
  // 19 = 8 + 8 + 3. The missing Read flag matters only when the odd tail is reached, so the two
  // whole blocks are already written when the refusal is returned. The 20 bytes above end in an
  // even tail of 4 and need no read.
  EXPECT_EQ(odd.Link.WriteBlocks(kBase, data.data(), 19, false), ResultCommandRefused);
  EXPECT_EQ(odd.Device.Ops, (Ops{{'W', kBase, 8}, {'W', kBase + 8, 8}}));
}

TEST(WriteBlocks, ARunEndingAtTheEndOfFlashReadsNothingBeyondIt) {
  // The device refuses a read past its memory, as the bootloader does past the end of flash.
  FlashRig rig(252);
  rig.Device.Memory.resize(1024);
  // 1024 - 4 * 252 leaves 16 bytes at offset 1008. A last block of the full size would run to
  // 1260, past the shortened memory.
  const std::vector<uint8_t> data = Pattern(1024);
  ASSERT_EQ(rig.Link.WriteBlocks(kBase, data.data(), 1024, false), ResultOk);
  EXPECT_EQ(rig.Device.Ops.back(), (Op{'W', kBase + 1008, 16}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.Device.Memory.begin()));
}

TEST(ReadBlocks, CutsIntoBlocksAndCopiesOnlyTheRequestedBytes) {
  FlashRig rig(252);
  std::iota(rig.Device.Memory.begin(), rig.Device.Memory.end(), uint8_t{3});
  std::vector<uint8_t> out(1001, 0xEE);
  ASSERT_EQ(rig.Link.ReadBlocks(kBase, out.data(), 999), ResultOk);
  EXPECT_EQ(rig.Device.Ops, (Ops{{'R', kBase, 252},
                                 {'R', kBase + 252, 252},
                                 {'R', kBase + 504, 252},
                                 {'R', kBase + 756, 244}}));  // 243 bytes, read as 244
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 999, rig.Device.Memory.begin()));
  // The 244th byte of the last read belongs to offset 999, where the device holds 0xEA. It must
  // not reach the caller, whose buffer may end after the 999 bytes asked for.
  EXPECT_EQ(out[999], 0xEE);
}

TEST(VerifyBlocks, StopsAtTheFirstDifferentBlock) {
  FlashRig rig(16);
  std::iota(rig.Device.Memory.begin(), rig.Device.Memory.end(), uint8_t{0});
  std::vector<uint8_t> expected(rig.Device.Memory.begin(), rig.Device.Memory.begin() + 80);
  expected[40] ^= 1;  // third block
  // A difference gives the same code as a missing flag, ResultCommandRefused. The log tells them
  // apart: three blocks were read and the last two of the five were not.
  EXPECT_EQ(rig.Link.VerifyBlocks(kBase, expected.data(), 80, false), ResultCommandRefused);
  EXPECT_EQ(rig.Device.Ops, (Ops{{'R', kBase, 16}, {'R', kBase + 16, 16}, {'R', kBase + 32, 16}}));
  expected[40] ^= 1;
  rig.Device.Ops.clear();
  EXPECT_EQ(rig.Link.VerifyBlocks(kBase, expected.data(), 75, false), ResultOk);
  EXPECT_EQ(rig.Device.Ops.back(), (Op{'R', kBase + 64, 12}));  // 11 bytes, read as 12
}

TEST(VerifyBlocks, SkipBlankDoesNotReadErasedBlocks) {
  FlashRig rig(16);
  std::vector<uint8_t> expected(40, 0xFF);
  expected[17] = 0;
  rig.Device.Memory[17] = 0;
  rig.Device.Memory[3] = 0;  // differs, but its block is blank on the host side and not read
  EXPECT_EQ(rig.Link.VerifyBlocks(kBase, expected.data(), 40, true), ResultOk);
  EXPECT_EQ(rig.Device.Ops, (Ops{{'R', kBase + 16, 16}}));
  // The same data fails once blank blocks are read too, because byte 3 differs. A verify with
  // skipping therefore says nothing about blocks that are blank on the host side.
  EXPECT_EQ(rig.Link.VerifyBlocks(kBase, expected.data(), 40, false), ResultCommandRefused);
}

TEST(BlockTransfers, CommonChecks) {
  uint8_t buffer[8] = {};
  Link closed;
  EXPECT_EQ(closed.ReadBlocks(kBase, buffer, 8), ResultPortClosed);
  EXPECT_EQ(closed.VerifyBlocks(kBase, buffer, 8, false), ResultPortClosed);
  EXPECT_EQ(closed.WriteBlocks(kBase, buffer, 8, false), ResultPortClosed);

  FlashRig none(8, CommandSet{});
  EXPECT_EQ(none.Link.ReadBlocks(kBase, buffer, 8), ResultCommandRefused);
  EXPECT_EQ(none.Link.VerifyBlocks(kBase, buffer, 8, false), ResultCommandRefused);
  EXPECT_EQ(none.Link.WriteBlocks(kBase, buffer, 8, false), ResultCommandRefused);

  FlashRig rig(8);
  // A length of zero succeeds without touching the device, and for a write even a null pointer is
  // then accepted.
  EXPECT_EQ(rig.Link.ReadBlocks(kBase, buffer, 0), ResultOk);
  EXPECT_EQ(rig.Link.WriteBlocks(kBase, nullptr, 0, false), ResultOk);
  EXPECT_EQ(rig.Link.ReadBlocks(kBase, nullptr, 8), ResultNullArgument);
  // The size is checked by each transfer, not when the field is set. Even sizes such as 2 and 6
  // are refused, while 8, 16 and 252 work in the other tests.
  for (int32_t bad : {0, 2, 6, 255, 256, -4}) {
    rig.Link.BlockSize = bad;
    EXPECT_EQ(rig.Link.ReadBlocks(kBase, buffer, 8), ResultBadSettings) << bad;
    EXPECT_EQ(rig.Link.VerifyBlocks(kBase, buffer, 8, false), ResultBadSettings) << bad;
    EXPECT_EQ(rig.Link.WriteBlocks(kBase, buffer, 8, false), ResultBadSettings) << bad;
  }
  EXPECT_TRUE(rig.Device.Ops.empty());
}

TEST(BlockTransfers, ReadFailureCodeIsPassedOn) {
  FlashRig rig(8);
  rig.Device.NackOp = 2;
  std::vector<uint8_t> out(64);
  // The third of eight reads is refused, and the result is that of the failed read itself. No
  // further block is tried.
  EXPECT_EQ(rig.Link.ReadBlocks(kBase, out.data(), 64), ResultStepRefused);
  EXPECT_EQ(rig.Device.Ops.size(), 3u);
}

}  // namespace
}  // namespace varnel
