// The commands on a database ledger (postgresql:// URLs, engine/ledger_pg.h):
//
//   varnel-loader --numbers URL [--json] [--tag KEY=VALUE]... [--since TIME] [--until TIME]
//   varnel-loader --numbers URL --create --first N [--lease SECONDS]
//   varnel-loader --numbers URL --resolve
//   varnel-loader --numbers URL --void N --reason TEXT
//   varnel-loader --summary URL [--json] [--tag KEY=VALUE]... [--since TIME] [--until TIME]
#pragma once

#include <string>
#include <vector>

namespace varnel::cli {

// `arguments` are the program's words; arguments[1] is "--numbers" or "--summary" and
// arguments[2] the URL. Returns the exit status.
int NumbersCommand(const std::vector<std::string>& arguments);
int DatabaseSummary(const std::vector<std::string>& arguments);

}  // namespace varnel::cli
