/*
 * Chooses the dialog's fonts and turns dialog units into pixels with base sizes measured once from
 * a font.
 */
#include "app/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

namespace varnel {

QFont DialogFont() {
  QFont font;
  font.setFamilies(QStringList{"MS Shell Dlg", "MS Shell Dlg 2", "Tahoma", "Microsoft Sans Serif",
                               "Liberation Sans", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

QFont BigBoldFont() {
  QFont font;
  font.setFamilies(QStringList{"Arial", "Liberation Sans", "Nimbus Sans", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(16);
  font.setBold(true);
  return font;
}

namespace {

// Rounded a * b / c for the small positive values of a layout.
int MulDiv(int a, int b, int c) {
  // Adding half the divisor rounds to nearest: 170 units at a base width of 7 give (1190 + 2) / 4
  // = 298.
  return (a * b + c / 2) / c;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The 26 rounds the average in the same way: 338 pixels for 52 letters give 364 / 52 = 7.
  baseX_ = (metrics.horizontalAdvance(letters) + 26) / 52;
  baseY_ = metrics.height();
  if (baseX_ < 1) baseX_ = 1;
  if (baseY_ < 1) baseY_ = 1;
}

int DialogUnits::X(int units) const {
  return MulDiv(units, baseX_, 4);
}
int DialogUnits::Y(int units) const {
  return MulDiv(units, baseY_, 8);
}

// Sizes are rounded separately from positions, so a right edge can differ by a pixel from X(x +
// width).
QRect DialogUnits::Rect(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

}  // namespace varnel
