// "-e" (everything, a sector list) and "-u" (every page of the map into a file).
#include <gtest/gtest.h>

#include <cstdio>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

// Checks erasing and uploading by running the loader and comparing the simulated flash, the
// written file and the recorded host calls. The erase tests fill the flash with zeros where they
// must tell erased bytes from untouched ones. The upload tests put a known pattern into the flash,
// or provoke a failure and check that no partial or temporary file is left. As in the other engine
// tests, the map must be written before a run names it, and state_ keeps a loaded map between
// runs.
class EraseTest : public EngineTest {
 protected:
  // Takes offsets from the start of the flash, not device addresses, and covers offset up to but
  // not including offset + size. It proves an erase only if the bytes held something other than
  // 0xFF before.
  bool Erased(uint32_t offset, uint32_t size) const {
    const auto& flash = device_->DeviceMemory().Flash();
    for (uint32_t i = offset; i < offset + size; ++i) {
      if (flash[i] != 0xFF) return false;
    }
    return true;
  }
};

TEST_F(EraseTest, EraseAllWithEitherEraseCommand) {
  WriteMap("T", MapText(4));
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    sim::DeviceConfig config;
    config.ExtendedErase = extended;
    MakeDevice(config);
    Fill(0x00);
    ASSERT_EQ(Run(Join(Connect(), {"-e", "--all"})), 0) << state_.LastErrorText();
    EXPECT_TRUE(Erased(0, 0x4000));
    EXPECT_EQ(host_.Only("status").back(), "Erasing...");
  }
}

TEST_F(EraseTest, SectorListErasesOnlyThoseSectorsAndTheWalkGoesOn) {
  WriteMap("T", MapText(4));
  Fill(0x00);
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--sec", "2", "0", "2", "-Rts", "--Hi"})), 0)
      << state_.LastErrorText();
  EXPECT_TRUE(Erased(0x0000, 0x800));
  EXPECT_FALSE(Erased(0x0800, 1));
  EXPECT_TRUE(Erased(0x1000, 0x800));
  EXPECT_FALSE(Erased(0x1800, 1));
  EXPECT_EQ(host_.Pauses.back(), 100u);  // "-Rts" "--Hi" after the sector list ran
}

TEST_F(EraseTest, MinusOneSectorsIsTheMassErase) {
  WriteMap("T", MapText(4));
  Fill(0x00);
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--sec", "-1", "-v"})), 0) << state_.LastErrorText();
  EXPECT_TRUE(Erased(0, 0x4000));
}

TEST_F(EraseTest, ARefusedEraseFailsTheRunWhetherOfSectorsOrOfEverything) {
  WriteMap("T", MapText(4));
  sim::DeviceConfig config;
  sim::Fault fault;
  fault.Kind = sim::FaultKind::Nack;
  fault.Code = 0x43;
  config.Faults.push_back(fault);
  MakeDevice(config);
  EXPECT_EQ(Run(Join(Connect(), {"-e", "--sec", "1", "3", "-v"})), 1);
  EXPECT_EQ(state_.LastErrorText(), "Erase failed.");
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);

  MakeDevice(config);
  Fill(0x00);
  EXPECT_EQ(Run(Join(Connect(), {"-e", "--all", "-v"})), 1);
  EXPECT_EQ(state_.LastErrorText(), "Erase failed.");
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  EXPECT_FALSE(Erased(0, 1));
}

TEST_F(EraseTest, EveryOptionWordExaminedShowsErasingOnce) {
  WriteMap("T", MapText(2));
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--fn", "x", "--all"})), 0) << state_.LastErrorText();
  EXPECT_EQ(host_.Only("status"), (std::vector<std::string>{"Erasing...", "Erasing..."}));
}

class UploadTest : public EngineTest {};

TEST_F(UploadTest, EveryPageOfTheMapIntoEachFileKind) {
  WriteMap("T", MapText(3));
  auto& flash = device_->DeviceMemory().Flash();
  const auto data = Pattern(3 * 0x800, 5);
  std::copy(data.begin(), data.end(), flash.begin());
  for (const char* name : {"up.hex", "up.s19", "UP.BIN"}) {
    SCOPED_TRACE(name);
    const std::string file = dir_.File(name);
    ASSERT_EQ(Run(Join(Connect(), {"-u", "--fn", file})), 0) << state_.LastErrorText();
    EXPECT_EQ(host_.Only("status").back(), "Uploading...");
    std::unique_ptr<CMyImage> image;
    ASSERT_EQ(OpenImageFile(file.c_str(), image), ImageOk);
    std::vector<uint8_t> read;
    for (int i = 0; i < image->ElementCount(); ++i) {
      auto view = image->ElementView(i);
      if (std::string(name) != "UP.BIN") {
        EXPECT_EQ(view.Address, 0x08000000u + read.size());
      }
      read.insert(read.end(), view.Data, view.Data + view.Size);
    }
    EXPECT_EQ(read, data);
  }
}

// A host that counts the bytes each piece moved.
class CountingHost : public RecordingHost {
 public:
  // Replaces the counter of RecordingHost, so PieceBytes stays 0 on this host and Bytes holds the
  // sum.
  void PieceDone(uint32_t bytes) override { Bytes += bytes; }
  uint64_t Bytes = 0;
};

TEST_F(UploadTest, TheUploadShowsItsPercentageAndCountsItsBytes) {
  WriteMap("T", MapText(4));
  CountingHost counting;
  counting.Executable = counting.ProgramName = dir_.File("load");
  std::vector<std::string> words = Join(Connect(), {"-u", "--fn", dir_.File("up.bin")});
  words.insert(words.begin(), dir_.File("load"));
  ASSERT_EQ(RunLoader(state_, counting, words), 0) << state_.LastErrorText();
  EXPECT_EQ(counting.Only("percent"),
            (std::vector<std::string>{"0%", "25%", "50%", "75%", "100%"}));
  EXPECT_EQ(counting.Bytes, 4u * 0x800);
}

TEST_F(UploadTest, OneRangeIsReadWhenItLiesInTheMap) {
  WriteMap("T", MapText(4));
  auto& flash = device_->DeviceMemory().Flash();
  const auto data = Pattern(std::size_t{4} * 0x800, 7);
  std::copy(data.begin(), data.end(), flash.begin());
  const std::string file = dir_.File("range.bin");
  struct Case {
    const char* Name;
    std::vector<std::string> Range;
    std::string Bad;  // the word named by "Bad parameter", empty: the range is read
    uint32_t Offset;  // of the range in the flash, when read
    uint32_t Length;
  };
  const Case cases[] = {
      {"inside one page", {"--a", "08000010", "--len", "32"}, "", 0x10, 32},
      {"across pages, length in hexadecimal",
       {"--a", "0x080007F0", "--len", "0x20"},
       "",
       0x7F0,
       0x20},
      {"the last byte of the map", {"--a", "08001FFF", "--len", "1"}, "", 0x1FFF, 1},
      {"past the end of the map", {"--a", "08001FF0", "--len", "32"}, "08001FF0", 0, 0},
      {"before the map", {"--a", "07FFFFF0", "--len", "32"}, "07FFFFF0", 0, 0},
      {"no length", {"--a", "08000000"}, "08000000", 0, 0},
      {"a length of 0", {"--a", "08000000", "--len", "0"}, "0", 0, 0},
      {"not an address", {"--a", "0800zz00", "--len", "4"}, "0800zz00", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove(file.c_str());
    const std::size_t before = device_->ReceivedCodes().size();
    const int result = Run(Join(Connect(), Join({"-u", "--fn", file}, c.Range)));
    if (!c.Bad.empty()) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(state_.LastError.Class, ExitClass::Usage);
      EXPECT_EQ(state_.LastErrorText(), "Bad parameter [" + c.Bad + "].");
      EXPECT_FALSE(state_.LastError.Cause.empty());
      EXPECT_EQ(device_->ReceivedCodes().size(), before);  // refused before anything is sent
      continue;
    }
    ASSERT_EQ(result, 0) << state_.LastErrorText() << " " << state_.LastError.Cause;
    const std::string read = ReadText(file);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()),
              std::vector<uint8_t>(data.begin() + c.Offset, data.begin() + c.Offset + c.Length));
  }
}

TEST_F(UploadTest, AFailedUploadLeavesTheOldFileAlone) {
  WriteMap("T", MapText(3));
  const std::string file = dir_.File("keep.hex");
  WriteText(file, "old contents\n");
  sim::DeviceConfig config;
  sim::Fault fault;
  fault.Kind = sim::FaultKind::Nack;
  fault.Code = 0x11;
  fault.Occurrence = 5;
  config.Faults.push_back(fault);
  MakeDevice(config);
  EXPECT_EQ(Run(Join(Connect(), {"-u", "--fn", file})), 1);
  EXPECT_EQ(state_.LastErrorText(), "Upload failed.");
  EXPECT_EQ(ReadText(file), "old contents\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            2);  // Map/ and keep.hex: no temporary file left
}

TEST_F(UploadTest, AnUnknownExtensionCannotBeWrittenAndTouchesNothing) {
  WriteMap("T", MapText(1));
  const std::string file = dir_.File("up.txt");
  WriteText(file, "old\n");
  EXPECT_EQ(Run(Join(Connect(), {"-u", "--fn", file})), 1);
  EXPECT_EQ(state_.LastErrorText(), "Cannot write to file " + file + ".");
  EXPECT_EQ(ReadText(file), "old\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(UploadTest, WithoutAMapOrWithoutPagesNothingIsReadAndTheRunFails) {
  // A file without data would be no copy of the device: the run says so instead of succeeding.
  const std::string file = dir_.File("empty.bin");
  EXPECT_EQ(Run({"-u", "--fn", file}), 1);
  EXPECT_EQ(state_.LastErrorText(), "Upload failed.");
  EXPECT_EQ(state_.LastError.Cause, "No device map is loaded; identify the target with -i first.");
  EXPECT_FALSE(std::filesystem::exists(file));

  WriteMap("T", MapText(0));
  EXPECT_EQ(Run(Join(Connect(), {"-u", "--fn", file})), 1);
  EXPECT_EQ(state_.LastErrorText(), "Upload failed.");
  EXPECT_EQ(state_.LastError.Cause, "the device map has no pages");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(device_->ReceivedBytes(), 0u);  // refused before the port was opened
}

TEST_F(UploadTest, ThePortClosedFailsAtTheFirstPage) {
  WriteMap("T", MapText(1));
  ASSERT_EQ(Run(Connect()), 0);  // loads the map; the port is closed at the end
  EXPECT_EQ(Run({"-u", "--fn", dir_.File("x.hex")}), 1);
  EXPECT_EQ(state_.LastErrorText(), "Upload failed.");
}

}  // namespace
}  // namespace varnel::test
