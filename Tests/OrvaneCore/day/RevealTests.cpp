/*
 * Checks the easing curves and the Reveal animation built on them. Easing maps time to value, and
 * time() maps back; both clamp their input to 0 through 1. Reveal counts elapsed seconds within
 * the current direction and starts below zero by the show delay. On a change of direction it sets
 * elapsed so the value stays where it was.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "OrvaneCore/day/Reveal.h"

namespace orvane {
namespace {

// Rounding to five places lets exact figures be compared with EXPECT_EQ.
double round5(double v) {
  return std::round(v * 1e5) / 1e5;
}

TEST(Easing, Figures) {
  EXPECT_EQ(round5(Easing::gentleOut.value(0.5)), 0.68464);
  EXPECT_EQ(round5(Easing::strongOut.value(0.5)), 0.96598);
  EXPECT_NEAR(Easing::linear.value(0.25), 0.25, 1e-11);
  EXPECT_NEAR(Easing::gentleOut.time(0.5), 0.3425, 0.00005);
  for (const Easing& e : {Easing::strongOut, Easing::gentleOut, Easing::linear}) {
    EXPECT_EQ(e.value(-1), e.value(0));
    EXPECT_EQ(e.value(2), e.value(1));
    // value(0) is a tiny positive number rather than exactly zero.
    EXPECT_LT(e.value(0), 1e-11);
    EXPECT_GT(e.value(0), 0);
    EXPECT_NEAR(e.value(1), 1, 1e-15);
    for (double t = 0; t <= 0.8; t += 0.05) EXPECT_NEAR(e.time(e.value(t)), t, 1e-9) << t;
    // Near the top the inverse is checked only to 1e-5.
    EXPECT_NEAR(e.time(e.value(0.95)), 0.95, 1e-5);
  }
  EXPECT_EQ(Easing::gentleOut.value(1), 1);
  EXPECT_EQ(Easing::strongOut.value(1), 1);
  EXPECT_EQ(Easing::gentleOut.time(-3), Easing::gentleOut.time(0));
  EXPECT_EQ(Easing::gentleOut.time(7), Easing::gentleOut.time(1));
  EXPECT_EQ(Easing(0.23, 1, 0.32, 1), Easing::strongOut);
}

TEST(Reveal, Presets) {
  struct Row {
    const char* name;
    Reveal r;
    double show, hide, delay;
    Easing easing, hideEasing;
  } rows[] = {
      {"panel", Reveal::panel(), 0.25, 0.25, 0, Easing::gentleOut, Easing::gentleOut},
      {"tag", Reveal::tag(), 0.2, 0.08, 0.2, Easing::strongOut, Easing::gentleOut},
      {"note", Reveal::note(), 0.25, 0.25, 0, Easing::gentleOut, Easing::gentleOut},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.r.showDuration, r.show);
    EXPECT_EQ(r.r.hideDuration, r.hide);
    EXPECT_EQ(r.r.showDelay, r.delay);
    EXPECT_EQ(r.r.easing, r.easing);
    EXPECT_EQ(r.r.hideEasing, r.hideEasing);
    EXPECT_FALSE(r.r.isShowing);
    // Each preset starts hidden and settled, with elapsed at the end of its hide duration.
    EXPECT_EQ(r.r.elapsed, r.hide);
    EXPECT_EQ(r.r.value(), 0);
    EXPECT_TRUE(r.r.isHidden());
    EXPECT_TRUE(r.r.isSettled());
  }
}

TEST(Reveal, TagWaitsOutItsDelay) {
  Reveal r = Reveal::tag();
  r.show();
  // The 0.2 s delay shows as negative elapsed; the reveal settles at 0.4 s, which is the delay
  // plus the show duration.
  EXPECT_EQ(r.elapsed, -0.2);
  EXPECT_FALSE(r.isSettled());
  Reveal early = r;
  early.advance(0.1999);
  EXPECT_LT(early.value(), 1e-11);
  r.advance(0.2);
  EXPECT_EQ(r.elapsed, 0);
  EXPECT_FALSE(r.isSettled());
  r.advance(0.2);
  EXPECT_TRUE(r.isSettled());
  EXPECT_EQ(r.value(), 1);
}

TEST(Reveal, ReversesWithoutAJump) {
  Reveal r = Reveal::panel();
  r.show();
  EXPECT_EQ(r.elapsed, 0);
  r.advance(0.125);
  EXPECT_EQ(round5(r.value()), 0.68464);
  double before = r.value();
  r.hide();
  // Hiding at value 0.68464 restarts elapsed in the hide direction at the point with that same
  // value, here 0.05123 of 0.25 s.
  EXPECT_EQ(round5(r.elapsed), 0.05123);
  EXPECT_NEAR(r.value(), before, 1e-9);
  r.advance(0.0625);
  before = r.value();
  EXPECT_EQ(round5(before), 0.36509);
  r.show();
  EXPECT_NEAR(r.value(), before, 1e-9);
  EXPECT_EQ(round5(r.value()), 0.36509);
}

TEST(Reveal, RepeatedDirectionAndStepsOutOfRange) {
  Reveal r = Reveal::panel();
  Reveal before = r;
  r.hide();
  EXPECT_EQ(r, before);
  r.show();
  r.advance(0.1);
  before = r;
  r.show();
  EXPECT_EQ(r, before);
  // Negative steps are ignored, and long steps stop at the duration.
  r.advance(-1);
  EXPECT_EQ(r, before);
  r.advance(10);
  EXPECT_EQ(r.elapsed, 0.25);
  r.hide();
  r.advance(10);
  EXPECT_EQ(r.elapsed, 0.25);
  EXPECT_TRUE(r.isHidden());
}

TEST(Reveal, HideDuringTheShowDelayLandsHidden) {
  Reveal r = Reveal::tag();
  r.show();
  r.advance(0.1);
  r.hide();
  // Hiding during the delay, while the value is still zero, puts elapsed at the full 0.08 s hide
  // duration.
  EXPECT_NEAR(r.elapsed, 0.08, 1e-6);
  r.advance(1.0 / 60);
  EXPECT_TRUE(r.isHidden());
  EXPECT_EQ(r.value(), 0);
}

TEST(Reveal, ZeroDurations) {
  Reveal instant(0, 0.1, 0.05, Easing::gentleOut, Easing::gentleOut);
  instant.show();
  // A zero show duration reaches 1 at once, yet the 0.05 s delay must still pass before it
  // settles.
  EXPECT_EQ(instant.value(), 1);
  EXPECT_FALSE(instant.isSettled());
  instant.advance(0.05);
  EXPECT_TRUE(instant.isSettled());

  Reveal gone(0.1, 0, 0, Easing::gentleOut, Easing::gentleOut);
  gone.show();
  gone.advance(0.05);
  gone.hide();
  // A zero hide duration lands hidden and settled at once.
  EXPECT_EQ(gone.value(), 0);
  EXPECT_TRUE(gone.isHidden());
  EXPECT_TRUE(gone.isSettled());
}

}  // namespace
}  // namespace orvane
