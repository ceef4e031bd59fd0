// The slots' names of --slot NAME=PORT.
#include "cli/slot_names.h"

#include <set>

namespace varnel::cli {

SlotName SplitSlotName(const std::string& word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos || equals == 0 || word.find_first_of("/\\:*?[") < equals) {
    return {"", word};
  }
  return {word.substr(0, equals), word.substr(equals + 1)};
}

bool SplitSlotNames(std::vector<std::string>& slots, std::vector<std::string>& names,
                    std::string& bad) {
  names.clear();
  std::set<std::string> seen;
  for (std::string& slot : slots) {
    SlotName split = SplitSlotName(slot);
    if (split.Port.empty() || (!split.Name.empty() && !seen.insert(split.Name).second)) {
      bad = slot;
      return false;
    }
    names.push_back(split.Name);
    slot = split.Port;
  }
  return true;
}

}  // namespace varnel::cli
