/*
 * Drives one floating window's showing and hiding from `reveal`. `show` and `hide` turn the reveal
 * and call `run`, which starts the frame source; each frame advances the reveal by the clamped
 * time since the previous frame, and `apply` turns the visible fraction into opacity and frames
 * through `layout`. Once the reveal settles hidden, the window is ordered out and `hidden` is
 * emitted. For `slide` the constructor moves the content view into a wrapper that clips it, and
 * only the content moves inside the window; `drop` moves the whole window.
 */
#include "Orvane/top/WindowMotion.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Platform/system/ReduceMotion.h"
#include "Platform/x11/ScreenCoordinates.h"

namespace orvane {

double WindowMotion::pixelRounded(double value, double scale) {
  // A zero, negative or NaN scale counts as 1. Example: 3.3 at scale 2 gives round(6.6) / 2 = 3.5.
  if (!(scale > 0)) scale = 1;
  return std::round(value * scale) / scale;
}

WindowMotion::Layout WindowMotion::layout(const Style& style, const Rect& place, double gap, double value,
                                          bool reduceMotion, double scale) {
  Layout out;
  if (style.kind == Style::Kind::slide) {
    out.opacity = reduceMotion ? value : 1;
    // The gap is added above the place, so the content's resting spot stays where asked.
    out.windowFrame = Rect{place.x, place.y - gap, place.width, place.height + gap};
    // The content rises out of sight above the window's top edge as the value falls.
    double offset = reduceMotion ? 0 : pixelRounded((place.height + gap) * (1 - value), scale);
    out.contentFrame = Rect{0, gap - offset, place.width, place.height};
  } else {
    out.opacity = value;
    // Distance 10, value 0.25, scale 1: round(7.5) = 8, so the window sits 8 above its place.
    double offset = reduceMotion ? 0 : pixelRounded((1 - value) * style.distance, scale);
    // Starts `distance` above its place.
    out.windowFrame = place.offsetBy(0, -offset);
  }
  return out;
}

WindowMotion::WindowMotion(platform::FloatingPanel& window, Style style, Reveal reveal, bool runsOnDisplay,
                           std::unique_ptr<platform::FrameSource> frames)
    : reveal(reveal),
      reduceMotion(platform::systemReducesMotion),
      window_(&window),
      style_(style),
      takesClicks_(!window.ignoresMouseEvents()),
      runsOnDisplay_(runsOnDisplay),
      frames_(frames ? std::move(frames) : std::make_unique<platform::TimerFrameSource>()) {
  if (style.kind == Style::Kind::slide) {
    QWidget* former = window.contentView();
    // Thrown before any wrapper is made, so the window is left as it was.
    if (!former) throw std::logic_error("a sliding window needs its content view before its motion");
    // Children are clipped to their parent, so a plain view is the clipping wrapper.
    auto* wrapper = new QWidget(&window);
    wrapper->setGeometry(former->geometry());
    window.setContentView(wrapper);
    // The wrapper takes the former view's place, and the former view is put at the wrapper's
    // origin with its own size.
    QRect kept = former->geometry();
    former->setParent(wrapper);
    former->setGeometry(0, 0, kept.width(), kept.height());
    former->show();
    content_ = former;
  }
}

WindowMotion::~WindowMotion() {
  frames_->stop();
}

void WindowMotion::show(const Rect& at) {
  if (!window_) return;
  place = at;
  reveal.show();
  if (takesClicks_) window_->setIgnoresMouseEvents(false);
  // An already visible window just follows; a hidden one is laid out at its first frame before it
  // is ordered front.
  if (window_->isVisible()) {
    apply(false);
  } else {
    apply(true);
    window_->orderFrontRegardless();
  }
  run();
}

void WindowMotion::hide() {
  // A window that is not showing is left alone.
  if (!window_ || !reveal.isShowing) return;
  reveal.hide();
  // No clicks from the moment it starts to go: the window is not touched until the next frame.
  if (takesClicks_) window_->setIgnoresMouseEvents(true);
  run();
}

void WindowMotion::move(const Rect& to) {
  place = to;
  if (window_ && window_->isVisible()) apply(false);
}

void WindowMotion::apply(bool display) {
  if (!window_) return;
  double v = reveal.value();
  // An empty `reduceMotion` counts as false.
  bool reduce = reduceMotion ? reduceMotion() : false;
  Layout l = layout(style_, place, gap, v, reduce, window_->backingScaleFactor());
  window_->setAlphaValue(l.opacity);
  // The frame is only set when it changed, unless `display` asks for it.
  if (display || window_->frame() != l.windowFrame) window_->setFrame(l.windowFrame, display);
  // The content's geometry is only set when its frame changed.
  if (l.contentFrame && content_ && contentFrame_ != l.contentFrame) {
    contentFrame_ = l.contentFrame;
    content_->setGeometry(platform::toQt(*contentFrame_).toRect());
  }
  emit applied();
}

void WindowMotion::run() {
  // With `runsOnDisplay` false, no frame source starts and nothing here advances the reveal.
  if (!runsOnDisplay_ || frames_->isRunning() || reveal.isSettled()) return;
  // Cleared so that the first frame steps by its own target time: timestamp 1.000 and target 1.016
  // give 0.016.
  lastFrame_.reset();
  frames_->start([this](const platform::Frame& f) { frameTick(f); });
}

void WindowMotion::frameTick(const platform::Frame& frame) {
  double t = frame.timestamp;
  double dt = lastFrame_ ? t - *lastFrame_ : frame.targetTimestamp - frame.timestamp;
  lastFrame_ = t;
  // A frame 0.2 s after the last one still steps only 1/30 s.
  step(std::clamp(dt, 0.0, maxStep));
}

void WindowMotion::step(double dt) {
  reveal.advance(dt);
  apply(false);
  if (!reveal.isSettled()) return;
  stop();
  // A reveal settled shown only stops the frames.
  if (reveal.isHidden() && window_ && window_->isVisible()) {
    window_->orderOut();
    emit hidden();
  }
}

void WindowMotion::stop() {
  frames_->stop();
  lastFrame_.reset();
}

}  // namespace orvane
