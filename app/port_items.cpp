/*
 * Asks the lister for the port names, turns each into a pair of shown text and engine value, and
 * sorts the pairs by text.
 */
#include "app/port_items.h"

#include <algorithm>
#include <cctype>

#include "app/load_workflow.h"

namespace varnel {

namespace {

PortItem ItemOf(const std::string& name) {
  if (name.find('/') == std::string::npos) {
    const std::string number = RemoveCom(name);
    return {number, number};
  }
  const std::string dev = "/dev/";
  // The size check keeps a bare "/dev/" whole, as cutting the prefix would leave an empty text.
  const bool underDev = name.compare(0, dev.size(), dev) == 0 && name.size() > dev.size();
  return {underDev ? name.substr(dev.size()) : name, name};
}

}  // namespace

std::vector<PortItem> PortListItems(const PortLister& lister) {
  std::vector<std::string> names;
  // An empty function counts as an unreadable table. A readable table without names gives an empty
  // list instead.
  if (!lister || !lister(names)) {
    return {{kNoPortsItem, kNoPortsItem}};
  }
  std::vector<PortItem> items;
  items.reserve(names.size());
  for (const std::string& name : names) {
    items.push_back(ItemOf(name));
  }
  // Text order as a sorted list box keeps it: case does not count, then byte order decides.
  std::stable_sort(items.begin(), items.end(), [](const PortItem& a, const PortItem& b) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::string la(a.Text.size(), ' ');
    std::string lb(b.Text.size(), ' ');
    std::transform(a.Text.begin(), a.Text.end(), la.begin(), lower);
    std::transform(b.Text.begin(), b.Text.end(), lb.begin(), lower);
    return la != lb ? la < lb : a.Text < b.Text;
  });
  return items;
}

}  // namespace varnel
