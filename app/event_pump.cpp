#include "app/event_pump.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>

namespace varnel {

OneEventPump::~OneEventPump() {
  ReleaseHeld();
}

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
  for (auto& [receiver, make] : held) {
    if (receiver) {
      QCoreApplication::postEvent(receiver.data(), make());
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

void OneEventPump::ReleaseHeld() {
  Repost();
}

std::function<QEvent*()> OneEventPump::Recipe(const QEvent* event) {
  if (const auto* m = dynamic_cast<const QMouseEvent*>(event)) {
    return [type = m->type(), pos = m->position(), scene = m->scenePosition(),
            global = m->globalPosition(), button = m->button(), buttons = m->buttons(),
            modifiers = m->modifiers(), device = m->pointingDevice()] {
      return new QMouseEvent(type, pos, scene, global, button, buttons, modifiers, device);
    };
  }
  if (const auto* w = dynamic_cast<const QWheelEvent*>(event)) {
    return [pos = w->position(), global = w->globalPosition(), pixel = w->pixelDelta(),
            angle = w->angleDelta(), buttons = w->buttons(), modifiers = w->modifiers(),
            phase = w->phase(), inverted = w->inverted(), source = w->source(),
            device = w->pointingDevice()] {
      return new QWheelEvent(pos, global, pixel, angle, buttons, modifiers, phase, inverted, source,
                             device);
    };
  }
  // Key and close events carry no shared state.
  std::shared_ptr<QEvent> copy(event->clone());
  return [copy] { return copy->clone(); };
}

bool OneEventPump::eventFilter(QObject* watched, QEvent* event) {
  // User events reach a window first and are handed on to the widget under it from there; counting
  // them at the window counts each one once.
  if (!filtering_ || !watched->isWindowType() || !IsUserEvent(event->type())) {
    return false;
  }
  if (passed_) {
    held_.emplace_back(QPointer<QObject>(watched), Recipe(event));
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
