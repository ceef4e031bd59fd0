// Helpers for the dialog's tests: a dialog with recorded message boxes, finding controls by
// identifier, and acting on the modal box that a call opens.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/main_dialog.h"

namespace varnel {

inline void PrintTo(const MessageBoxRequest& box, std::ostream* os) {
  *os << "{\"" << box.Caption << "\", \"" << box.Text << "\", icon " << static_cast<int>(box.Icon)
      << ", detail \"" << box.Detail << "\"}";
}

}  // namespace varnel

namespace varnel::testing {

struct DialogFixture {
  std::vector<MessageBoxRequest> Boxes;
  std::vector<std::vector<std::string>> Runs;
  bool CursorChangedAtBox = false;

  // Services with recorded boxes; the lister and runner are the caller's.
  DialogServices Services(PortLister lister, LoaderRunner runner) {
    DialogServices s;
    s.ListPorts = std::move(lister);
    s.RunLoader = [this, runner = std::move(runner)](LoaderHost& host,
                                                     const std::vector<std::string>& words) {
      Runs.push_back(words);
      return runner ? runner(host, words) : RunResult{0, ""};
    };
    s.MessageBox = [this](QWidget*, const MessageBoxRequest& request) {
      CursorChangedAtBox = QApplication::overrideCursor() != nullptr;
      Boxes.push_back(request);
    };
    s.ProgramFolder = QCoreApplication::applicationDirPath().toStdString();
    return s;
  }
};

inline PortLister Ports(bool ok, std::vector<std::string> names) {
  return [ok, names](std::vector<std::string>& out) {
    out = names;
    return ok;
  };
}

template <typename T>
T* Control(QWidget& dialog, int id) {
  return dialog.findChild<T*>(QString::number(id));
}

// Queues a click on `button` at its window, as the window system would: the press now, the release
// once the press has been handled (a pointer event shares its point with the device's state, so
// the release is made only after the press has been mapped to the button).
inline void PostClick(QPushButton* button) {
  QWidget* top = button->window();
  QWindow* window = top->windowHandle();
  const QPointF local = QPointF(button->mapTo(top, button->rect().center()));
  const QPointF global = QPointF(top->mapToGlobal(local.toPoint()));
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection =
      QObject::connect(button, &QPushButton::pressed, [connection, window, local, global] {
        QObject::disconnect(*connection);
        QCoreApplication::postEvent(
            window, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier));
      });
  QCoreApplication::postEvent(
      window, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier));
}

// Runs `check` on the modal widget that `open` brings up (nullptr when none came), then lets
// `open` return; `check` must close the modal widget it is given.
inline void WithModal(const std::function<void()>& open,
                      const std::function<void(QWidget*)>& check) {
  bool seen = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      timer.start(10);
      return;
    }
    seen = true;
    check(modal);
  });
  timer.start(0);
  open();
  timer.stop();
  if (!seen) check(nullptr);
}

}  // namespace varnel::testing
