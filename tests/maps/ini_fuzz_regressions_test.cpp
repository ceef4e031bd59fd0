// Replays the kept inputs of the INI fuzz target; the target itself aborts on any fault it sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

TEST(IniFuzzRegressions, EveryKeptInputRunsClean) {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(VARNEL_INI_REGRESSIONS_DIR)) {
    if (entry.is_regular_file()) {
      inputs.push_back(entry.path());
    }
  }
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              0);
  }
}

}  // namespace
