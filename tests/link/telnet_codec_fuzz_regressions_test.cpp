// The kept inputs of the telnet / com-port codec fuzz target (fuzz/regressions/rfc2217/).
#include "fuzz/rfc2217_fuzz_checks.h"
#include "tests/support/kept_inputs.h"

namespace varnel {
namespace {

TEST(TelnetCodecFuzzRegressions, EveryKeptInputDecodesSoundly) {
  test::ReplayKeptInputs(VARNEL_FUZZ_REGRESSIONS_DIR "/rfc2217", fuzz::CheckTelnetDecoder);
}

}  // namespace
}  // namespace varnel
