// varnel-loader --numbers COUNTER [--json]: every number a counter file has handed out, one a
// line, with its state (free, spent, void), the board and the time; the journal's entries of
// runs that are gone are settled first.
#pragma once

#include <string>

namespace varnel::cli {

// Prints the list on stdout and gives the exit status.
int CounterNumbers(const std::string& counter, bool json);

}  // namespace varnel::cli
