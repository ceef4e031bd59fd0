// libFuzzer target for the counter file of "-s --counter": any text, taken from and given back to
// step by step, must never hand out a number twice.
#include "fuzz/counter_fuzz_checks.h"
#include "fuzz/fuzz_verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return varnel::fuzz::Verdict("counter file", varnel::fuzz::CheckCounter(data, size));
}
