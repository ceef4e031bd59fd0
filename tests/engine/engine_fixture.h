// Shared pieces of the engine tests: a host that records what the engine shows, a private
// folder with a Map/ beside a pretend program, and a simulated device on an in-memory line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "image/image.h"
#include "link/serial_port.h"
#include "sim/device.h"
#include "tests/support/temp_dir.h"

namespace varnel::test {

// Every call the engine makes on its host, in order, as short texts.
class RecordingHost : public LoaderHost {
 public:
  void SetStatusText(const std::string& text) override { Events.push_back("status " + text); }
  void SetPercentText(const std::string& text) override { Events.push_back("percent " + text); }
  void ShowPercentText() override { Events.push_back("show percent"); }
  void SetProgressRange(int low, int high) override {
    Events.push_back("range " + std::to_string(low) + "-" + std::to_string(high));
  }
  void SetProgressPos(int position) override {
    Events.push_back("pos " + std::to_string(position));
  }
  void ShowProgressBar() override { Events.push_back("show bar"); }
  void PumpOneEvent() override { ++Pumps; }
  void ShowMessageBox(const std::string& text) override { Boxes.push_back(text); }
  std::string ExecutablePath() override { return Executable; }
  std::string Argv0() override { return ProgramName; }
  void Pause(unsigned milliseconds) override { Pauses.push_back(milliseconds); }
  void ShowWarning(const std::string& text) override { Warnings.push_back(text); }
  void PieceDone(uint32_t bytes) override { PieceBytes += bytes; }

  // The events of one kind ("status", "percent", ...) without their kind.
  std::vector<std::string> Only(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& event : Events) {
      if (event.rfind(kind + " ", 0) == 0) out.push_back(event.substr(kind.size() + 1));
    }
    return out;
  }

  std::vector<std::string> Events;
  std::vector<std::string> Boxes;
  std::vector<std::string> Warnings;
  std::vector<unsigned> Pauses;
  int Pumps = 0;
  uint64_t PieceBytes = 0;  // the bytes of every piece moved
  std::string Executable;
  std::string ProgramName;
};

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A device map of `pages` pages of `pageSize` bytes from 0x08000000.
inline std::string MapText(unsigned pages, uint32_t pageSize = 0x800,
                           const std::string& packetSize = "FF", const std::string& extra = "") {
  std::string text = "[Product]\nPacketSize=" + packetSize + "\n" + extra;
  char line[160];
  for (unsigned i = 0; i < pages; ++i) {
    std::snprintf(line, sizeof line, "[Page%u]\nIndex=%u\nAddress=%08X\nSize=%X\nType=1\n", i, i,
                  0x08000000u + i * pageSize, pageSize);
    text += line;
  }
  return text;
}

// One element per entry, saved in the format the name's extension gives.
inline void WriteImage(const std::string& path,
                       const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& pieces) {
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(CreateEmptyImage(image), ImageOk);
  int index = 0;
  for (const auto& [address, data] : pieces) {
    ASSERT_EQ(SetImageElement(image.get(), index++, true, address,
                              static_cast<uint32_t>(data.size()), data.data()),
              ImageOk);
  }
  ASSERT_EQ(SaveImageFile(image.get(), path.c_str()), ImageOk);
}

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return data;
}

// The engine against a simulated device: a folder with the program "load" and its Map/.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDevice(sim::DeviceConfig{}); }

  void MakeDevice(const sim::DeviceConfig& config) {
    device_ = std::make_unique<sim::Device>(config);
    state_.Link.SerialPort.SetOpener(MemorySerialOpener(*device_));
    host_.Executable = dir_.File("load");
    host_.ProgramName = dir_.File("load");
  }

  void WriteMap(const std::string& name, const std::string& text) {
    WriteText(dir_.Path() / "Map" / (name + ".STmap"), text);
  }

  // words[0] is the pretend program beside Map/.
  int Run(std::vector<std::string> words) {
    words.insert(words.begin(), dir_.File("load"));
    return RunLoader(state_, host_, words);
  }

  // "-c" with a port the in-memory opener answers (both lines raised), a reset into the
  // bootloader, and "-i" with the map `name`.
  static std::vector<std::string> Connect(const std::string& name = "T") {
    std::vector<std::string> words = {
        "-c", "--pn", "/dev/varnel-sim", "--br", "115200", "--co", "ON", "-Rts", "--Lo", "--Hi"};
    words.push_back("-i");
    words.push_back(name);
    return words;
  }

  static std::vector<std::string> Join(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // The first 16 KB of the simulated flash set to `value` (the state an erase must change).
  void Fill(uint8_t value) {
    auto& flash = device_->DeviceMemory().Flash();
    std::fill(flash.begin(), flash.begin() + 0x4000, value);
  }

  std::vector<uint8_t> Flash(uint32_t address, size_t size) const {
    const auto& flash = device_->DeviceMemory().Flash();
    size_t offset = address - 0x08000000u;
    return std::vector<uint8_t>(flash.begin() + static_cast<std::ptrdiff_t>(offset),
                                flash.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }

  TempDir dir_;
  LoaderState state_;
  RecordingHost host_;
  std::unique_ptr<sim::Device> device_;
};

}  // namespace varnel::test
