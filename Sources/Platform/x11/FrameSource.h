#pragma once
// The stand-in for a display link: a stream of frames that runs only while something animates.
// Behind an interface, so tests drive animations with their own timestamps.
#include <QTimer>
#include <functional>

namespace orvane::platform {

// Seconds on a monotonic clock that never jumps with the wall clock (the media clock).
double mediaTime();

struct Frame {
  // When this frame was produced, and when the next one is due; seconds on the media clock.
  double timestamp = 0;
  double targetTimestamp = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Calls `onFrame` once per frame until `stop()`. Both may be called from inside `onFrame`.
  virtual void start(std::function<void(const Frame&)> onFrame) = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

// Frames from a precise timer at the first screen's refresh rate (60 Hz when unknown), on the
// thread that starts it. Qt timers also fire while a menu is open or a drag is tracked.
class TimerFrameSource : public FrameSource {
 public:
  TimerFrameSource();
  void start(std::function<void(const Frame&)> onFrame) override;
  void stop() override;
  bool isRunning() const override { return timer_.isActive(); }

 private:
  void tick();
  QTimer timer_;
  double interval_ = 1.0 / 60;
  std::function<void(const Frame&)> onFrame_;
};

}  // namespace orvane::platform
