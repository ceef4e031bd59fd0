// The program's artwork, rendered at build time from the SVG sources in app/art/ and embedded:
// icon 128 (16, 24, 32 and 48 pixels), bitmap 130 (the Load button's picture, 106 x 60) and
// bitmap 136 (the logo, 232 x 25).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace varnel {

QIcon AppIcon();
QPixmap LoadBitmap();
QPixmap LogoBitmap();

}  // namespace varnel
