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

constexpr uint32_t kBase = 0x08000000;

struct FlashRig {
  explicit FlashRig(int32_t blockSize, CommandSet offered = test::AllCommands())
      : device(kBase, 4096) {
    link.SerialPort.SetOpener(MemorySerialOpener(device));
    link.SerialPort.DevicePath = "/memory";
    EXPECT_EQ(link.OpenPort(), ResultOk);
    link.CurrentBootloaderInfo.Flags = offered;
    link.BlockSize = blockSize;
  }
  test::FlashDevice device;
  Link link;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(WriteBlocks, AThousandBytesInBlocksOf252) {
  FlashRig rig(252);
  const std::vector<uint8_t> data = Pattern(1000);
  ASSERT_EQ(rig.link.WriteBlocks(kBase, data.data(), 1000, false), ResultOk);
  EXPECT_EQ(rig.device.ops, (Ops{{'W', kBase, 252},
                                 {'W', kBase + 252, 252},
                                 {'W', kBase + 504, 252},
                                 {'W', kBase + 756, 244}}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.device.memory.begin()));
  EXPECT_EQ(rig.device.memory[1000], 0xFF);
}

TEST(WriteBlocks, AnOddPartialBlockPutsBackTheDevicesOwnByte) {
  struct Case {
    uint32_t length;
    uint32_t readBack;  // 0: no read
    uint32_t written;
  };
  for (const Case& c :
       {Case{3, 4, 4}, Case{4, 0, 4}, Case{5, 6, 6}, Case{1, 2, 2}, Case{6, 0, 6}}) {
    FlashRig rig(252);
    std::iota(rig.device.memory.begin(), rig.device.memory.end(), uint8_t{0x40});
    const std::vector<uint8_t> before = rig.device.memory;
    const std::vector<uint8_t> data = Pattern(c.length, 0x90);
    ASSERT_EQ(rig.link.WriteBlocks(kBase + 16, data.data(), c.length, false), ResultOk);
    const Ops expectedOps = c.readBack != 0
                                ? Ops{{'R', kBase + 16, c.readBack}, {'W', kBase + 16, c.written}}
                                : Ops{{'W', kBase + 16, c.written}};
    EXPECT_EQ(rig.device.ops, expectedOps) << c.length;
    // The data landed, and no byte beyond it changed.
    std::vector<uint8_t> expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 16);
    EXPECT_EQ(rig.device.memory, expected) << c.length;
  }
}

TEST(WriteBlocks, AnOddTailAtTheEndOfFlashStaysInsideIt) {
  // The rig's flash is 4096 bytes: a tail that ends on its last byte must neither be read nor be
  // written beyond it, wherever it starts.
  struct Case {
    uint32_t offset;  // of the data in the flash
    uint32_t length;
    Ops ops;
  };
  const Case cases[] = {
      {4091, 5, {{'R', kBase + 4090, 6}, {'W', kBase + 4090, 6}}},
      {4095, 1, {{'R', kBase + 4094, 2}, {'W', kBase + 4094, 2}}},
      {4093, 3, {{'R', kBase + 4092, 4}, {'W', kBase + 4092, 4}}},
      {4092, 3, {{'R', kBase + 4092, 4}, {'W', kBase + 4092, 4}}},  // ends one before the end
      {4087, 9, {{'W', kBase + 4087, 8}, {'R', kBase + 4094, 2}, {'W', kBase + 4094, 2}}},
  };
  for (const Case& c : cases) {
    FlashRig rig(8);
    std::iota(rig.device.memory.begin(), rig.device.memory.end(), uint8_t{0x40});
    std::vector<uint8_t> expected = rig.device.memory;
    const std::vector<uint8_t> data = Pattern(c.length, 0x90);
    ASSERT_EQ(rig.link.WriteBlocks(kBase + c.offset, data.data(), c.length, false), ResultOk)
        << c.offset;
    EXPECT_EQ(rig.device.ops, c.ops) << c.offset;
    std::copy(data.begin(), data.end(), expected.begin() + c.offset);
    EXPECT_EQ(rig.device.memory, expected) << c.offset;
  }
}

TEST(ReadAndVerifyBlocks, AnOddTailAtTheEndOfFlashIsReadInsideIt) {
  struct Case {
    uint32_t offset;
    uint32_t length;
    Op read;
  };
  const Case cases[] = {
      {4091, 5, {'R', kBase + 4090, 6}},
      {4095, 1, {'R', kBase + 4094, 2}},
      {16, 5, {'R', kBase + 16, 6}},  // an even start reads on after the data, as before
  };
  for (const Case& c : cases) {
    FlashRig rig(8);
    std::iota(rig.device.memory.begin(), rig.device.memory.end(), uint8_t{0x40});
    const std::vector<uint8_t> expected(rig.device.memory.begin() + c.offset,
                                        rig.device.memory.begin() + c.offset + c.length);
    std::vector<uint8_t> read(c.length, 0);
    ASSERT_EQ(rig.link.ReadBlocks(kBase + c.offset, read.data(), c.length), ResultOk) << c.offset;
    EXPECT_EQ(read, expected) << c.offset;
    ASSERT_EQ(rig.link.VerifyBlocks(kBase + c.offset, expected.data(), c.length, false), ResultOk)
        << c.offset;
    EXPECT_EQ(rig.device.ops, (Ops{c.read, c.read})) << c.offset;
  }
}

TEST(WriteBlocks, SkipBlankLeavesOutErasedBlocksOnlyWhenAsked) {
  std::vector<uint8_t> data(16 * 3 + 5, 0xFF);
  data[20] = 0x12;  // only the second block holds data
  FlashRig skip(16);
  ASSERT_EQ(skip.link.WriteBlocks(kBase, data.data(), static_cast<uint32_t>(data.size()), true),
            ResultOk);
  EXPECT_EQ(skip.device.ops, (Ops{{'W', kBase + 16, 16}}));  // the blank tail is not even read

  FlashRig all(16);
  ASSERT_EQ(all.link.WriteBlocks(kBase, data.data(), static_cast<uint32_t>(data.size()), false),
            ResultOk);
  EXPECT_EQ(all.device.ops, (Ops{{'W', kBase, 16},
                                 {'W', kBase + 16, 16},
                                 {'W', kBase + 32, 16},
                                 {'R', kBase + 48, 6},
                                 {'W', kBase + 48, 6}}));
}

TEST(WriteBlocks, AFailedBlockEndsTheTransferAndKeepsEarlierBlocks) {
  FlashRig rig(8);
  rig.device.nackOp = 1;
  const std::vector<uint8_t> data = Pattern(32);
  EXPECT_EQ(rig.link.WriteBlocks(kBase, data.data(), 32, false), ResultStepRefused);
  EXPECT_EQ(rig.device.ops, (Ops{{'W', kBase, 8}, {'W', kBase + 8, 8}}));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 8, rig.device.memory.begin()));
}

TEST(WriteBlocks, WithoutReadOnlyAnOddPartialLastBlockIsRefused) {
  CommandSet writeOnly = test::AllCommands();
  writeOnly.Read = 0;
  FlashRig whole(8, writeOnly);
  const std::vector<uint8_t> data = Pattern(20);
  EXPECT_EQ(whole.link.WriteBlocks(kBase, data.data(), 16, false), ResultOk);
  FlashRig even(8, writeOnly);
  EXPECT_EQ(even.link.WriteBlocks(kBase, data.data(), 20, false), ResultOk);
  FlashRig odd(8, writeOnly);
  EXPECT_EQ(odd.link.WriteBlocks(kBase, data.data(), 19, false), ResultCommandRefused);
  EXPECT_EQ(odd.device.ops, (Ops{{'W', kBase, 8}, {'W', kBase + 8, 8}}));
}

TEST(WriteBlocks, ARunEndingAtTheEndOfFlashReadsNothingBeyondIt) {
  // The device refuses a read past its memory, as the bootloader does past the end of flash.
  FlashRig rig(252);
  rig.device.memory.resize(1024);
  const std::vector<uint8_t> data = Pattern(1024);
  ASSERT_EQ(rig.link.WriteBlocks(kBase, data.data(), 1024, false), ResultOk);
  EXPECT_EQ(rig.device.ops.back(), (Op{'W', kBase + 1008, 16}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.device.memory.begin()));
}

TEST(ReadBlocks, CutsIntoBlocksAndCopiesOnlyTheRequestedBytes) {
  FlashRig rig(252);
  std::iota(rig.device.memory.begin(), rig.device.memory.end(), uint8_t{3});
  std::vector<uint8_t> out(1001, 0xEE);
  ASSERT_EQ(rig.link.ReadBlocks(kBase, out.data(), 999), ResultOk);
  EXPECT_EQ(rig.device.ops, (Ops{{'R', kBase, 252},
                                 {'R', kBase + 252, 252},
                                 {'R', kBase + 504, 252},
                                 {'R', kBase + 756, 244}}));  // 243 bytes, read as 244
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 999, rig.device.memory.begin()));
  EXPECT_EQ(out[999], 0xEE);
}

TEST(VerifyBlocks, StopsAtTheFirstDifferentBlock) {
  FlashRig rig(16);
  std::iota(rig.device.memory.begin(), rig.device.memory.end(), uint8_t{0});
  std::vector<uint8_t> expected(rig.device.memory.begin(), rig.device.memory.begin() + 80);
  expected[40] ^= 1;  // third block
  EXPECT_EQ(rig.link.VerifyBlocks(kBase, expected.data(), 80, false), ResultCommandRefused);
  EXPECT_EQ(rig.device.ops, (Ops{{'R', kBase, 16}, {'R', kBase + 16, 16}, {'R', kBase + 32, 16}}));
  expected[40] ^= 1;
  rig.device.ops.clear();
  EXPECT_EQ(rig.link.VerifyBlocks(kBase, expected.data(), 75, false), ResultOk);
  EXPECT_EQ(rig.device.ops.back(), (Op{'R', kBase + 64, 12}));  // 11 bytes, read as 12
}

TEST(VerifyBlocks, SkipBlankDoesNotReadErasedBlocks) {
  FlashRig rig(16);
  std::vector<uint8_t> expected(40, 0xFF);
  expected[17] = 0;
  rig.device.memory[17] = 0;
  rig.device.memory[3] = 0;  // differs, but its block is blank on the host side and not read
  EXPECT_EQ(rig.link.VerifyBlocks(kBase, expected.data(), 40, true), ResultOk);
  EXPECT_EQ(rig.device.ops, (Ops{{'R', kBase + 16, 16}}));
  EXPECT_EQ(rig.link.VerifyBlocks(kBase, expected.data(), 40, false), ResultCommandRefused);
}

TEST(BlockTransfers, CommonChecks) {
  uint8_t buffer[8] = {};
  Link closed;
  EXPECT_EQ(closed.ReadBlocks(kBase, buffer, 8), ResultPortClosed);
  EXPECT_EQ(closed.VerifyBlocks(kBase, buffer, 8, false), ResultPortClosed);
  EXPECT_EQ(closed.WriteBlocks(kBase, buffer, 8, false), ResultPortClosed);

  FlashRig none(8, CommandSet{});
  EXPECT_EQ(none.link.ReadBlocks(kBase, buffer, 8), ResultCommandRefused);
  EXPECT_EQ(none.link.VerifyBlocks(kBase, buffer, 8, false), ResultCommandRefused);
  EXPECT_EQ(none.link.WriteBlocks(kBase, buffer, 8, false), ResultCommandRefused);

  FlashRig rig(8);
  EXPECT_EQ(rig.link.ReadBlocks(kBase, buffer, 0), ResultOk);
  EXPECT_EQ(rig.link.WriteBlocks(kBase, nullptr, 0, false), ResultOk);
  EXPECT_EQ(rig.link.ReadBlocks(kBase, nullptr, 8), ResultNullArgument);
  for (int32_t bad : {0, 2, 6, 255, 256, -4}) {
    rig.link.BlockSize = bad;
    EXPECT_EQ(rig.link.ReadBlocks(kBase, buffer, 8), ResultBadSettings) << bad;
    EXPECT_EQ(rig.link.VerifyBlocks(kBase, buffer, 8, false), ResultBadSettings) << bad;
    EXPECT_EQ(rig.link.WriteBlocks(kBase, buffer, 8, false), ResultBadSettings) << bad;
  }
  EXPECT_TRUE(rig.device.ops.empty());
}

TEST(BlockTransfers, ReadFailureCodeIsPassedOn) {
  FlashRig rig(8);
  rig.device.nackOp = 2;
  std::vector<uint8_t> out(64);
  EXPECT_EQ(rig.link.ReadBlocks(kBase, out.data(), 64), ResultStepRefused);
  EXPECT_EQ(rig.device.ops.size(), 3u);
}

}  // namespace
}  // namespace varnel
