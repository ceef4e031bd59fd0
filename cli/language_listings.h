// What the packaging builds from the tables of the option language and the program options: the
// lists the bash completion offers and the word reference of the manual page
// ("varnel-loader --list-words bash|roff").
#pragma once

#include <string>

namespace varnel::cli {

// Bash assignments: the commands, each command's option words, the choices of each value, which
// values are files, ports or the user's own, and the program options.
std::string BashLists();

// The option words of each command with their values and help, as man(7) text.
std::string RoffReference();

}  // namespace varnel::cli
