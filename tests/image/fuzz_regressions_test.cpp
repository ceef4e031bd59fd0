// Replays the inputs kept under fuzz/regressions/ (crash inputs of the fuzz targets and the hand-
// made edge inputs beside them) through the same checks the fuzz targets make, and through the
// file reader, which must agree with the text reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/image_fuzz_checks.h"
#include "tests/image/image_test_util.h"

#ifndef VARNEL_FUZZ_REGRESSIONS_DIR
#error "VARNEL_FUZZ_REGRESSIONS_DIR must name fuzz/regressions"
#endif

namespace varnel {
namespace {

void Replay(const char* target, fuzz::Format format) {
  const std::filesystem::path dir = std::filesystem::path(VARNEL_FUZZ_REGRESSIONS_DIR) / target;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  test::TempDir scratch;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string name = entry.path().filename().string();
    const std::string input = test::ReadFile(entry.path().string());
    EXPECT_EQ("", fuzz::CheckImageReader(format, reinterpret_cast<const uint8_t*>(input.data()),
                                         input.size(), scratch / ("round-trip." + name)))
        << name;

    CMyImage fromText, fromFile;
    const bool hex = format == fuzz::Format::Hex;
    const int textResult = hex ? fromText.ReadHexText(input.data(), input.size())
                               : fromText.ReadS19Text(input.data(), input.size());
    const int fileResult = hex ? fromFile.ReadHexFile(entry.path().string().c_str())
                               : fromFile.ReadS19File(entry.path().string().c_str());
    EXPECT_EQ(textResult, fileResult) << name;
    EXPECT_STREQ(fromText.ErrorText(), fromFile.ErrorText()) << name;
    EXPECT_EQ(test::ElementsOf(fromText), test::ElementsOf(fromFile)) << name;
  }
  EXPECT_GT(files, 0) << "no inputs in " << dir;
}

TEST(FuzzRegressions, HexInputs) {
  Replay("hex", fuzz::Format::Hex);
}
TEST(FuzzRegressions, S19Inputs) {
  Replay("s19", fuzz::Format::S19);
}

}  // namespace
}  // namespace varnel
