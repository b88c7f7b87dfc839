#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "OrvaneCore/day/Reveal.h"
#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/FrameSource.h"
#include "Platform/x11/Geometry.h"

namespace orvane {

// Shows and hides one floating window by driving a `Reveal` from a frame source that runs only
// while the animation does. A reversal in mid-flight turns the window around without a jump.
// Frames (`place`, the window frame) are in global coordinates, y growing downwards.
class WindowMotion : public QObject {
  Q_OBJECT

 public:
  struct Style {
    enum class Kind { drop, slide };
    Kind kind = Kind::slide;
    // For `drop`: how far the window falls into place while it fades in.
    double distance = 0;

    // The window fades in while falling `distance` into place.
    static Style drop(double distance) { return Style{Kind::drop, distance}; }
    // The content slides down out of the window's clipped top edge.
    static Style slide() { return Style{Kind::slide, 0}; }
    bool operator==(const Style&) const = default;
  };

  // What one visible fraction of the animation does to the window.
  struct Layout {
    Rect windowFrame;
    double opacity = 1;
    // For `slide`: the content's frame inside the window, from the window's top-left corner.
    std::optional<Rect> contentFrame;
    bool operator==(const Layout&) const = default;
  };
  // `value` is the visible fraction, `scale` the device pixels per point that offsets are
  // rounded to (halves away from zero).
  static Layout layout(const Style& style, const Rect& place, double gap, double value, bool reduceMotion,
                       double scale);
  static double pixelRounded(double value, double scale);

  // The longest step one frame may advance the animation: a late frame never jumps further.
  static constexpr double maxStep = 1.0 / 30;

  // For `slide` the window must already have its content view; the motion wraps it in a
  // clipping view. `runsOnDisplay` false animates nothing: windows are only placed.
  // `frames` defaults to a timer at the screen's refresh rate.
  WindowMotion(platform::FloatingPanel& window, Style style, Reveal reveal, bool runsOnDisplay,
               std::unique_ptr<platform::FrameSource> frames = nullptr);
  ~WindowMotion() override;

  platform::FloatingPanel* window() const { return window_; }
  const Style& style() const { return style_; }
  // For `slide`: the window's former content view, now inside the clipping view.
  QWidget* content() const { return content_; }
  // For `slide`: where the content sits now (from the window's top-left corner).
  std::optional<Rect> contentFrame() const { return contentFrame_; }
  bool takesClicks() const { return takesClicks_; }
  bool runsOnDisplay() const { return runsOnDisplay_; }
  bool isRunning() const { return frames_->isRunning(); }
  std::optional<double> lastFrame() const { return lastFrame_; }

  Reveal reveal;
  // The frame the window has when fully shown.
  Rect place;
  // For `slide`: empty window height above the content.
  double gap = 0;
  // Asked on every frame; the desktop's setting by default.
  std::function<bool()> reduceMotion;

  void show(const Rect& at);
  void hide();
  // Follows a changed place without restarting the animation.
  void move(const Rect& to);
  void apply(bool display);
  void run();
  void step(double dt);
  void stop();
  void frameTick(const platform::Frame& frame);

 signals:
  // After a hide has finished and the window was ordered out.
  void hidden();
  // After every applied frame.
  void applied();

 private:
  QPointer<platform::FloatingPanel> window_;
  Style style_;
  QPointer<QWidget> content_;
  std::optional<Rect> contentFrame_;
  bool takesClicks_;
  bool runsOnDisplay_;
  std::unique_ptr<platform::FrameSource> frames_;
  std::optional<double> lastFrame_;
};

}  // namespace orvane
