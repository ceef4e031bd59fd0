// A fixture that tells whether a board is seated: its switch drives a modem status line of the
// slot's port. The line is read without configuring the port, so no control line of the board
// is touched while the slot waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace varnel::cli {

enum class PresenceLine { None, Cts, Dsr, Dcd, Ri };

// "cts", "dsr", "dcd" or "ri"; false for any other word.
bool ReadPresenceLine(const std::string& word, PresenceLine& line);

// Waits until `line` of `port` has been `on` (or off) for `settle` without a change: a switch
// that bounces starts the settle time again. A port that cannot be opened or read is tried again
// until it can. False when `ending` tells the wait to stop first.
bool WaitForPresence(const std::string& port, PresenceLine line, bool on,
                     std::chrono::steady_clock::duration settle,
                     const std::function<bool()>& ending);

}  // namespace varnel::cli
