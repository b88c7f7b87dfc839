#pragma once
#include <functional>

#include "Platform/x11/FrameSource.h"

namespace orvane::test {

// Animation frames on demand, with the test's own timestamps.
class ManualFrames : public platform::FrameSource {
 public:
  // Steps of 1/64 s add up without rounding.
  static constexpr double step = 1.0 / 64;

  int starts = 0;
  void start(std::function<void(const platform::Frame&)> onFrame) override {
    ++starts;
    onFrame_ = std::move(onFrame);
    running_ = true;
  }
  void stop() override { running_ = false; }
  bool isRunning() const override { return running_; }
  // One frame at `t`, the next due one step later. False when the source is not running.
  bool frame(double t) {
    if (!running_) return false;
    auto f = onFrame_;
    f(platform::Frame{t, t + step});
    return true;
  }

 private:
  std::function<void(const platform::Frame&)> onFrame_;
  bool running_ = false;
};

}  // namespace orvane::test
