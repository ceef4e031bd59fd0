// The kept inputs of the counter file fuzz target (fuzz/regressions/counter/).
#include "fuzz/counter_fuzz_checks.h"
#include "tests/support/kept_inputs.h"

namespace varnel {
namespace {

TEST(CounterFuzzRegressions, NoKeptInputHandsOutANumberTwice) {
  test::ReplayKeptInputs(VARNEL_FUZZ_REGRESSIONS_DIR "/counter", fuzz::CheckCounter);
}

}  // namespace
}  // namespace varnel
