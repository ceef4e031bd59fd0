// Option parsing for varnel-devsim: the parser over the option table, and the help text drawn
// from it.
#include "sim/options.h"

#include <sstream>

#include "sim/option_table.h"
#include "sim/option_values.h"

namespace varnel::sim {
namespace {

using option_table::HelpRow;
using option_table::kOptions;
using option_table::kSections;
using option_table::OptionSpec;

// The product's page size applies to paged parts only, and the flash must be whole pages.
bool CheckGeometry(const DeviceConfig& device, std::string& error) {
  const Profile* p = FindProfile(device.ProductId);
  // A size of 0 means the option was not given, which is fine for either kind of part.
  if (device.PageSize != 0 && !p->Sectors.empty()) {
    error = "--page-size does not apply to a controller with sectors";
    return false;
  }
  const uint32_t flash = device.FlashSize ? device.FlashSize : p->FlashSize;
  const uint32_t page = device.PageSize ? device.PageSize : p->PageSize;
  // 5K of flash with 2K pages leaves a remainder of 1K and is refused; otherwise Memory would end
  // with a page shorter than the rest. Sector parts are exempt, as their last unit may be cut.
  if (p->Sectors.empty() && flash % page != 0) {
    error = "the flash size must be a whole number of pages";
    return false;
  }
  return true;
}

// One help row: the usage in its column, the text beside it (two spaces after a usage too wide
// for the column), each further line of the text under the text column; `tail` ends the row.
void WriteRow(std::ostringstream& s, const HelpRow& row, size_t column, const std::string& tail) {
  std::string line = std::string("  ") + row.Usage;
  // Two spaces are the least gap. "--flash-size N[K|M]" with its indent is 21 wide and just fits
  // column 23, while the usage of the garbage fault is 34 wide, past column 32, so its text begins
  // at 36.
  line += line.size() + 2 <= column ? std::string(column - line.size(), ' ') : "  ";
  std::istringstream text(row.Text);
  std::string part;
  bool first = true;
  while (std::getline(text, part)) {
    if (!first) s << '\n';
    s << (first ? line : std::string(column, ' ')) << part;
    first = false;
  }
  s << tail << '\n';
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, ProgramOptions& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const OptionSpec* option = option_table::FindOption(a);
    if (option == nullptr) {
      error = "unknown option " + a;
      return false;
    }
    std::string value;
    if (option->TakesValue) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!option->Apply(o, value, error)) return false;
  }
  return CheckGeometry(o.Device, error);
}

std::string HelpText() {
  std::ostringstream s;
  s << "Usage: varnel-devsim [options]\n"
       "A simulated Varnel device: the controller's USART bootloader on a pseudo-terminal.\n"
       "The first line of standard output is the pty's slave path. SIGTERM or SIGINT ends it\n"
       "(exit 0) after writing the dumps. SIGUSR1 resets the device into its bootloader (a pty\n"
       "cannot carry RTS and DTR, so the program starts in the bootloader).\n";
  // A stream of its own keeps std::hex, which stays in force once set, away from the rest of the
  // text.
  std::ostringstream ids;  // the known product ids end the line of --pid
  for (uint16_t id : KnownProductIds()) ids << ' ' << std::hex << id;
  const std::string known = ids.str();
  int section = -1;
  for (const OptionSpec& option : kOptions) {
    // A heading is printed whenever the section changes, so options of one section must stand
    // together in the table or the heading would appear twice.
    if (option.Section != section) {
      if (section >= 0 && kSections[section].Footer) s << kSections[section].Footer;
      section = option.Section;
      s << '\n' << kSections[section].Heading << '\n';
    }
    for (const HelpRow& row : option.Help) {
      WriteRow(s, row, kSections[section].Column, option.Name == std::string("--pid") ? known : "");
    }
  }
  // The loop prints a footer only when a further section starts, so the last section's footer
  // needs this extra step.
  if (section >= 0 && kSections[section].Footer) s << kSections[section].Footer;
  return s.str();
}

}  // namespace varnel::sim
