// A station's slot as the operator names it: "--slot NAME=PORT" gives the slot a name beside its
// port ("--slot left=/dev/ttyUSB0"); "--slot PORT" leaves it without one.
#pragma once

#include <string>
#include <vector>

namespace varnel::cli {

struct SlotName {
  std::string Name;  // empty without one
  std::string Port;
};

// The name and the port of a --slot word. A word is NAME=PORT when something comes before its
// first '=' and that part holds none of "/\:*?[" (so a path or a URL with '=' in it stays a port).
SlotName SplitSlotName(const std::string& word);

// Splits each of `slots` in place into its port, returning the names in the same order; false
// with the word that is wrong (an empty port, a name given to two slots).
bool SplitSlotNames(std::vector<std::string>& slots, std::vector<std::string>& names,
                    std::string& bad);

}  // namespace varnel::cli
