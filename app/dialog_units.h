// Dialog units to pixels with the metrics of the dialog's font, the way Windows lays out a dialog
// template: one horizontal unit is a quarter of the average width of the 52 letters, one vertical
// unit an eighth of the font's height.
#pragma once

#include <QFont>
#include <QRect>

namespace varnel {

// The dialog font: "MS Shell Dlg" 8 point, or the nearest sans-serif the system has.
QFont DialogFont();
// The status and percentage font: 16 point "Arial Bold", or the nearest bold sans-serif.
QFont BigBoldFont();

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int width, int height) const;

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

}  // namespace varnel
