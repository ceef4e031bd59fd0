// Windows: a COM port opens for one program at a time; no lock file is made.
#include "link/port_lock.h"

namespace varnel {

std::string PortLockFile(const std::string&) {
  return "";
}

bool PortLock::Take(const std::string& port, std::string&) {
  port_ = port;
  return true;
}

void PortLock::Release() {
  file_.clear();
  port_.clear();
}

}  // namespace varnel
