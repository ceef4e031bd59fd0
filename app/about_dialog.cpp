/*
 * Sets up the whole box in its constructor. The font comes first, the dialog units are measured
 * from it, and the window and its children are then placed through those units. The dialog owns
 * each child as its Qt parent, and OK ends it through accept().
 */
#include "app/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/art.h"
#include "app/dialog_units.h"
#include "app/resource_ids.h"

namespace varnel {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(ids::kAboutDialog));
  setWindowTitle(ids::kAboutCaption);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The font must be set before DialogUnits is built, because the units are measured from font().
  setFont(DialogFont());
  const DialogUnits du(font());
  setFixedSize(du.X(170), du.Y(62));

  auto* icon = new QLabel(this);
  icon->setObjectName("icon128");
  const QPixmap pixmap = AppIcon().pixmap(32, 32);
  icon->setPixmap(pixmap);
  // Only the position is in dialog units; the size is the pixmap's own, so the icon is not cropped
  // when the font changes.
  icon->setGeometry(du.X(13), du.Y(14), pixmap.width(), pixmap.height());

  auto* product = new QLabel(ids::kAboutProductLine, this);
  product->setObjectName("product");
  product->setTextFormat(Qt::PlainText);
  product->setGeometry(du.Rect(42, 14, 114, 8));

  auto* copyright = new QLabel(ids::kAboutCopyrightLine, this);
  copyright->setObjectName("copyright");
  copyright->setTextFormat(Qt::PlainText);
  copyright->setGeometry(du.Rect(42, 26, 114, 8));

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName(QString::number(ids::kCloseButton));
  ok->setDefault(true);
  ok->setGeometry(du.Rect(113, 41, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
}

}  // namespace varnel
