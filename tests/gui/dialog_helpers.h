// Helpers for the dialog's tests: a dialog with recorded message boxes, finding controls by
// identifier, and acting on the modal box that a call opens.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/main_dialog.h"

namespace varnel {

inline void PrintTo(const MessageBoxRequest& box, std::ostream* os) {
  *os << "{\"" << box.caption << "\", \"" << box.text << "\", icon " << static_cast<int>(box.icon) << "}";
}

}  // namespace varnel

namespace varnel::testing {

struct DialogFixture {
  std::vector<MessageBoxRequest> boxes;
  std::vector<std::vector<std::string>> runs;
  bool cursorChangedAtBox = false;

  // Services with recorded boxes; the lister and runner are the caller's.
  DialogServices Services(PortLister lister, LoaderRunner runner) {
    DialogServices s;
    s.listPorts = std::move(lister);
    s.runLoader = [this, runner = std::move(runner)](LoaderHost& host, const std::vector<std::string>& words) {
      runs.push_back(words);
      return runner ? runner(host, words) : RunResult{0, ""};
    };
    s.messageBox = [this](QWidget*, const MessageBoxRequest& request) {
      cursorChangedAtBox = QApplication::overrideCursor() != nullptr;
      boxes.push_back(request);
    };
    s.programFolder = QCoreApplication::applicationDirPath().toStdString();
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

// Runs `check` on the modal widget that `open` brings up (nullptr when none came), then lets
// `open` return; `check` must close the modal widget it is given.
inline void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& check) {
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
