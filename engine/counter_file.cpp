// The counter file of "-s --counter": the next new number on its first line, then the numbers
// given back, one a line; and the checks that keep it from handing a number out twice.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/platform.h"
#include "engine/format.h"
#include "engine/messages.h"
#include "engine/production.h"
#include "engine/run.h"

namespace varnel::engine {
// The counter file's numbers as listed; false when any word is not a decimal number or there is
// none. Judge says whether they can be handed out.
bool ReadCounter(const std::string& text, uint64_t& next, std::vector<uint64_t>& given) {
  std::istringstream in(text);
  std::string word;
  std::vector<uint64_t> numbers;
  while (in >> word) {
    uint64_t n = 0;
    if (!DecimalNumber64(word, n)) return false;
    numbers.push_back(n);
  }
  if (numbers.empty()) return false;
  next = numbers.front();
  // A number listed twice, or one from the next new number up, would be handed out twice: Judge
  // refuses such a counter rather than guess which line is wrong.
  given.assign(numbers.begin() + 1, numbers.end());
  return true;
}

namespace {

std::string CounterText(uint64_t next, std::vector<uint64_t> given) {
  std::sort(given.begin(), given.end());
  std::string text = std::to_string(next) + "\n";
  for (uint64_t n : given) text += std::to_string(n) + "\n";
  return text;
}

// Whether the counter's numbers can be handed out as they stand: no number given back twice or
// also still to come, none the ledger names as spent, and one left to take.
CounterVerdict Judge(uint64_t next, std::vector<uint64_t> given, const std::set<uint64_t>& spent) {
  std::sort(given.begin(), given.end());
  for (std::size_t i = 0; i < given.size(); ++i) {
    if ((i > 0 && given[i] == given[i - 1]) || given[i] >= next) {
      return {CounterFault::Twice, given[i]};
    }
    if (spent.count(given[i]) != 0) return {CounterFault::Spent, given[i]};
  }
  const auto ahead = spent.lower_bound(next);
  if (ahead != spent.end()) return {CounterFault::Spent, *ahead};
  if (given.empty() && next == UINT64_MAX) return {CounterFault::Exhausted, next};
  return {};
}

}  // namespace

std::string LedgerPath(const std::string& counterFile) {
  return counterFile + ".ledger";
}

std::optional<Failure> CounterFileFault(const std::string& counterFile) {
  const std::string unusable = Format(msg::kCounterUnusable, counterFile);
  const std::filesystem::path path = platform::PathOf(counterFile);
  const platform::FileFacts facts = platform::FactsOf(path);
  if (!facts.Exists)
    return Failure{unusable, counterFile + ": no such file", ExitClass::FileProblem};
  if (!facts.Regular)
    return Failure{unusable, counterFile + ": not a regular file", ExitClass::Usage};
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > platform::kLargestLockedFile) {
    return Failure{
        unusable,
        counterFile + ": larger than " + std::to_string(platform::kLargestLockedFile) + " bytes",
        ExitClass::FileProblem};
  }
  const std::string ledger = LedgerPath(counterFile);
  const platform::FileFacts ledgerFacts = platform::FactsOf(platform::PathOf(ledger));
  if (ledgerFacts.Exists && !ledgerFacts.Regular) {
    return Failure{unusable, ledger + ": not a regular file", ExitClass::Usage};
  }
  return std::nullopt;
}

CounterVerdict TakeSerial(std::string& text, uint64_t& taken, const std::set<uint64_t>& spent) {
  uint64_t next = 0;
  std::vector<uint64_t> given;
  if (!ReadCounter(text, next, given)) return {CounterFault::NotNumbers, 0};
  if (const CounterVerdict verdict = Judge(next, given, spent);
      verdict.Fault != CounterFault::None) {
    return verdict;
  }
  if (!given.empty()) {
    const auto smallest = std::min_element(given.begin(), given.end());
    taken = *smallest;
    given.erase(smallest);
  } else {
    taken = next++;
  }
  text = CounterText(next, given);
  return {};
}

bool GiveBackSerial(std::string& text, uint64_t number) {
  uint64_t next = 0;
  std::vector<uint64_t> given;
  if (!ReadCounter(text, next, given)) return false;
  // A number already known as free, or never handed out, needs no giving back.
  if (number < next && std::find(given.begin(), given.end(), number) == given.end()) {
    given.push_back(number);
  }
  text = CounterText(next, given);
  return true;
}

}  // namespace varnel::engine
