// The station's ports: patterns over a by-id folder, one device under two names, and what counts
// as a pattern.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/station.h"
#include "cli/station_system.h"

namespace varnel::cli {
namespace {

namespace fs = std::filesystem;

TEST(StationPorts, PatternsAreGlobsButNotUrls) {
  const struct {
    const char* Port;
    bool Pattern;
  } cases[] = {
      {"/dev/ttyUSB0", false},
      {"usb-FTDI_*", true},
      {"/dev/serial/by-id/*", true},
      {"usb-[AB]?", true},
      {"rfc2217://station3:4001", false},
      {"socket://[::1]:7000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPortPattern(c.Port), c.Pattern) << c.Port;
}

#ifndef _WIN32  // Windows has no by-id folder: a pattern matches nothing there
TEST(StationPorts, APatternMatchesNamesOrFullPathsInOrder) {
  const fs::path folder =
      fs::temp_directory_path() / ("varnel-by-id-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const char* name : {"usb-FTDI_B-if00", "usb-FTDI_A-if00", "usb-Prolific_C-if00"}) {
    std::ofstream(folder / name) << "";
  }
  const std::string f = folder.string() + "/";
  const struct {
    std::string Pattern;
    std::vector<std::string> Matches;
  } cases[] = {
      {"usb-FTDI_*", {f + "usb-FTDI_A-if00", f + "usb-FTDI_B-if00"}},
      {"usb-*_C-*", {f + "usb-Prolific_C-if00"}},
      {f + "usb-FTDI_[B]*", {f + "usb-FTDI_B-if00"}},
      {"FTDI*", {}},  // a name pattern matches the whole name
  };
  for (const auto& c : cases)
    EXPECT_EQ(PortsMatching(c.Pattern, folder.string()), c.Matches) << c.Pattern;
  EXPECT_TRUE(PortsMatching("*", (folder / "missing").string()).empty());

  // Two names of one device share a key; a device not there and a URL are their own keys.
  fs::create_symlink(folder / "usb-FTDI_A-if00", folder / "alias");
  EXPECT_EQ(SameDeviceKey(f + "alias"), SameDeviceKey(f + "usb-FTDI_A-if00"));
  EXPECT_NE(SameDeviceKey(f + "alias"), SameDeviceKey(f + "usb-FTDI_B-if00"));
  EXPECT_EQ(SameDeviceKey(f + "gone"), f + "gone");
  EXPECT_EQ(SameDeviceKey("socket://host:7000"), "socket://host:7000");
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace varnel::cli
