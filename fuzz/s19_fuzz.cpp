// libFuzzer target for the S-record reader: every input must give a sound image or one of the
// reader's messages, and a sound image must survive a write and a read unchanged.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/image_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = varnel::fuzz::CheckImageReader(varnel::fuzz::Format::S19, data, size,
                                                             varnel::fuzz::ScratchFile(".s19"));
  if (!problem.empty()) {
    std::fprintf(stderr, "s19 reader: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
