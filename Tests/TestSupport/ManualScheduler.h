#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "Orvane/day/Scheduler.h"

namespace orvane::test {

// A scheduler on a clock that only moves when the test says so.
class ManualScheduler : public Scheduler {
 public:
  std::unique_ptr<ScheduledWork> after(TimeInterval seconds, std::function<void()> work) override;

  // Moves the clock forward, running every piece of work that falls due on the way, in the
  // order of its due time (then of scheduling).
  void advance(TimeInterval seconds);
  // Work scheduled and neither run nor cancelled yet.
  std::size_t pending() const;
  TimeInterval elapsed() const override { return clock_; }

 private:
  struct Entry {
    TimeInterval due;
    std::size_t order;
    std::weak_ptr<std::function<void()>> work;
  };
  TimeInterval clock_ = 0;
  std::size_t nextOrder_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace orvane::test
