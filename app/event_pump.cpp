#include "app/event_pump.h"

#include <QCoreApplication>

namespace varnel {

OneEventPump::~OneEventPump() { ReleaseHeld(); }

bool OneEventPump::IsUserEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

void OneEventPump::Repost() {
  auto held = std::move(held_);
  held_.clear();
  for (auto& [receiver, event] : held) {
    if (receiver) {
      QCoreApplication::postEvent(receiver.data(), event.release());
    }
  }
}

void OneEventPump::PumpOne() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || filtering_) {
    return;
  }
  Repost();
  passed_ = false;
  filtering_ = true;
  app->installEventFilter(this);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  app->removeEventFilter(this);
  filtering_ = false;
}

void OneEventPump::ReleaseHeld() { Repost(); }

bool OneEventPump::eventFilter(QObject* watched, QEvent* event) {
  // User events reach a window first and are handed on to the widget under it from there; counting
  // them at the window counts each one once.
  if (!filtering_ || !watched->isWindowType() || !IsUserEvent(event->type())) {
    return false;
  }
  if (passed_) {
    held_.emplace_back(QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone()));
    return true;
  }
  // Deliver the one event with the filter off, so that whatever it starts (a modal box with its
  // own event loop) is served normally.
  passed_ = true;
  filtering_ = false;
  QCoreApplication::sendEvent(watched, event);
  filtering_ = true;
  return true;
}

}  // namespace varnel
