// "-e" (everything, a sector list) and "-u" (every page of the map into a file).
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

class EraseTest : public EngineTest {
 protected:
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
    ASSERT_EQ(Run(Join(Connect(), {"-e", "--all"})), 0) << state_.LastErrorText;
    EXPECT_TRUE(Erased(0, 0x4000));
    EXPECT_EQ(host_.Only("status").back(), "Erasing...");
  }
}

TEST_F(EraseTest, SectorListErasesOnlyThoseSectorsAndTheWalkGoesOn) {
  WriteMap("T", MapText(4));
  Fill(0x00);
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--sec", "2", "0", "2", "-Rts", "--Hi"})), 0)
      << state_.LastErrorText;
  EXPECT_TRUE(Erased(0x0000, 0x800));
  EXPECT_FALSE(Erased(0x0800, 1));
  EXPECT_TRUE(Erased(0x1000, 0x800));
  EXPECT_FALSE(Erased(0x1800, 1));
  EXPECT_EQ(host_.Pauses.back(), 100u);  // "-Rts" "--Hi" after the sector list ran
}

TEST_F(EraseTest, MinusOneSectorsIsTheMassErase) {
  WriteMap("T", MapText(4));
  Fill(0x00);
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--sec", "-1", "-v"})), 0) << state_.LastErrorText;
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
  EXPECT_EQ(state_.LastErrorText, "Erase failed.");
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);

  MakeDevice(config);
  Fill(0x00);
  EXPECT_EQ(Run(Join(Connect(), {"-e", "--all", "-v"})), 1);
  EXPECT_EQ(state_.LastErrorText, "Erase failed.");
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
  EXPECT_FALSE(Erased(0, 1));
}

TEST_F(EraseTest, EveryOptionWordExaminedShowsErasingOnce) {
  WriteMap("T", MapText(2));
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--fn", "x", "--all"})), 0) << state_.LastErrorText;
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
    ASSERT_EQ(Run(Join(Connect(), {"-u", "--fn", file})), 0) << state_.LastErrorText;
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
  EXPECT_EQ(state_.LastErrorText, "Upload failed.");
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
  EXPECT_EQ(state_.LastErrorText, "Cannot write to file " + file + ".");
  EXPECT_EQ(ReadText(file), "old\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(UploadTest, WithoutAMapOrWithoutPagesNothingIsReadAndTheRunFails) {
  // A file without data would be no copy of the device: the run says so instead of succeeding.
  const std::string file = dir_.File("empty.bin");
  EXPECT_EQ(Run({"-u", "--fn", file}), 1);
  EXPECT_EQ(state_.LastErrorText, "Upload failed.");
  EXPECT_EQ(state_.LastErrorDetail, "No device map is loaded; identify the target with -i first.");
  EXPECT_FALSE(std::filesystem::exists(file));

  WriteMap("T", MapText(0));
  EXPECT_EQ(Run(Join(Connect(), {"-u", "--fn", file})), 1);
  EXPECT_EQ(state_.LastErrorText, "Upload failed.");
  EXPECT_EQ(state_.LastErrorDetail, "the device map has no pages");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(device_->ReceivedBytes(), 0u);  // refused before the port was opened
}

TEST_F(UploadTest, ThePortClosedFailsAtTheFirstPage) {
  WriteMap("T", MapText(1));
  ASSERT_EQ(Run(Connect()), 0);  // loads the map; the port is closed at the end
  EXPECT_EQ(Run({"-u", "--fn", dir_.File("x.hex")}), 1);
  EXPECT_EQ(state_.LastErrorText, "Upload failed.");
}

}  // namespace
}  // namespace varnel::test
