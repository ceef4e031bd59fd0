// The RAM flasher's real code on the emulated core: loaded with WRITE MEMORY, started with GO,
// spoken to in its frames over the simulated USART. The flasher's behaviour and the peripheral
// models check each other here.
#include <gtest/gtest.h>

#include <optional>

#include "flasher/flasher_image.h"
#include "link/flasher_frames.h"
#include "tests/sim/sim_host.h"

namespace varnel::sim::test {
namespace {

constexpr uint32_t kPage = 2048;

Bytes Le(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) PutLe32(out, w);
  return out;
}

// A device with the flasher running, and a host that speaks its frames.
class FlasherRig {
 public:
  explicit FlasherRig(DeviceConfig config = Timed()) : Board(config) {
    Bytes image(flasher::kImage, flasher::kImage + flasher::kImageSize);
    const uint32_t rate = 115200;
    const Bytes rateBytes = Le({rate});
    std::copy(rateBytes.begin(), rateBytes.end(),
              image.begin() + static_cast<long>(flasher::kRateOffset));
    while (image.size() % 4 != 0) image.push_back(0xFF);
    Board.SetHostRate(rate);
    Loaded = Activate(Board);
    for (size_t off = 0; off < image.size() && Loaded; off += 256) {
      const size_t n = std::min<size_t>(256, image.size() - off);
      Loaded = WriteMem(Board, flasher::kLoadAddress + static_cast<uint32_t>(off),
                        Bytes(image.begin() + static_cast<long>(off),
                              image.begin() + static_cast<long>(off + n)));
    }
    Loaded = Loaded && Send(Board, Code(0x21)) == Bytes{0x79} &&
             Send(Board, Addr(flasher::kLoadAddress)) == Bytes{0x79} && Board.CoreRunning();
    // Once it listens, the flasher greets with the answer to a hello.
    const auto greeting = Loaded ? Await(50) : std::nullopt;
    Loaded = greeting && greeting->Command == static_cast<uint8_t>(FlasherCommand::Hello);
  }

  static DeviceConfig Timed() {
    DeviceConfig c;
    c.FlashTiming = true;
    return c;
  }

  // Sends a request and waits up to `ms` of emulated time for its answer.
  std::optional<FlasherAnswer> Ask(FlasherCommand command, const Bytes& payload,
                                   uint32_t ms = 2000) {
    return SendFrame(EncodeFlasherRequest(command, ++Sequence, payload), ms);
  }

  std::optional<FlasherAnswer> SendFrame(const Bytes& frame, uint32_t ms = 2000) {
    Board.Receive(frame.data(), frame.size());
    return Await(ms);
  }

  std::optional<FlasherAnswer> Await(uint32_t ms) {
    FlasherAnswerParser parser;
    const uint64_t limitUs = uint64_t{ms} * 1000;
    for (uint64_t waited = 0; waited <= limitUs;) {
      for (uint8_t b : Drain(Board)) {
        if (parser.Feed(b) == FlasherAnswerParser::Step::Done) return parser.Answer();
      }
      const uint64_t passed = Board.WaitForAnswer(limitUs - waited + 1);
      if (passed == 0) break;
      waited += passed;
    }
    return std::nullopt;
  }

  // Lets `ms` of emulated time pass on the device.
  void Pass(uint32_t ms) { Board.Advance(uint64_t{ms} * 1000000); }

  FlasherStatus Status(FlasherCommand command, const Bytes& payload) {
    const auto answer = Ask(command, payload, 20000);
    return answer ? answer->Status : FlasherStatus::BadCommand;
  }

  Bytes FlashAt(uint32_t address, size_t n) const {
    const auto& f = Board.DeviceMemory().Flash();
    const auto from = f.begin() + static_cast<long>(address - kFlashBase);
    return Bytes(from, from + static_cast<long>(n));
  }

  Device Board;
  bool Loaded = false;
  uint8_t Sequence = 0;
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

Bytes WritePayload(uint32_t address, const Bytes& data) {
  Bytes p = Le({address});
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

TEST(RamCore, TheFlasherStartsAndSaysHello) {
  FlasherRig rig;
  ASSERT_TRUE(rig.Loaded) << rig.Board.CoreFault();
  const auto hello = rig.Ask(FlasherCommand::Hello, {});
  ASSERT_TRUE(hello) << rig.Board.CoreFault();
  EXPECT_EQ(hello->Status, FlasherStatus::Ok);
  ASSERT_EQ(hello->Payload.size(), 28u);
  EXPECT_EQ(GetLe32(hello->Payload, 0), 0x0100u);  // version
  EXPECT_EQ(GetLe32(hello->Payload, 4), kPage);    // buffer: one page
  EXPECT_EQ(GetLe32(hello->Payload, 8), 512u);     // the flash-size register, KB
  EXPECT_EQ(Bytes(hello->Payload.begin() + 12, hello->Payload.begin() + 24),
            rig.Board.DeviceMemory().UniqueId());
  EXPECT_EQ(GetLe32(hello->Payload, 24), 115200u);
  // The core runs at 64 MHz from the PLL.
  ASSERT_NE(rig.Board.CoreIo(), nullptr);
  EXPECT_EQ(rig.Board.CoreIo()->CoreHz(), 64000000u);
}

TEST(RamCore, ChecksumOfTheCrcUnitMatchesTheLoaders) {
  FlasherRig rig;
  ASSERT_TRUE(rig.Loaded);
  auto& flash = rig.Board.DeviceMemory().Flash();
  const Bytes data = Pattern(3 * kPage, 0x31);
  std::copy(data.begin(), data.end(), flash.begin() + 0x1000);
  struct Case {
    uint32_t Address, Length;
  } cases[] = {{0x08001000, 4}, {0x08001000, 3 * kPage}, {0x08001804, 1000}, {0x08000000, 0}};
  for (const Case& c : cases) {
    const auto answer = rig.Ask(FlasherCommand::Checksum, Le({c.Address, c.Length}));
    ASSERT_TRUE(answer) << c.Address;
    ASSERT_EQ(answer->Status, FlasherStatus::Ok);
    const uint32_t offset = c.Address - kFlashBase;
    EXPECT_EQ(GetLe32(answer->Payload, 0), CrcUnit(flash.data() + offset, c.Length))
        << std::hex << c.Address << " " << c.Length;
  }
}

TEST(RamCore, PagesAreErasedProgrammedAndReadBack) {
  FlasherRig rig;
  ASSERT_TRUE(rig.Loaded);
  auto& flash = rig.Board.DeviceMemory().Flash();
  std::fill(flash.begin() + 4 * kPage, flash.begin() + 6 * kPage, 0x00);  // pages 4 and 5
  EXPECT_EQ(rig.Status(FlasherCommand::Erase, Le({4, 2})), FlasherStatus::Ok);
  EXPECT_EQ(rig.FlashAt(0x08002000, 2 * kPage), Bytes(2 * kPage, 0xFF));
  // Two pages in a row: the first is programmed while the second arrives.
  const Bytes data = Pattern(2 * kPage, 0x5C);
  EXPECT_EQ(rig.Status(FlasherCommand::Write,
                       WritePayload(0x08002000, Bytes(data.begin(), data.begin() + kPage))),
            FlasherStatus::Ok);
  EXPECT_EQ(rig.Status(FlasherCommand::Write,
                       WritePayload(0x08002800, Bytes(data.begin() + kPage, data.end()))),
            FlasherStatus::Ok);
  EXPECT_EQ(rig.Status(FlasherCommand::Sync, {}), FlasherStatus::Ok);
  EXPECT_EQ(rig.FlashAt(0x08002000, 2 * kPage), data);
  const auto read = rig.Ask(FlasherCommand::Read, Le({0x08002800, kPage}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Payload, Bytes(data.begin() + kPage, data.end()));
}

TEST(RamCore, ProgrammingFaultsAreReportedWithTheirAddress) {
  struct Case {
    const char* What;
    std::optional<uint32_t> Wrp;
    uint32_t Address;
    uint16_t Before;  // what the first half-word holds before the write
    FlasherStatus Want;
  };
  const Case cases[] = {
      {"a half-word that is not erased", std::nullopt, 0x08004000, 0x1234,
       FlasherStatus::ProgramError},
      {"a write-protected page", 0xFFFFFFFEu, 0x08000800, 0xFFFF, FlasherStatus::WriteProtected},
  };
  for (const Case& c : cases) {
    DeviceConfig config = FlasherRig::Timed();
    config.Wrp = c.Wrp;
    FlasherRig rig(config);
    ASSERT_TRUE(rig.Loaded) << c.What;
    auto& flash = rig.Board.DeviceMemory().Flash();
    flash[c.Address - kFlashBase] = static_cast<uint8_t>(c.Before);
    flash[c.Address - kFlashBase + 1] = static_cast<uint8_t>(c.Before >> 8);
    const Bytes data = Pattern(64, 0x11);
    EXPECT_EQ(rig.Status(FlasherCommand::Write, WritePayload(c.Address, data)), FlasherStatus::Ok)
        << c.What;
    const auto sync = rig.Ask(FlasherCommand::Sync, {});
    ASSERT_TRUE(sync) << c.What;
    EXPECT_EQ(sync->Status, c.Want) << c.What;
    EXPECT_EQ(GetLe32(sync->Payload, 0), c.Address) << c.What;
    // The cell keeps its value; later writes are refused until an erase.
    EXPECT_EQ(rig.FlashAt(c.Address, 2),
              (Bytes{static_cast<uint8_t>(c.Before), static_cast<uint8_t>(c.Before >> 8)}));
    EXPECT_EQ(rig.Status(FlasherCommand::Write, WritePayload(c.Address + 0x100, data)), c.Want)
        << c.What;
  }
  // An erase of a protected page fails with the page's address.
  DeviceConfig config = FlasherRig::Timed();
  config.Wrp = 0xFFFFFFFEu;  // pages 0 and 1
  FlasherRig rig(config);
  ASSERT_TRUE(rig.Loaded);
  const auto erase = rig.Ask(FlasherCommand::Erase, Le({1, 1}));
  ASSERT_TRUE(erase);
  EXPECT_EQ(erase->Status, FlasherStatus::WriteProtected);
  EXPECT_EQ(GetLe32(erase->Payload, 0), 0x08000800u);
}

TEST(RamCore, AZeroHalfWordIsProgrammedOverAnyValue) {
  FlasherRig rig;
  ASSERT_TRUE(rig.Loaded);
  auto& flash = rig.Board.DeviceMemory().Flash();
  flash[0x100] = 0x34;
  flash[0x101] = 0x12;
  EXPECT_EQ(rig.Status(FlasherCommand::Write, WritePayload(0x08000100, {0x00, 0x00})),
            FlasherStatus::Ok);
  EXPECT_EQ(rig.Status(FlasherCommand::Sync, {}), FlasherStatus::Ok);
  EXPECT_EQ(rig.FlashAt(0x08000100, 2), (Bytes{0x00, 0x00}));
}

TEST(RamCore, RequestsOutsideTheFlashAreRefused) {
  FlasherRig rig;
  ASSERT_TRUE(rig.Loaded);
  const struct {
    FlasherCommand Command;
    Bytes Payload;
    FlasherStatus Want;
  } cases[] = {
      {FlasherCommand::Write, WritePayload(0x08080000, {1, 2}), FlasherStatus::BadAddress},
      {FlasherCommand::Write, WritePayload(0x20000200, {1, 2}), FlasherStatus::BadAddress},
      {FlasherCommand::Write, WritePayload(0x080007FE, {1, 2, 3, 4}), FlasherStatus::BadAddress},
      {FlasherCommand::Write, WritePayload(0x08000001, {1, 2}), FlasherStatus::BadArgument},
      {FlasherCommand::Checksum, Le({0x0807FFFC, 8}), FlasherStatus::BadAddress},
      {FlasherCommand::Read, Le({0x1FFFF000, 4}), FlasherStatus::BadAddress},
      {FlasherCommand::Erase, Le({255, 2}), FlasherStatus::BadAddress},
      {FlasherCommand::Erase, Le({0, 0}), FlasherStatus::BadAddress},
      {static_cast<FlasherCommand>(0x40), {}, FlasherStatus::BadCommand},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.Status(c.Command, c.Payload), c.Want) << static_cast<int>(c.Command);
  }
  EXPECT_EQ(rig.FlashAt(0x080007FC, 8), Bytes(8, 0xFF));
}

TEST(RamCore, ADamagedFrameIsRefusedAndItsRepeatTaken) {
  FlasherRig rig;
  ASSERT_TRUE(rig.Loaded);
  const Bytes data = Pattern(256, 0x77);
  const Bytes frame =
      EncodeFlasherRequest(FlasherCommand::Write, 9, WritePayload(0x08003000, data));
  Bytes damaged = frame;
  damaged[40] ^= 0x10;
  const auto refused = rig.SendFrame(damaged);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Status, FlasherStatus::BadFrame);
  EXPECT_EQ(rig.FlashAt(0x08003000, 256), Bytes(256, 0xFF));
  // A frame that loses a byte on the way is answered once the line has stayed quiet.
  Bytes shortened = frame;
  shortened.erase(shortened.begin() + 100);
  const auto lost = rig.SendFrame(shortened);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->Status, FlasherStatus::BadFrame);
  // The repeat is taken; a repeat of the same Sequence (its answer lost) is not done twice.
  for (int i = 0; i < 2; ++i) {
    const auto answer = rig.SendFrame(frame);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, FlasherStatus::Ok);
    EXPECT_EQ(answer->Sequence, 9);
  }
  EXPECT_EQ(rig.Status(FlasherCommand::Sync, {}), FlasherStatus::Ok);
  EXPECT_EQ(rig.FlashAt(0x08003000, 256), data);
}

TEST(RamCore, TheRateSwitchesAndComesBackWithoutAValidFrame) {
  FlasherRig rig;
  ASSERT_TRUE(rig.Loaded);
  // The host follows: the next frame at the new rate keeps it.
  EXPECT_EQ(rig.Status(FlasherCommand::SetRate, Le({921600})), FlasherStatus::Ok);
  rig.Board.SetHostRate(921600);
  auto hello = rig.Ask(FlasherCommand::Hello, {});
  ASSERT_TRUE(hello);
  EXPECT_EQ(rig.Board.CoreIo()->UsartRate(), 927536u);  // BRR 0x45 at 64 MHz
  EXPECT_EQ(GetLe32(hello->Payload, 24), 921600u);
  rig.Pass(1000);
  hello = rig.Ask(FlasherCommand::Hello, {});
  ASSERT_TRUE(hello);
  EXPECT_EQ(GetLe32(hello->Payload, 24), 921600u);

  // The host cannot follow: its frames are garbage to the flasher until it comes back.
  EXPECT_EQ(rig.Status(FlasherCommand::SetRate, Le({2000000})), FlasherStatus::Ok);
  EXPECT_FALSE(rig.Ask(FlasherCommand::Hello, {}, 100));
  EXPECT_GT(rig.Board.CoreIo()->GarbledBytes(), 0u);
  rig.Pass(600);
  EXPECT_EQ(rig.Board.CoreIo()->UsartRate(), 927536u);
  hello = rig.Ask(FlasherCommand::Hello, {});
  ASSERT_TRUE(hello);
  EXPECT_EQ(GetLe32(hello->Payload, 24), 921600u);

  // A rate the divider cannot give is refused at once.
  EXPECT_EQ(rig.Status(FlasherCommand::SetRate, Le({5000000})), FlasherStatus::BadArgument);
  EXPECT_EQ(rig.Status(FlasherCommand::SetRate, Le({0})), FlasherStatus::BadArgument);
}

TEST(RamCore, LeavingAndSilenceResetIntoTheBootloader) {
  {
    FlasherRig rig;
    ASSERT_TRUE(rig.Loaded);
    EXPECT_EQ(rig.Status(FlasherCommand::Leave, {}), FlasherStatus::Ok);
    rig.Pass(10);
    EXPECT_EQ(rig.Board.CurrentState(), Device::State::WaitInit);
    EXPECT_TRUE(rig.Board.CoreFault().empty());
    EXPECT_TRUE(Activate(rig.Board));
  }
  {
    FlasherRig rig;
    ASSERT_TRUE(rig.Loaded);
    rig.Pass(9000);
    EXPECT_TRUE(rig.Board.CoreRunning());
    rig.Pass(1500);
    EXPECT_EQ(rig.Board.CurrentState(), Device::State::WaitInit);
    EXPECT_TRUE(Activate(rig.Board));
  }
}

TEST(RamCore, AnAccessNoModelCoversStopsTheCoreAndNamesIt) {
  struct Case {
    const char* What;
    Bytes Program;  // at 0x20000200: stack, entry, code
    const char* Named;
  };
  const Case cases[] = {
      // ldr r0, [pc, #4]; ldr r1, [r0]; b .; nop; .word 0x40000000 (TIM2: not modelled)
      {"a timer",
       {0x00, 0x10, 0x00, 0x20, 0x09, 0x02, 0x00, 0x20, 0x01, 0x48,
        0x01, 0x68, 0xFE, 0xE7, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x40},
       "0x40000000"},
      // the same read of USART1's DR with its clock still off
      {"a peripheral without its clock",
       {0x00, 0x10, 0x00, 0x20, 0x09, 0x02, 0x00, 0x20, 0x01, 0x48,
        0x01, 0x68, 0xFE, 0xE7, 0x00, 0xBF, 0x04, 0x38, 0x01, 0x40},
       "USART1"},
      // an entry in unmapped memory
      {"a jump into nothing", {0x00, 0x10, 0x00, 0x20, 0x01, 0x00, 0x00, 0x60}, "0x60000000"},
  };
  for (const Case& c : cases) {
    Device d{DeviceConfig{}};
    ASSERT_TRUE(Activate(d));
    ASSERT_TRUE(WriteMem(d, 0x20000200, c.Program)) << c.What;
    ASSERT_EQ(Send(d, Code(0x21)), Bytes{0x79});
    ASSERT_EQ(Send(d, Addr(0x20000200)), Bytes{0x79});
    d.Advance(5000000);
    EXPECT_FALSE(d.CoreRunning()) << c.What;
    EXPECT_NE(d.CoreFault().find(c.Named), std::string::npos) << c.What << ": " << d.CoreFault();
    // A hung controller ignores the line until a reset.
    EXPECT_EQ(Send(d, {0x7F}), Bytes{}) << c.What;
  }
}

}  // namespace
}  // namespace varnel::sim::test
