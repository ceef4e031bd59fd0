// varnel-loader --line-view URL [--listen HOST:PORT]: one page over HTTP that shows the line a
// database ledger (engine/ledger_pg.h) keeps: every station and slot as the stations write them,
// the totals per station and of the line, the failures by cause. The page's HTML, CSS and script
// are part of the program; it asks for the line's state (/line.json) twice a second, and the
// server reads it from the database when a station notifies a change, and each second. It only
// reads. It listens on 127.0.0.1:8080 unless another address is named (port 0: any free one; the
// address is printed on stderr).
#pragma once

#include <string>
#include <vector>

namespace varnel::cli {

// `arguments` are the program's words; arguments[1] is "--line-view". Returns the exit status.
int LineView(const std::vector<std::string>& arguments);

// The page as served.
const std::string& LinePage();

}  // namespace varnel::cli
