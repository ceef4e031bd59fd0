// A run that fails at an erase, a write, a read-back or a read on a protected device names the
// protection and the way out, in the class of its own; what it sends to find out is reads only.
// "-Cmp" compares the flash with a file by reading alone.
#include "engine/protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

// Runs the engine's commands against a simulated device with read or write protection on, and
// checks the exit class, the message and the detail that a run leaves in state_. ProtectionTest
// puts a map and an image in the test folder, the helpers after it build device configurations,
// and the tests hand one configuration per case to MakeDevice before calling Run. The detail is
// often compared by its start only, because more text may follow the cause. Other tests look at
// the codes the device received, at the flash ranges that write-protection bits stand for, and at
// "-Cmp", for which CompareTest reuses the same map and image.
constexpr const char* kReadWayOut =
    "read protection is on; -p --drp removes it and erases the whole flash";

class ProtectionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(8));
    image_ = dir_.File("app.hex");
    // 0x1800 bytes fill the first three 0x800-byte pages of the map, 0x08000000 to 0x080017FF. The
    // image therefore covers pages 0-1, which the write-protected cases lock, and reaches one page
    // beyond them.
    WriteImage(image_, {{0x08000000, Pattern(0x1800, 3)}});
  }

  // The codes the device took after the last `code`.
  std::vector<uint8_t> CodesAfterLast(uint8_t code) const {
    const std::vector<uint8_t>& codes = device_->ReceivedCodes();
    // Searching backwards finds the last occurrence, and base() of that reverse iterator already
    // points one element past it, so `code` itself is not in the result.
    const auto last = std::find(codes.rbegin(), codes.rend(), code);
    // A code that was never received gives an empty list, the same result as a code that came
    // last. A caller that expects something after the code fails in both cases.
    if (last == codes.rend()) return {};
    return std::vector<uint8_t>(last.base(), codes.end());
  }

  std::string image_;
};

sim::DeviceConfig ReadProtected() {
  sim::DeviceConfig config;
  config.Rdp = true;
  return config;
}

// A clear bit in `wrp` protects and a set bit does not: 0xFFFFFFFE clears bit 0 alone and so locks
// pages 0-1, 0x08000000 to 0x08000FFF.
sim::DeviceConfig WriteProtected(uint32_t wrp) {
  sim::DeviceConfig config;
  config.Wrp = wrp;
  return config;
}

// An acknowledge, then 16 option bytes of 0x00: no value beside its complement.
std::vector<uint8_t> GarbledOptions() {
  std::vector<uint8_t> bytes(17, 0x00);
  // The acknowledge has to be right, or the read would fail as an exchange and the check of the
  // complements would not be reached. In the data, 0x00 would need 0xFF beside it.
  bytes[0] = 0x79;
  return bytes;
}

// ERASE refused, then the READ MEMORY that follows answered with `kind` at its answer `answer`.
sim::DeviceConfig EraseRefusedThenRead(sim::FaultKind kind, uint32_t answer,
                                       const std::vector<uint8_t>& garbage) {
  sim::DeviceConfig config;
  config.Faults.resize(2);
  // Only the code is set here; the kind a fault starts with is the refusal, as the case of the
  // erase refused without protection also relies on.
  config.Faults[0].Code = 0x43;
  config.Faults[1].Kind = kind;
  config.Faults[1].Code = 0x11;
  // Answers are counted from 1 within the command: the acknowledge of the code, then that of the
  // address (2), then that of the count together with the data (3).
  config.Faults[1].Answer = answer;
  config.Faults[1].Garbage = garbage;
  return config;
}

TEST_F(ProtectionTest, AFailureOnAProtectedDeviceNamesTheProtectionAndTheWayOut) {
  struct Case {
    const char* Name;
    sim::DeviceConfig Config;
    std::vector<std::string> Words;  // after Connect()
    ExitClass Class;
    std::string Message;
    std::string CauseStart;  // empty: the run succeeds
  };
  const std::string upload = dir_.File("up.hex");
  const std::string options = dir_.File("options.hex");
  const std::vector<std::string> dialogJob = {"-e", "--all", "-d", "--fn", image_, "--v"};
  const std::string pagesZeroOne =
      "pages 0-1 (0x08000000-0x08000FFF) are write protected; -p --dwp removes the protection "
      "(read-back differs at "
      "0x08000000";
  const Case cases[] = {
      {"read protected, the dialog's job", ReadProtected(), dialogJob, ExitClass::Protected,
       "Erase failed.", kReadWayOut},
      {"read protected, -d",
       ReadProtected(),
       {"-d", "--fn", image_},
       ExitClass::Protected,
       "The flash may be read protected.",
       kReadWayOut},
      {"read protected, -u",
       ReadProtected(),
       {"-u", "--fn", upload},
       ExitClass::Protected,
       "Upload failed.",
       kReadWayOut},
      {"read protected, -o --get",
       ReadProtected(),
       {"-o", "--get", "--fn", options},
       ExitClass::Protected,
       "Option bytes could not be read.",
       kReadWayOut},
      {"pages 0-1 write protected, the dialog's job", WriteProtected(0xFFFFFFFE), dialogJob,
       ExitClass::Protected, "Some pages may be write protected.", pagesZeroOne},
      {"pages 0-1 write protected, -d --v",
       WriteProtected(0xFFFFFFFE),
       {"-d", "--fn", image_, "--v"},
       ExitClass::Protected,
       "Some pages may be write protected.",
       pagesZeroOne},
      {"pages 0-1 write protected, -u",
       WriteProtected(0xFFFFFFFE),
       {"-u", "--fn", upload},
       ExitClass::Ok,
       "",
       ""},
      {"pages 0-1 write protected, -o --get",
       WriteProtected(0xFFFFFFFE),
       {"-o", "--get", "--fn", options},
       ExitClass::Ok,
       "",
       ""},
      // Bit 31 covers pages 62-255 of the part, none of them in a map of 8 pages.
      {"a protected range the map does not hold", WriteProtected(0x7FFFFFFE), dialogJob,
       ExitClass::Protected, "Some pages may be write protected.",
       "pages 0-1 (0x08000000-0x08000FFF) are write protected, and so is 0x0801F000-0x0807FFFF, "
       "which the map does not hold; -p --dwp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeDevice(c.Config);
    const int result = Run(Join(Connect(), c.Words));
    EXPECT_EQ(state_.LastError.Class, c.Class);
    EXPECT_EQ(result, c.Class == ExitClass::Ok ? 0 : 1);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    EXPECT_EQ(state_.LastError.Cause.rfind(c.CauseStart, 0), 0u) << state_.LastError.Cause;
  }
}

TEST_F(ProtectionTest, AFailureThatProtectionDoesNotExplainKeepsItsClassAndCause) {
  // Pages 0-1 protected, but the file lies in pages 2-3 and a byte there does not take.
  sim::DeviceConfig corrupt = WriteProtected(0xFFFFFFFE);
  corrupt.CorruptBytes = {0x08001404};
  const std::string pagesTwoThree = dir_.File("pages23.hex");
  WriteImage(pagesTwoThree, {{0x08001000, Pattern(0x1000, 3)}});
  sim::Fault eraseRefused;
  eraseRefused.Code = 0x43;
  sim::DeviceConfig refused;
  refused.Faults = {eraseRefused};
  struct Case {
    const char* Name;
    sim::DeviceConfig Config;
    std::vector<std::string> Words;
    ExitClass Class;
    std::string Cause;
  };
  const Case cases[] = {
      {"read-back differs outside the protected pages",
       corrupt,
       {"-d", "--fn", pagesTwoThree, "--v"},
       ExitClass::WriteFailed,
       "read-back differs at 0x08001404: "},
      {"an erase refused on a device without protection",
       refused,
       {"-e", "--all"},
       ExitClass::EraseFailed,
       "ERASE (0x43): NACK (0x1F) to the command code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeDevice(c.Config);
    EXPECT_EQ(Run(Join(Connect(), c.Words)), 1);
    EXPECT_EQ(state_.LastError.Class, c.Class);
    EXPECT_EQ(state_.LastError.Cause.rfind(c.Cause, 0), 0u) << state_.LastError.Cause;
  }
}

TEST_F(ProtectionTest, OptionBytesThatCannotBeTrustedLeaveTheProtectionUnknown) {
  struct Case {
    const char* Name;
    sim::DeviceConfig Config;
    std::string Why;
  };
  const Case cases[] = {
      // The acknowledge of the count and the data: the option bytes without their complements.
      {"answered with garbage", EraseRefusedThenRead(sim::FaultKind::Garbage, 3, GarbledOptions()),
       "protection unknown: the option bytes read do not hold their complements"},
      // The acknowledge of the address.
      {"refused after the command was taken", EraseRefusedThenRead(sim::FaultKind::Nack, 2, {}),
       "protection unknown: the option bytes could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeDevice(c.Config);
    EXPECT_EQ(Run(Join(Connect(), {"-e", "--all"})), 1);
    EXPECT_EQ(state_.LastError.Class, ExitClass::EraseFailed);
    EXPECT_NE(state_.LastError.Cause.find(c.Why), std::string::npos) << state_.LastError.Cause;
  }
}

TEST_F(ProtectionTest, FindingOutSendsOnlyReads) {
  struct Case {
    const char* Name;
    sim::DeviceConfig Config;
    std::vector<std::string> Words;
    uint8_t Failed;  // the code of the exchange that failed
  };
  const Case cases[] = {
      {"read protected erase", ReadProtected(), {"-e", "--all", "-d", "--fn", image_}, 0x43},
      {"read protected write", ReadProtected(), {"-d", "--fn", image_}, 0x31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeDevice(c.Config);
    EXPECT_EQ(Run(Join(Connect(), c.Words)), 1);
    // Exactly one read may follow the refused command. In the erase case this also shows that the
    // download after it never started, since a write would have added 0x31.
    EXPECT_EQ(CodesAfterLast(c.Failed), std::vector<uint8_t>{0x11});
  }
  // After a read-back that differs, the verification's reads go on with one more of the same.
  MakeDevice(WriteProtected(0xFFFFFFFE));
  // The verification sends many reads of its own, so the position of the failure cannot be found
  // by code as above. The whole run is examined instead, from the count taken before it.
  const std::size_t before = device_->ReceivedCodes().size();
  EXPECT_EQ(Run(Join(Connect(), {"-d", "--fn", image_, "--v"})), 1);
  std::vector<uint8_t> sent(device_->ReceivedCodes().begin() + static_cast<std::ptrdiff_t>(before),
                            device_->ReceivedCodes().end());
  // None of these codes may appear, among them ERASE (0x43) and EXTENDED ERASE (0x44). The write
  // code 0x31 is left out of the list because the download itself has to send it.
  for (const uint8_t code : std::vector<uint8_t>{0x43, 0x44, 0x63, 0x73, 0x82, 0x92}) {
    EXPECT_EQ(std::count(sent.begin(), sent.end(), code), 0) << std::hex << int{code};
  }
  EXPECT_EQ(sent.back(), 0x11);
}

TEST_F(ProtectionTest, TheBitsOfEachLineCoverTheirOwnFlash) {
  DeviceMap pages256;  // L1: 256-byte pages
  for (uint32_t i = 0; i < 32; ++i) {
    pages256.Pages.push_back({"", 0x08000000 + i * 0x100, i, 0x100, 1, true});
  }
  OptionValues l1;  // L1: a bit of 1 protects
  l1.WRP0 = 0x01;
  OptionValues f1;  // F1: a bit of 0 protects; bit 1 of a 1 KB-page part
  f1.WRP0 = 0xFD;
  f1.WRP1 = f1.WRP2 = f1.WRP3 = 0xFF;
  OptionValues f4;  // F4: nWRP, sector 4 (64 KB at 0x08010000)
  f4.WRP0 = 0xEF;
  f4.WRP1 = 0xFF;
  struct Case {
    const char* Name;
    uint32_t Product;
    OptionValues Values;
    std::vector<std::pair<uint64_t, uint64_t>> Ranges;
  };
  const Case cases[] = {
      {"L1 Cat.1", 0x416, l1, {{0x08000000, 0x08001000}}},
      {"F1 medium-density", 0x410, f1, {{0x08001000, 0x08002000}}},
      {"F405", 0x413, f4, {{0x08010000, 0x08020000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto ranges = WriteProtectedRanges(c.Product, c.Values);
    ASSERT_TRUE(ranges.has_value());
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const FlashRange& r : *ranges) got.emplace_back(r.From, r.To);
    EXPECT_EQ(got, c.Ranges);
  }
  EXPECT_FALSE(WriteProtectedRanges(0x999, f1).has_value());
  EXPECT_EQ(ProtectedPagesText(*WriteProtectedRanges(0x416, l1), &pages256),
            "pages 0-15 (0x08000000-0x08000FFF) are write protected");
}

class CompareTest : public ProtectionTest {};

TEST_F(CompareTest, TheFlashIsComparedByReadingTheFileBytesOnly) {
  const std::vector<uint8_t> data = Pattern(0x1800, 3);
  struct Case {
    const char* Name;
    sim::DeviceConfig Config;
    std::vector<uint32_t> Changed;  // flash addresses changed after the download
    ExitClass Class;
    std::string Message;
    std::string Cause;
  };
  const std::string differs = "The flash differs from " + image_ + ".";
  char oneByte[96];
  std::snprintf(oneByte, sizeof oneByte,
                "first difference at 0x08000805: file 0x%02X, flash 0x00; 1 byte differs",
                data[0x805]);
  const Case cases[] = {
      {"equal", {}, {}, ExitClass::Ok, "", ""},
      {"one byte different", {}, {0x08000805}, ExitClass::WriteFailed, differs, oneByte},
      {"three bytes different",
       {},
       {0x08000010, 0x08001000, 0x080017FF},
       ExitClass::WriteFailed,
       differs,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeDevice(c.Config);
    ASSERT_EQ(Run(Join(Connect(), {"-e", "--all", "-d", "--fn", image_})), 0);
    for (const uint32_t address : c.Changed) {
      device_->DeviceMemory().Flash()[address - 0x08000000] = 0x00;
    }
    const std::size_t before = device_->ReceivedCodes().size();
    host_.Events.clear();
    EXPECT_EQ(Run(Join(Connect(), {"-Cmp", "--fn", image_})), c.Class == ExitClass::Ok ? 0 : 1);
    EXPECT_EQ(state_.LastError.Class, c.Class);
    EXPECT_EQ(state_.LastErrorText(), c.Message);
    if (!c.Cause.empty()) {
      EXPECT_EQ(state_.LastError.Cause, c.Cause);
    }
    if (c.Changed.size() > 1) {
      EXPECT_NE(state_.LastError.Cause.find("first difference at 0x08000010"), std::string::npos);
      EXPECT_NE(state_.LastError.Cause.find("; 3 bytes differ"), std::string::npos);
    }
    // Activation, GET and GET ID, then reads only.
    const std::vector<uint8_t> sent(
        device_->ReceivedCodes().begin() + static_cast<std::ptrdiff_t>(before),
        device_->ReceivedCodes().end());
    for (const uint8_t code : sent) {
      EXPECT_TRUE(code == 0x7F || code == 0x00 || code == 0x02 || code == 0x11) << int{code};
    }
    EXPECT_EQ(host_.Only("status"), std::vector<std::string>{"Verifying..."});
    EXPECT_EQ(host_.Only("percent").back(), "100%");
  }
}

TEST_F(CompareTest, AReadProtectedDeviceSaysSo) {
  MakeDevice(ReadProtected());
  EXPECT_EQ(Run(Join(Connect(), {"-Cmp", "--fn", image_})), 1);
  EXPECT_EQ(state_.LastError.Class, ExitClass::Protected);
  EXPECT_EQ(state_.LastError.Cause.rfind(kReadWayOut, 0), 0u) << state_.LastError.Cause;
  EXPECT_TRUE(device_->DeviceMemory().ReadoutProtected());
}

}  // namespace
}  // namespace varnel::test
