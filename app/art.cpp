/*
 * Loads the icon and both pictures from Qt resources under ":/art/", so no image files are needed
 * at run time.
 */
#include "app/art.h"

namespace varnel {

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    icon.addFile(QStringLiteral(":/art/icon128_%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

QPixmap LoadBitmap() {
  return QPixmap(QStringLiteral(":/art/bitmap130.png"));
}

QPixmap LogoBitmap() {
  return QPixmap(QStringLiteral(":/art/bitmap136.png"));
}

}  // namespace varnel
