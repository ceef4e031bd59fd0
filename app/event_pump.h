// Lets at most one waiting user event through while the loader engine holds the user-interface
// thread: a mouse button, key, wheel or close event that the window system queued for one of our
// windows. Further such events stay pending, in order, until the next call; everything else
// (painting, timers, layout) is processed as it comes.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace varnel {

class OneEventPump : public QObject {
 public:
  OneEventPump() = default;
  ~OneEventPump() override;

  // Processes what is waiting, letting at most one user event through.
  void PumpOne();

  // Puts the user events still held back into the queue again (after a run).
  void ReleaseHeld();

  // How many user events are held back now.
  std::size_t HeldCount() const { return held_.size(); }

  // Whether an event of this type counts as the one message let through.
  static bool IsUserEvent(QEvent::Type type);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Repost();
  static std::function<QEvent*()> Recipe(const QEvent* event);

  bool filtering_ = false;
  bool passed_ = false;
  // Each held event is kept as the values it was made of: pointer events share their points with
  // the device's current state, so a copy would see later events' positions.
  std::vector<std::pair<QPointer<QObject>, std::function<QEvent*()>>> held_;
};

}  // namespace varnel
