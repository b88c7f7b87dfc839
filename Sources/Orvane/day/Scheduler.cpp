#include "Orvane/day/Scheduler.h"

#include <QTimer>
#include <chrono>
#include <cmath>
#include <limits>

namespace orvane {

namespace {

// The timer only holds a weak reference to the work: a cancelled handle leaves it nothing
// to run, and the work may destroy its own handle while it runs.
class QtWork : public ScheduledWork {
 public:
  explicit QtWork(std::function<void()> work)
      : work_(std::make_shared<std::function<void()>>(std::move(work))) {}
  std::weak_ptr<std::function<void()>> weak() const { return work_; }

 private:
  std::shared_ptr<std::function<void()>> work_;
};

int milliseconds(TimeInterval seconds) {
  if (!(seconds > 0)) return 0;
  double ms = std::ceil(seconds * 1000.0);
  return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms);
}

}  // namespace

std::unique_ptr<ScheduledWork> QtScheduler::after(TimeInterval seconds, std::function<void()> work) {
  auto handle = std::make_unique<QtWork>(std::move(work));
  QTimer::singleShot(milliseconds(seconds), Qt::PreciseTimer, [weak = handle->weak()] {
    if (auto work = weak.lock()) {
      auto run = *work;
      run();
    }
  });
  return handle;
}

TimeInterval QtScheduler::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace orvane
