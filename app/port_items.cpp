#include "app/port_items.h"

#include <algorithm>
#include <cctype>

#include "app/load_workflow.h"

namespace varnel {

std::vector<std::string> PortListItems(const PortLister& lister) {
  std::vector<std::string> names;
  if (!lister || !lister(names)) {
    return {kNoPortsItem};
  }
  std::vector<std::string> items;
  items.reserve(names.size());
  for (const std::string& name : names) {
    items.push_back(RemoveCom(name));
  }
  // Text order as a sorted list box keeps it: case does not count, then byte order decides.
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::string la(a.size(), ' ');
    std::string lb(b.size(), ' ');
    std::transform(a.begin(), a.end(), la.begin(), lower);
    std::transform(b.begin(), b.end(), lb.begin(), lower);
    return la != lb ? la < lb : a < b;
  });
  return items;
}

}  // namespace varnel
