/*
 * Tests WindowMotion in two layers. The first is the pure layout of a single frame: where the
 * window and its content stand, and their opacity, for a slide or a drop, with reduced motion and
 * with pixel rounding at a given screen scale. The second is the animation driven frame by frame
 * through ManualFrames, where each frame(t) call returns whether the source is still running. The
 * fixture puts a 600 × 84 view in a 2× panel; a slide wraps it in a clipping view. The tests cover
 * show, hide, reversal, frame clamping, moves, no display, fades and the tag's timings.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "Orvane/top/WindowMotion.h"
#include "TestSupport/ManualFrames.h"

namespace orvane {
namespace {

using platform::FloatingPanel;
using platform::Frame;
using Kind = WindowMotion::Style::Kind;

using test::ManualFrames;
constexpr double frameStep = ManualFrames::step;

// A window on a screen with a chosen number of device pixels per point.
class ScaledPanel : public FloatingPanel {
 public:
  ScaledPanel(bool ignoresMouse, double scale) : FloatingPanel(ignoresMouse), scale_(scale) {}
  // Reports the chosen scale so layout can round to that screen's device pixels.
  double backingScaleFactor() const override { return scale_; }

 private:
  double scale_;
};

const Rect place{100, 500, 600, 84};

TEST(WindowMotion, LayoutOfOneFrame) {
  using Style = WindowMotion::Style;
  struct Row {
    const char* name;
    Style style;
    double gap, value;
    bool reduce;
    double scale;
    Rect window;
    double opacity;
    std::optional<Rect> content;
  } rows[] = {
      // 84 x 0.7 = 58.8 pt = 117.6 device pixels, rounded to 118.
      {"slide at 0.3 on 2x", Style::slide(), 0, 0.3, false, 2, place, 1, Rect{0, -59, 600, 84}},
      {"slide at 0.3, reduced", Style::slide(), 0, 0.3, true, 2, place, 0.3, Rect{0, 0, 600, 84}},
      {"slide hidden: content above the clip",
       Style::slide(),
       4,
       0,
       false,
       1,
       {100, 496, 600, 88},
       1,
       Rect{0, -84, 600, 84}},
      {"slide shown: gap left above",
       Style::slide(),
       4,
       1,
       false,
       1,
       {100, 496, 600, 88},
       1,
       Rect{0, 4, 600, 84}},
      // 0.75 x 3 = 2.25 pt = 4.5 device pixels, rounded away from zero to 5.
      {"drop at 0.25 on 2x", Style::drop(3), 0, 0.25, false, 2, place.offsetBy(0, -2.5), 0.25, std::nullopt},
      {"drop at 0.25 on 1x", Style::drop(3), 0, 0.25, false, 1, place.offsetBy(0, -2), 0.25, std::nullopt},
      {"drop shown", Style::drop(3), 0, 1, false, 2, place, 1, std::nullopt},
      {"drop reduced: fades in place", Style::drop(3), 0, 0.25, true, 2, place, 0.25, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row is checked against one call, with no window or frames involved.
    WindowMotion::Layout l = WindowMotion::layout(r.style, place, r.gap, r.value, r.reduce, r.scale);
    EXPECT_EQ(l.windowFrame, r.window);
    EXPECT_DOUBLE_EQ(l.opacity, r.opacity);
    EXPECT_EQ(l.contentFrame, r.content);
  }
  // 2.25 pt on 2× is 4.5 device pixels, rounded away from zero to 5, which is 2.5 pt.
  EXPECT_EQ(WindowMotion::pixelRounded(2.25, 2), 2.5);
  EXPECT_EQ(WindowMotion::pixelRounded(-2.25, 2), -2.5);
  // 0.3 pt on 3× is 0.9 device pixels, rounded to 1, which is 1/3 pt.
  EXPECT_EQ(WindowMotion::pixelRounded(0.3, 3), 1.0 / 3);
}

struct SlideFixture {
  ScaledPanel window{false, 2};
  QWidget* view = new QWidget;
  ManualFrames* frames = new ManualFrames;
  std::unique_ptr<WindowMotion> motion;
  int hidden = 0, applied = 0;
  // Records whether the window was still visible when the hidden signal came.
  bool visibleWhenHidden = true;

  explicit SlideFixture(Reveal reveal = Reveal::panel(), bool live = true) {
    view->resize(600, 84);
    window.setContentView(view);
    motion = std::make_unique<WindowMotion>(window, WindowMotion::Style::slide(), reveal, live,
                                            std::unique_ptr<platform::FrameSource>(frames));
    motion->reduceMotion = [] { return false; };
    QObject::connect(motion.get(), &WindowMotion::hidden, [this] {
      ++hidden;
      visibleWhenHidden = window.isVisible();
    });
    QObject::connect(motion.get(), &WindowMotion::applied, [this] { ++applied; });
  }
  // Frames one step apart from `t` until the source stops; returns how many ran.
  int runFrames(double& t, int limit = 1000) {
    // The limit stops the loop if the source never stops.
    int n = 0;
    while (n < limit && frames->frame(t)) {
      t += frameStep;
      ++n;
    }
    return n;
  }
};

TEST(WindowMotion, SlideWrapsTheContentInAClippingView) {
  SlideFixture f;
  EXPECT_EQ(f.motion->content(), f.view);
  // The slide puts a clipping view between the window and the given view.
  EXPECT_NE(f.window.contentView(), f.view);
  EXPECT_EQ(f.view->parentWidget(), f.window.contentView());
  EXPECT_EQ(f.window.contentView()->parentWidget(), &f.window);
  EXPECT_TRUE(f.motion->takesClicks());
  EXPECT_EQ(f.motion->place, Rect{});
  EXPECT_EQ(f.motion->gap, 0);

  FloatingPanel bare(true);
  // A slide needs content to clip, so a panel without a content view throws.
  EXPECT_THROW(WindowMotion(bare, WindowMotion::Style::slide(), Reveal::panel(), true), std::logic_error);
  WindowMotion drop(bare, WindowMotion::Style::drop(3), Reveal::tag(), true);
  EXPECT_EQ(drop.content(), nullptr);
  EXPECT_FALSE(drop.takesClicks());
}

TEST(WindowMotion, ShowRunsToTheEndAndStops) {
  SlideFixture f;
  f.window.setIgnoresMouseEvents(true);
  f.motion->show(place);
  EXPECT_TRUE(f.window.isVisible());
  // Showing makes the window take clicks again.
  EXPECT_FALSE(f.window.ignoresMouseEvents());
  EXPECT_TRUE(f.motion->isRunning());
  // The first frame of the show: the content lies wholly above the clipping edge.
  EXPECT_EQ(f.motion->contentFrame(), (Rect{0, -84, 600, 84}));
  EXPECT_EQ(f.view->geometry(), QRect(0, -84, 600, 84));
  EXPECT_EQ(f.window.frame(), place);

  double t = 50;
  int n = f.runFrames(t);
  // 16 frames of 1/64 s make the 0.25 s show.
  EXPECT_EQ(n, 16) << "0.25 s at 64 frames a second";
  EXPECT_FALSE(f.motion->isRunning());
  EXPECT_EQ(f.motion->lastFrame(), std::nullopt);
  EXPECT_EQ(f.motion->contentFrame(), (Rect{0, 0, 600, 84}));
  EXPECT_EQ(f.view->geometry(), QRect(0, 0, 600, 84));
  EXPECT_EQ(f.window.alphaValue(), 1);
  // One apply at show and one per frame.
  EXPECT_EQ(f.applied, 1 + 16);
  EXPECT_EQ(f.hidden, 0);
}

TEST(WindowMotion, HideTakesClicksAwayAtOnceAndOrdersOutOnce) {
  SlideFixture f;
  f.motion->show(place);
  double t = 0;
  f.runFrames(t);
  int starts = f.frames->starts;

  f.motion->hide();
  // Clicks stop at once, before any frame runs.
  EXPECT_TRUE(f.window.ignoresMouseEvents());
  EXPECT_EQ(f.motion->contentFrame(), (Rect{0, 0, 600, 84})) << "untouched until the next frame";
  // Hiding starts the frame source again.
  EXPECT_EQ(f.frames->starts, starts + 1);
  f.runFrames(t);
  EXPECT_FALSE(f.window.isVisible());
  EXPECT_EQ(f.hidden, 1);
  EXPECT_FALSE(f.visibleWhenHidden) << "ordered out before the callback";
  EXPECT_TRUE(f.motion->reveal.isHidden());

  // Hiding a hidden window changes nothing, mouse handling included.
  f.window.setIgnoresMouseEvents(false);
  Reveal before = f.motion->reveal;
  f.motion->hide();
  // A second hide must not touch the mouse flag.
  EXPECT_FALSE(f.window.ignoresMouseEvents());
  EXPECT_EQ(f.motion->reveal, before);
  EXPECT_FALSE(f.motion->isRunning());
  f.motion->show(place);
  // After a show, the window still takes clicks.
  EXPECT_FALSE(f.window.ignoresMouseEvents());
}

TEST(WindowMotion, ReversalInMidFlightKeepsTheFrameSourceAndTheFraction) {
  SlideFixture f;
  f.motion->show(place);
  double t = 0;
  for (int i = 0; i < 5; ++i, t += frameStep) f.frames->frame(t);
  double v = f.motion->reveal.value();
  std::optional<Rect> content = f.motion->contentFrame();
  f.motion->hide();
  // The reveal turns around at the fraction it had reached, so nothing jumps.
  EXPECT_NEAR(f.motion->reveal.value(), v, 1e-9);
  EXPECT_EQ(f.motion->contentFrame(), content);
  // The source is never restarted on a reversal.
  EXPECT_EQ(f.frames->starts, 1) << "the running frames continue";
  EXPECT_TRUE(f.motion->isRunning());
  f.frames->frame(t);
  EXPECT_LT(f.motion->reveal.value(), v);
  f.motion->show(place);
  EXPECT_EQ(f.frames->starts, 1);
  f.runFrames(t);
  // The show resumed before the hide finished, so the window was never ordered out.
  EXPECT_EQ(f.hidden, 0);
  EXPECT_TRUE(f.window.isVisible());
}

TEST(WindowMotion, LateAndEarlyFramesAreClamped) {
  SlideFixture f(Reveal(10, 10, 0, Easing::linear, Easing::linear));
  f.motion->show(place);
  // A linear reveal shows a sliver at once, so the show starts a few picoseconds in.
  double start = f.motion->reveal.elapsed;
  EXPECT_NEAR(start, 0, 1e-9);
  f.frames->frame(100);
  // The first frame has no earlier frame to measure from, so it advances by one frame step.
  EXPECT_DOUBLE_EQ(f.motion->reveal.elapsed, start + frameStep) << "first frame: its own interval";
  EXPECT_EQ(f.motion->lastFrame(), 100);
  f.frames->frame(100.5);
  // A 0.5 s gap is clamped to 1/30 s.
  EXPECT_DOUBLE_EQ(f.motion->reveal.elapsed, start + frameStep + 1.0 / 30);
  f.frames->frame(100.25);
  // A frame earlier than the last adds no time, yet it still becomes the last frame.
  EXPECT_DOUBLE_EQ(f.motion->reveal.elapsed, start + frameStep + 1.0 / 30);
  EXPECT_EQ(f.motion->lastFrame(), 100.25);
}

TEST(WindowMotion, ShowOnAShownWindowOnlyMovesIt) {
  SlideFixture f;
  f.motion->show(place);
  double t = 0;
  f.runFrames(t);
  Reveal before = f.motion->reveal;
  Rect moved = place.offsetBy(0, -30);
  f.motion->show(moved);
  // A show while already shown changes only the frame: the reveal is not restarted.
  EXPECT_EQ(f.motion->reveal, before);
  EXPECT_FALSE(f.motion->isRunning());
  EXPECT_EQ(f.frames->starts, 1);
  EXPECT_EQ(f.window.frame(), moved);
  f.motion->move(place);
  EXPECT_EQ(f.window.frame(), place);
}

TEST(WindowMotion, MoveLeavesAnInvisibleWindowAlone) {
  SlideFixture f;
  int applied = f.applied;
  f.motion->move(place);
  // Moving a window that is not visible only records the place; nothing is applied.
  EXPECT_EQ(f.applied, applied);
  EXPECT_EQ(f.window.frame(), Rect{});
  EXPECT_EQ(f.motion->place, place);
}

TEST(WindowMotion, WithoutDisplayNothingAnimates) {
  // With live set to false, nothing animates.
  SlideFixture f(Reveal::panel(), false);
  f.motion->show(place);
  EXPECT_TRUE(f.window.isVisible());
  EXPECT_FALSE(f.motion->isRunning());
  EXPECT_EQ(f.frames->starts, 0);
  // The content stays where the show's first frame put it.
  EXPECT_EQ(f.motion->contentFrame(), (Rect{0, -84, 600, 84})) << "left at the first frame of the show";
  f.motion->hide();
  EXPECT_TRUE(f.window.isVisible());
  // Hide does nothing without a display: the window stays up and no hidden signal is sent.
  EXPECT_EQ(f.hidden, 0);
}

TEST(WindowMotion, ReducedMotionFades) {
  SlideFixture f(Reveal(1, 1, 0, Easing::linear, Easing::linear));
  f.motion->reduceMotion = [] { return true; };
  f.motion->show(place);
  for (double t = 0; t < 0.29; t += 0.1) f.frames->frame(t);
  // Under reduced motion the alpha tracks the reveal value and the content stays at rest.
  EXPECT_NEAR(f.window.alphaValue(), f.motion->reveal.value(), 1e-3);
  EXPECT_GT(f.window.alphaValue(), 0.05);
  EXPECT_EQ(f.motion->contentFrame(), (Rect{0, 0, 600, 84}));
}

TEST(WindowMotion, TagHidesWithinItsDurationAndReportsOnce) {
  ScaledPanel window(true, 2);
  auto* frames = new ManualFrames;
  WindowMotion motion(window, WindowMotion::Style::drop(3), Reveal::tag(), true,
                      std::unique_ptr<platform::FrameSource>(frames));
  motion.reduceMotion = [] { return false; };
  int hidden = 0;
  bool visibleWhenHidden = true;
  QObject::connect(&motion, &WindowMotion::hidden, [&] {
    ++hidden;
    visibleWhenHidden = window.isVisible();
  });
  Rect tagPlace{300, 760, 80, 18};
  motion.show(tagPlace);
  EXPECT_TRUE(window.isVisible());
  EXPECT_LT(window.alphaValue(), 1e-11);
  // Before its delay ends the tag waits 3 pt above its place, fully transparent.
  EXPECT_EQ(window.frame(), tagPlace.offsetBy(0, -3)) << "waits its delay above its place";
  double t = 0;
  int shown = 0;
  while (frames->frame(t)) t += frameStep, ++shown;
  EXPECT_EQ(window.frame(), tagPlace);
  EXPECT_EQ(window.alphaValue(), 1);
  // 0.4 s × 64 = 25.6 frames, so the 26th frame finishes it.
  EXPECT_EQ(shown, 26) << "0.2 s delay and 0.2 s show, in 1/64 s frames";

  motion.hide();
  EXPECT_TRUE(window.ignoresMouseEvents()) << "a window that never took clicks keeps ignoring them";
  int n = 0;
  while (frames->frame(t)) t += frameStep, ++n;
  // 0.08 s × 64 = 5.12 frames, so the 6th frame ends the hide.
  EXPECT_EQ(n, 6) << "the first frame that reaches 0.08 s ends it";
  EXPECT_EQ(hidden, 1);
  EXPECT_FALSE(visibleWhenHidden);
  EXPECT_FALSE(window.isVisible());
}

TEST(WindowMotion, AHiddenWindowIsNotOrderedOutAgain) {
  SlideFixture f;
  f.motion->show(place);
  double t = 0;
  f.runFrames(t);
  f.window.hide();
  f.motion->hide();
  f.runFrames(t);
  EXPECT_TRUE(f.motion->reveal.isHidden());
  // The window was already hidden from outside, so the motion does not order it out again or send
  // hidden.
  EXPECT_EQ(f.hidden, 0);
}

}  // namespace
}  // namespace orvane
