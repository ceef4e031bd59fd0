// What the production tests share: a simulated board with its own unique ID and flash dump, the
// test's own folder with a firmware image in it, and the number a dumped board holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "processes.h"

namespace varnel::e2e {

// One board: a simulated device with its own unique ID, dumped when it stops.
struct Board {
  std::string Uid;
  std::filesystem::path Dump;
  std::filesystem::path Trace;
  std::unique_ptr<DevSim> Sim;
};

// An empty folder named after the running test, and `image` in it: 8 KB at 0x08000000.
inline void MakeTestFolder(const std::string& prefix, std::filesystem::path& dir,
                           const std::string& image) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir = std::filesystem::temp_directory_path() /
        (prefix + std::string(info->name()) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::unique_ptr<CMyImage> file;
  ASSERT_EQ(CreateEmptyImage(file), ImageOk);
  std::vector<uint8_t> data(0x2000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(SetImageElement(file.get(), 0, true, 0x08000000, 0x2000, data.data()), ImageOk);
  ASSERT_EQ(SaveImageFile(file.get(), (dir / image).string().c_str()), ImageOk);
}

// The u32 (little-endian) at `address` of a stopped board's dump; 0 without a whole dump.
inline uint32_t NumberHeld(const Board& board, uint32_t address) {
  const std::string flash = Slurp(board.Dump);
  if (flash.size() != 512 * 1024) return 0;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(flash[address - 0x08000000 + i]);
  }
  return value;
}

}  // namespace varnel::e2e
