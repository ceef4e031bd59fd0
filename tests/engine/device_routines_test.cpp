// The routine file that the device map names for the bootloader's version.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

// Runs whole command lines against a simulated device whose map may name a routine file for its
// bootloader version. Each test writes the map, puts a routine file in place or leaves it out,
// then connects with a command and checks the device memory, the error text, the message boxes and
// whether the port is still open. The map has to be written before the run that reads it.
class DeviceRoutinesTest : public EngineTest {
 protected:
  // The simulated F1 bootloader reports version 2.2.
  void MapWithRoutine(const std::string& routine) {
    WriteMap("T", MapText(8, 0x800, "FF", "2.2=" + routine + "\n"));
  }
  // Only builds the path; the folder and file have to be created separately.
  std::string RoutinePath(const std::string& name) const {
    return (dir_.Path() / "STM8_Routines" / name).string();
  }
};

TEST_F(DeviceRoutinesTest, TheRoutineIsWrittenAndVerifiedBeforeTheErase) {
  MapWithRoutine("r.hex");
  std::filesystem::create_directories(dir_.Path() / "STM8_Routines");
  WriteImage(RoutinePath("r.hex"), {{0x20001000, Pattern(40, 4)}});
  ASSERT_EQ(Run(Join(Connect(), {"-e", "--all"})), 0) << state_.LastErrorText();
  const auto& ram = device_->DeviceMemory().Ram();
  EXPECT_EQ(std::vector<uint8_t>(ram.begin() + 0x1000, ram.begin() + 0x1000 + 40), Pattern(40, 4));
  EXPECT_EQ(host_.Pauses.back(), 100u);
}

TEST_F(DeviceRoutinesTest, NoKeyOrNoFileMeansNothingToDo) {
  for (const std::string& extra :
       {std::string(""), std::string("2.2=absent.hex\n"), std::string("2.1=r.hex\n")}) {
    SCOPED_TRACE(extra);
    WriteMap("T", MapText(2, 0x800, "FF", extra));
    ASSERT_EQ(Run(Join(Connect(), {"-e", "--all"})), 0) << state_.LastErrorText();
    EXPECT_TRUE(host_.Boxes.empty());
  }
}

TEST_F(DeviceRoutinesTest, AnUnreadableRoutineShowsTheBoxAndLeavesThePortOpen) {
  MapWithRoutine("r.txt");
  WriteText(RoutinePath("r.txt"), "text\n");
  EXPECT_EQ(Run(Join(Connect(), {"-e", "--all"})), -1);
  EXPECT_EQ(state_.LastErrorText(), "");
  EXPECT_EQ(host_.Boxes, std::vector<std::string>{"Unable to load data from this file " +
                                                  RoutinePath("r.txt") + " ..."});
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 1);
  // The next run's "-c" goes on with the open port.
  WriteMap("T", MapText(2));
  EXPECT_EQ(Run(Join(Connect(), {"-e", "--all"})), 0) << state_.LastErrorText();
  EXPECT_EQ(state_.Link.SerialPort.IsOpen, 0);
}

TEST_F(DeviceRoutinesTest, AMismatchNamesTheAddressWithTheCallersWording) {
  struct Case {
    std::vector<std::string> Command;
    std::string Ending;
  } cases[] = {{{"-e", "--all"}, "again."}, {{"-d", "--fn", "app.hex"}, "agin."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ending);
    sim::DeviceConfig config;
    config.CorruptBytes = {0x08000804};
    MakeDevice(config);
    MapWithRoutine("r.hex");
    // "-d" finds the routine folder beside the program its command line names.
    host_.ProgramName = dir_.File("load");
    std::filesystem::create_directories(dir_.Path() / "STM8_Routines");
    WriteImage(RoutinePath("r.hex"), {{0x08000800, Pattern(16, 4)}});
    WriteImage(dir_.File("app.hex"), {{0x08000000, Pattern(16, 4)}});
    std::vector<std::string> command = c.Command;
    if (command[0] == "-d") command[2] = dir_.File("app.hex");
    EXPECT_EQ(Run(Join(Connect(), command)), 1);
    EXPECT_EQ(state_.LastErrorText(),
              "Data not matching  at address :0x8000800.\nThe page may be write protected.\n"
              "Please disable the write protection then try " +
                  c.Ending);
    EXPECT_EQ(state_.Link.SerialPort.IsOpen, 1);
    (void)state_.Link.ClosePort();
  }
}

}  // namespace
}  // namespace varnel::test
