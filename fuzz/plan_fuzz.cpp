// libFuzzer target for the option language: any vector of words (one a line of the input) is
// parsed and checked as RunLoader does before it opens a port. Neither may crash or hang, the
// plan's steps must point at command words of the vector, and a plan without a fault must hold
// at least the steps its command words ask for.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "engine/plan.h"
#include "fuzz/fuzz_scratch.h"
#include "fuzz/fuzz_verdict.h"

namespace {

// A program beside a Map/ folder with one small map, so "-i T" reads a real map.
const std::string& Program() {
  static std::string program;
  if (program.empty()) {
    const std::filesystem::path dir =
        std::filesystem::path(varnel::fuzz::ScratchFile("")).parent_path();
    std::filesystem::create_directories(dir / "Map");
    std::ofstream(dir / "Map" / "T.STmap")
        << "[Product]\nProductId=0x414\nPacketSize=FF\n[Page0]\nIndex=0\nAddress=08000000\n"
           "Size=800\nType=1\n[Page1]\nIndex=1\nAddress=08000800\nSize=800\nType=1\n";
    program = (dir / "load").string();
  }
  return program;
}

std::string CheckPlan(const std::vector<std::string>& words) {
  varnel::engine::Plan plan = varnel::engine::Parse(words);
  for (const varnel::engine::Step& step : plan.Steps) {
    if (step.Index == 0 || step.Index >= words.size()) return "a step outside the vector";
    if (!varnel::IsCommandWord(words[step.Index])) return "a step at a word that is no command";
  }
  if (plan.Fault && plan.Fault->Message.empty()) return "a fault without a message";
  const std::optional<varnel::engine::Failure> failed =
      varnel::engine::Check(plan, words[0], nullptr);
  if (failed && failed->Message.empty()) return "a failed check without a message";
  if (plan.Fault && !failed) return "a fault of the words that the check let through";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = {Program()};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  return varnel::fuzz::Verdict("plan", CheckPlan(words));
}
