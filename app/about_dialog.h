// The About box (dialog 100): the icon, the product line, the copyright line and OK.
#pragma once

#include <QDialog>

namespace varnel {

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace varnel
