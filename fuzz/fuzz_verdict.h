// A fuzz target's verdict on one input: a problem its checks found stops the run like a crash, so
// libFuzzer keeps the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varnel::fuzz {

inline int Verdict(const char* what, const std::string& problem) {
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", what, problem.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace varnel::fuzz
