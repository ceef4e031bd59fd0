/*
 * Checks StrToUl32, which turns text into a 32-bit number in a given base. A table fixes the edge
 * cases by hand: blanks, signs, prefixes, trailing text, overflow and bases out of range. A second
 * test builds random short texts and compares the results with strtoull wherever the magnitude
 * fits 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "maps/device_map.h"

namespace varnel {
namespace {

struct NumberCase {
  const char* Text;
  int Base;
  uint32_t Expected;
};

class StrToUl32Cases : public ::testing::TestWithParam<NumberCase> {};

// Too large a magnitude is held at 0xFFFFFFFF even behind a minus sign, so -100000000 gives
// 0xFFFFFFFF while -FFFFFFFF still wraps to 1. Bases outside 2 to 36 give 0, and so does base 0,
// which is not taken as a request to detect the base.
TEST_P(StrToUl32Cases, ConvertsLikeStrtoulWith32Bits) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(StrToUl32(c.Text, c.Base), c.Expected) << '"' << c.Text << "\" base " << c.Base;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToUl32Cases,
    ::testing::Values(
        NumberCase{"800", 16, 0x800}, NumberCase{"0x800", 16, 0x800},
        NumberCase{"0X800", 16, 0x800}, NumberCase{"08000000", 16, 0x08000000},
        NumberCase{"0807f800", 16, 0x0807F800}, NumberCase{"FfFf", 16, 0xFFFF},
        NumberCase{"  \t\n\v\f\r800", 16, 0x800}, NumberCase{"+800", 16, 0x800},
        NumberCase{"-1", 16, 0xFFFFFFFF}, NumberCase{"-0x10", 16, 0xFFFFFFF0},
        NumberCase{"800 KB", 16, 0x800}, NumberCase{"12g4", 16, 0x12}, NumberCase{"", 16, 0},
        NumberCase{"   ", 16, 0}, NumberCase{"x800", 16, 0}, NumberCase{"0x", 16, 0},
        NumberCase{"0xg", 16, 0}, NumberCase{"- 5", 16, 0}, NumberCase{"+-5", 16, 0},
        NumberCase{"0x0x5", 16, 0}, NumberCase{"FFFFFFFF", 16, 0xFFFFFFFF},
        NumberCase{"100000000", 16, 0xFFFFFFFF}, NumberCase{"00000000000000000000000001", 16, 1},
        NumberCase{"-100000000", 16, 0xFFFFFFFF}, NumberCase{"-FFFFFFFF", 16, 1},
        NumberCase{"ffffffffffffffffffffffffffff", 16, 0xFFFFFFFF}, NumberCase{"111", 2, 7},
        NumberCase{"101", 2, 5}, NumberCase{"0", 2, 0}, NumberCase{"2", 2, 0},
        NumberCase{"12", 2, 1}, NumberCase{"0x1", 2, 0}, NumberCase{"0b1", 2, 0},
        NumberCase{"1111111111111111111111111111111111", 2, 0xFFFFFFFF},
        NumberCase{"4294967295", 10, 0xFFFFFFFF}, NumberCase{"4294967296", 10, 0xFFFFFFFF},
        NumberCase{"zz", 36, 1295}, NumberCase{"5", 1, 0}, NumberCase{"5", 37, 0},
        NumberCase{"5", 0, 0}));

// Inputs whose magnitude fits 32 bits convert as the C library does, taken modulo 2^32.
TEST(StrToUl32, AgreesWithTheLibraryOnRandomText) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  const std::string alphabet = "0123456789abcdefABCDEFxX+- \tgz";
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const size_t length = random() % 12;
    for (size_t i = 0; i < length; ++i) {
      text += alphabet[random() % alphabet.size()];
    }
    for (const int base : {2, 10, 16}) {
      char* end = nullptr;
      // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
      // make later texts be skipped.
      errno = 0;
      const unsigned long long wide = std::strtoull(text.c_str(), &end, base);
      // Only the part that was converted is searched for a minus: in "5-3" the sign comes after
      // the number and must not negate it.
      const std::string digits(text.c_str(), static_cast<const char*>(end));
      // Skip texts beyond 32 bits: there the library's wider type saturates elsewhere.
      const unsigned long long magnitude =
          digits.find('-') != std::string::npos ? (0ULL - wide) : wide;
      // For "-1" the library returns 2^64 - 1; negated back, the magnitude is 1, so the text is
      // compared and must give 0xFFFFFFFF.
      if (errno == ERANGE || magnitude > UINT32_MAX) {
        continue;
      }
      EXPECT_EQ(StrToUl32(text, base), static_cast<uint32_t>(wide))
          << '"' << text << "\" base " << base;
    }
  }
}

}  // namespace
}  // namespace varnel
