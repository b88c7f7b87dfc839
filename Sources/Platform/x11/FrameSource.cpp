/*
 * Drives animation frames from a precise Qt timer: start() stores the callback and derives the
 * period from the primary screen's refresh rate, and each timeout makes tick() pass a frame
 * stamped with the media clock and the time the next one is due.
 */
#include "Platform/x11/FrameSource.h"

#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <cmath>

namespace orvane::platform {

double mediaTime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TimerFrameSource::TimerFrameSource() {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
}

void TimerFrameSource::start(std::function<void(const Frame&)> onFrame) {
  onFrame_ = std::move(onFrame);
  double hz = 60;
  if (const QScreen* s = QGuiApplication::primaryScreen(); s && s->refreshRate() >= 1) hz = s->refreshRate();
  interval_ = 1.0 / hz;
  // At 144 Hz the period is about 6.94 ms, started as 7 ms; the floor of 1 keeps a very high rate
  // from rounding to a zero period.
  timer_.start(std::max(1, int(std::lround(1000 * interval_))));
}

void TimerFrameSource::stop() {
  timer_.stop();
}

void TimerFrameSource::tick() {
  double now = mediaTime();
  // A copy: the receiver may start this source again, replacing the callback, while it runs.
  auto onFrame = onFrame_;
  if (onFrame) onFrame(Frame{now, now + interval_});
}

}  // namespace orvane::platform
