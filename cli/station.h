// A production station: one process flashing boards on several slots at once. Each slot is a
// thread with its own LoaderState that waits for a board on its port, runs the station's words
// on it, writes its record and waits until the board has gone before it takes the next one.
#pragma once

#include <string>
#include <vector>

namespace varnel::cli {

// varnel-loader --station [--slot PORT]... [--boards N] [--report FILE] [--json] -c WORDS...
// `arguments` are the program's words (arguments[1] is "--station"); `self` the program's file
// and `argv0` where "-d" looks for routine files. Returns the exit status: 0 when every board
// was flashed, 1 when one failed, 3 for a bad parameter.
int RunStation(const std::vector<std::string>& arguments, const std::string& self,
               const std::string& argv0);

// Whether a slot's port is a pattern over /dev/serial/by-id ('*', '?' or '[' in it).
bool IsPortPattern(const std::string& port);

}  // namespace varnel::cli
