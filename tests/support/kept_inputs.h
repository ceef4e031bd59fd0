// Replays the inputs kept for a fuzz target under fuzz/regressions/<folder>/ (the crash inputs it
// found and hand-made edge inputs beside them) through the same check the target makes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace varnel::test {

// `check` returns "" for a sound input, else what went wrong.
inline void ReplayKeptInputs(const std::filesystem::path& folder,
                             const std::function<std::string(const uint8_t*, size_t)>& check) {
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << folder;
  for (const std::filesystem::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
        << input.filename().string();
  }
}

}  // namespace varnel::test
