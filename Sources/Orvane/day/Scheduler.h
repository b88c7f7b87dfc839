#pragma once
#include <functional>
#include <memory>

#include "OrvaneCore/time/Date.h"

namespace orvane {

// Delayed work that has been scheduled; destroying the handle cancels it, so work held by an
// object never runs after that object is gone.
class ScheduledWork {
 public:
  virtual ~ScheduledWork() = default;
};

// Runs work once, later, on the main thread. Injected so that tests drive time themselves.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // `work` runs `seconds` from now unless the returned handle is destroyed first.
  [[nodiscard]] virtual std::unique_ptr<ScheduledWork> after(TimeInterval seconds,
                                                             std::function<void()> work) = 0;
  // Seconds on the scheduler's own monotonic clock, for work that measures the time between runs.
  virtual TimeInterval elapsed() const = 0;
};

// The application's scheduler: single-shot Qt timers on the calling thread's event loop.
class QtScheduler : public Scheduler {
 public:
  std::unique_ptr<ScheduledWork> after(TimeInterval seconds, std::function<void()> work) override;
  TimeInterval elapsed() const override;
};

}  // namespace orvane
