/*
 * Turns a MessageBoxRequest into a modal QMessageBox, cause included, and returns only once the
 * user has closed the box.
 */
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
  QMessageBox box(ToQtIcon(request.Icon), QString::fromStdString(request.Caption),
                  QString::fromStdString(request.Text), QMessageBox::Ok, owner);
  // Qt otherwise guesses the format, and a text that looks like HTML would be rendered as markup
  // instead of shown literally.
  box.setTextFormat(Qt::PlainText);
  // The cause stands under the message, to be read without a click.
  if (!request.Detail.empty()) box.setInformativeText(QString::fromStdString(request.Detail));
  box.exec();
}

}  // namespace varnel
