/*
 * Runs scheduled work on a clock moved by the test. after() keeps only a weak reference to each
 * piece of work, while the returned handle owns it, so destroying the handle cancels the work.
 * advance() repeatedly takes the earliest live entry up to the target, moves the clock to its due
 * time and runs it.
 */
#include "ManualScheduler.h"

#include <algorithm>

namespace orvane::test {

namespace {

class ManualWork : public ScheduledWork {
 public:
  explicit ManualWork(std::function<void()> work)
      : work_(std::make_shared<std::function<void()>>(std::move(work))) {}
  std::weak_ptr<std::function<void()>> weak() const { return work_; }

 private:
  std::shared_ptr<std::function<void()>> work_;
};

}  // namespace

std::unique_ptr<ScheduledWork> ManualScheduler::after(TimeInterval seconds, std::function<void()> work) {
  auto handle = std::make_unique<ManualWork>(std::move(work));
  // Negative delays count as zero. The sequence number breaks ties between equal due times.
  entries_.push_back({clock_ + std::max(seconds, 0.0), nextOrder_++, handle->weak()});
  return handle;
}

void ManualScheduler::advance(TimeInterval seconds) {
  TimeInterval target = clock_ + seconds;
  for (;;) {
    // Done on every pass, since work that just ran may have dropped other handles.
    std::erase_if(entries_, [](const Entry& e) { return e.work.expired(); });
    auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == entries_.end() || next->due > target) break;
    clock_ = std::max(clock_, next->due);
    auto work = next->work.lock();
    // Erased before running, because the work may schedule more and reallocate the vector.
    entries_.erase(next);
    if (work) {
      auto run = *work;
      run();
    }
  }
  clock_ = target;
}

std::size_t ManualScheduler::pending() const {
  return std::size_t(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.work.expired(); }));
}

}  // namespace orvane::test
