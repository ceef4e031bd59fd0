// The station's slot names and what the operator types on its standard input.
#include "cli/station_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/slot_names.h"
#include "common/platform.h"

namespace varnel::cli {
namespace {

TEST(SlotNames, ANameBeforeTheFirstEqualsSignUnlessItIsAPath) {
  const struct {
    const char* Word;
    const char* Name;
    const char* Port;
  } cases[] = {
      {"left=/dev/ttyUSB0", "left", "/dev/ttyUSB0"},
      {"/dev/ttyUSB0", "", "/dev/ttyUSB0"},
      {"COM7", "", "COM7"},
      {"rear 2=COM7", "rear 2", "COM7"},
      {"rfc2217://host:4000?a=b", "", "rfc2217://host:4000?a=b"},
      {"/dev/serial/by-id/x=y", "", "/dev/serial/by-id/x=y"},
      {"usb-*=*", "", "usb-*=*"},
      {"=COM7", "", "=COM7"},
      {"a=b=c", "a", "b=c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Word);
    const SlotName split = SplitSlotName(c.Word);
    EXPECT_EQ(split.Name, c.Name);
    EXPECT_EQ(split.Port, c.Port);
  }
}

TEST(SlotNames, AnEmptyPortOrANameGivenTwiceIsRefused) {
  std::vector<std::string> slots = {"a=/dev/x", "/dev/y", "b=/dev/z"};
  std::vector<std::string> names;
  std::string bad;
  ASSERT_TRUE(SplitSlotNames(slots, names, bad));
  EXPECT_EQ(slots, (std::vector<std::string>{"/dev/x", "/dev/y", "/dev/z"}));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "", "b"}));
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"a=/dev/x", "a=/dev/y"}, std::vector<std::string>{"a="}}) {
    std::vector<std::string> copy = wrong;
    EXPECT_FALSE(SplitSlotNames(copy, names, bad));
    EXPECT_EQ(bad, wrong.back());
  }
}

TEST(StationInput, PauseResumeAndTagsForTheFollowingRecords) {
  StationInput input;
  const struct {
    const char* Line;
    bool Known;
    bool Paused;
    std::vector<std::pair<std::string, std::string>> Tags;
  } steps[] = {
      {"pause", true, true, {}},
      {"lot=L2027-01", true, true, {{"lot", "L2027-01"}}},
      {" work_order = WO-77 \r", true, true, {{"lot", "L2027-01"}, {"work_order", "WO-77"}}},
      {"resume", true, false, {{"lot", "L2027-01"}, {"work_order", "WO-77"}}},
      {"lot=L2027-02", true, false, {{"lot", "L2027-02"}, {"work_order", "WO-77"}}},
      {"work_order=", true, false, {{"lot", "L2027-02"}}},
      {"hello", false, false, {{"lot", "L2027-02"}}},
      {"bad key=x", false, false, {{"lot", "L2027-02"}}},
      {"=x", false, false, {{"lot", "L2027-02"}}},
      {"", true, false, {{"lot", "L2027-02"}}},
      {" \r", true, false, {{"lot", "L2027-02"}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Line);
    EXPECT_EQ(input.Take(step.Line), step.Known);
    EXPECT_EQ(input.Paused(), step.Paused);
    EXPECT_EQ(input.Tags(), step.Tags);
  }
  // Each empty line is one release of the boards waiting to be taken away.
  EXPECT_EQ(input.Releases(), 2u);
}

TEST(StationInput, ReadsLinesFromAStreamAndTellsEachChangeOfThePause) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("varnel-input-" + std::to_string(platform::ProcessId()));
  std::ofstream(path) << "pause\npause\nlot=A\nresume\n";
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  ASSERT_NE(in, nullptr);
  StationInput input;
  std::mutex mutex;
  std::vector<bool> told;
  input.ReadFrom(in, [&](bool paused) {
    std::lock_guard<std::mutex> lock(mutex);
    told.push_back(paused);
  });
  // Until the reading thread has taken the last line (a hang is the test's time-out).
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (told.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  input.Forget();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(input.Tags(), (std::vector<std::pair<std::string, std::string>>{{"lot", "A"}}));
  std::fclose(in);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace varnel::cli
