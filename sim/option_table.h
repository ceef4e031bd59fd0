// The option table of varnel-devsim: each option's name, whether a value word follows, what it
// does to the options and its help rows, grouped in the help's sections.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/options.h"

namespace varnel::sim::option_table {

// One option of the command line: its name, whether a value word follows, what it does to the
// options, and its lines in the help text. A help row is the usage column ("--pid HEX") and the
// text beside it; a text of several lines continues under the text column.
using ApplyFn = bool (*)(ProgramOptions& o, const std::string& value, std::string& error);
struct HelpRow {
  const char* Usage;
  const char* Text;
};
struct OptionSpec {
  const char* Name;
  bool TakesValue;
  ApplyFn Apply;
  int Section;
  std::vector<HelpRow> Help;
};

// The help's sections: heading, the column the text starts at, a line after the last option.
struct HelpSection {
  const char* Heading;
  size_t Column;
  const char* Footer;
};
extern const HelpSection kSections[4];

// The command line, in the order of the help.
extern const std::vector<OptionSpec> kOptions;

// The option named `name` (-h is --help), or null.
const OptionSpec* FindOption(const std::string& name);

}  // namespace varnel::sim::option_table
