// The port list's items: the port table's names in text order, or the single item "No Ports" when
// the table cannot be read. A name "COMn" is shown as n and hands n to the engine; a device path
// (POSIX) is shown as the device's name, without "/dev/" ("ttyUSB0", "pts/3"), and hands the
// path itself to the engine, so the item opens the device the user saw, whatever else is plugged
// in meanwhile.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace varnel {

// Where the names come from: fills the list, false when the table cannot be read.
using PortLister = std::function<bool(std::vector<std::string>& names)>;

struct PortItem {
  std::string Text;   // as the list shows it
  std::string Value;  // the "--pn" value
  bool operator==(const PortItem&) const = default;
};

// The items as the list shows them, sorted as text (1, 10, 2, 3). Index 0 is the one selected.
std::vector<PortItem> PortListItems(const PortLister& lister);

}  // namespace varnel
