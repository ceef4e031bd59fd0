#include "app/message_box.h"

#include <QMessageBox>

namespace varnel {

namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void ShowQtMessageBox(QWidget* owner, const MessageBoxRequest& request) {
  QMessageBox box(ToQtIcon(request.icon), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text), QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  if (!request.detail.empty()) box.setDetailedText(QString::fromStdString(request.detail));
  box.exec();
}

}  // namespace varnel
