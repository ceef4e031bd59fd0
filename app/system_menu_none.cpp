// Platforms without a window system menu that programs can extend.
#include "app/system_menu.h"

namespace varnel {

bool AppendAboutEntry(QWidget*, const char*, int) {
  return false;
}

bool IsSystemCommand(const QByteArray&, void*, int) {
  return false;
}

}  // namespace varnel
