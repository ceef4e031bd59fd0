// The port list's items: the port table's names with "COM" removed, in text order, or the single
// item "No Ports" when the table cannot be read.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace varnel {

// Where the names come from: fills the list, false when the table cannot be read.
using PortLister = std::function<bool(std::vector<std::string>& names)>;

// The items as the list shows them, sorted as text (1, 10, 2, 3). Index 0 is the one selected.
std::vector<std::string> PortListItems(const PortLister& lister);

}  // namespace varnel
