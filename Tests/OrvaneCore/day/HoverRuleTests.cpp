/*
 * Checks when a panel at the top of the screen opens from hovering. TopRule gives pure answers
 * from the pointer's distance below the top edge, and these differ for a sliding and a fixed menu
 * bar. HoverRule is fed one sample at a time (on the line, on the panel, busy, time, dwell) and
 * reports whether the panel is open.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/day/HoverRule.h"

namespace orvane {
namespace {

// A bottom of 0.5 counts as no menu bar and 0.6 counts as one. A shown bar is hit from 0 through
// its bottom plus one, so 0 through 25 for 24.
TEST(TopRule, PointerInShownMenuBar) {
  struct Row {
    double bottom, distance;
    bool want;
  } rows[] = {
      {24, 0, true},   {24, 25, true},    {24, -0.1, false}, {24, 25.1, false},
      {0.5, 0, false}, {0.5, 0.5, false}, {0.5, 1, false},   {0.6, 0.3, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "bottom " << r.bottom << " distance " << r.distance);
    EXPECT_EQ(TopRule::pointerInShownMenuBar(r.bottom, r.distance), r.want);
  }
}

// With a sliding bar and no read value, the bottom is guessed from the pointer: at distance 1 or
// less the bar is taken as shown at full height, and at 1.5 as gone. A fixed bar always gives the
// full height.
TEST(TopRule, MenuBarBottom) {
  struct Row {
    const char* name;
    std::optional<double> read;
    bool slides;
    double distance, want;
  } rows[] = {
      {"guess at the edge", std::nullopt, true, 1, 24},
      {"guess below the edge", std::nullopt, true, 1.5, 0},
      {"guess above the edge", std::nullopt, true, -5, 24},
      {"read value", 10.0, true, 0, 10},
      {"read value far below", 10.0, true, 300, 10},
      {"fixed menu bar ignores read", 3.0, false, 300, 24},
      {"fixed menu bar without read", std::nullopt, false, 0, 24},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TopRule::menuBarBottom(r.read, r.slides, r.distance, 24), r.want);
  }
}

TEST(TopRule, PanelTopAndLinePlace) {
  // A fixed bar puts the panel one point below it, at 25; a sliding bar's top is clamped into 0
  // through 24.
  EXPECT_EQ(TopRule::panelTop(false, 0, 24), 25);
  EXPECT_EQ(TopRule::panelTop(true, -3, 24), 0);
  EXPECT_EQ(TopRule::panelTop(true, 0, 24), 0);
  EXPECT_EQ(TopRule::panelTop(true, 12, 24), 12);
  EXPECT_EQ(TopRule::panelTop(true, 30, 24), 24);
  EXPECT_TRUE(TopRule::lineBelowMenuBar(false));
  EXPECT_FALSE(TopRule::lineBelowMenuBar(true));
  EXPECT_EQ(TopRule::dwell(true), 0);
  EXPECT_EQ(TopRule::dwell(false), 0.15);
  EXPECT_EQ(TopRule::dwell(false), HoverRule::dwell);
}

// The band has one point of slack at each edge: for the fixed bar it runs from 25 − 1 = 24 through
// 25 + 84 + 1 = 110.
TEST(TopRule, PointerOnPanelBand) {
  struct Row {
    bool slides;
    double panelTop, distance;
    bool want;
  } rows[] = {
      // Fixed 24 pt menu bar, panel 84 pt from 25 down: 24 through 110.
      {false, 25, 23.9, false},
      {false, 25, 24, true},
      {false, 25, 110, true},
      {false, 25, 110.1, false},
      // Sliding menu bar, retracted: -1 through 109 (the bottom pushed to 24 + 84).
      {true, 0, -1.1, false},
      {true, 0, -1, true},
      {true, 0, 109, true},
      {true, 0, 109.1, false},
      // Sliding menu bar half in: the top follows it, the bottom stays put.
      {true, 12, 10.9, false},
      {true, 12, 109, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "slides " << r.slides << " top " << r.panelTop << " at "
                                    << r.distance);
    EXPECT_EQ(TopRule::pointerOnPanel(r.distance, r.panelTop, 84, r.slides, 24), r.want);
  }
}

// A sample at 0.1499 already counts as the 0.15 dwell and 0.1498 does not, so a small slack is
// allowed. The first sample on the line only records its time unless the dwell is zero.
TEST(HoverRule, DwellWithSlack) {
  HoverRule h;
  EXPECT_EQ(h, HoverRule());
  EXPECT_FALSE(h.update(true, false, false, 0, 0.15));
  EXPECT_EQ(h.onLineSince, 0);
  EXPECT_TRUE(h.update(true, false, false, 0.1499, 0.15));
  EXPECT_TRUE(h.isOpen);
  EXPECT_EQ(h.onLineSince, std::nullopt);

  HoverRule short_;
  short_.update(true, false, false, 0, 0.15);
  EXPECT_FALSE(short_.update(true, false, false, 0.1498, 0.15));

  HoverRule instant;
  EXPECT_TRUE(instant.update(true, false, false, 42, 0));
}

TEST(HoverRule, InterruptedDwellStartsAgain) {
  HoverRule h;
  h.update(true, false, false, 0, 0.15);
  h.update(false, false, false, 0.1, 0.15);
  EXPECT_EQ(h.onLineSince, std::nullopt);
  // Timing restarts at 0.2, so the panel opens at 0.35.
  EXPECT_FALSE(h.update(true, false, false, 0.2, 0.15));
  EXPECT_FALSE(h.update(true, false, false, 0.3, 0.15));
  EXPECT_TRUE(h.update(true, false, false, 0.35, 0.15));
}

// Panel and busy samples keep an open panel open but never open it. A sample with all three false
// closes the panel without asking for an exit.
TEST(HoverRule, PanelAndBusyKeepOpenButNeverOpen) {
  HoverRule h;
  for (double t = 0; t < 2; t += 0.25) {
    EXPECT_FALSE(h.update(false, true, false, t, 0));
    EXPECT_FALSE(h.update(false, false, true, t, 0));
  }
  EXPECT_TRUE(h.update(true, false, false, 2, 0));
  EXPECT_TRUE(h.update(false, false, true, 2.1, 0));
  EXPECT_TRUE(h.update(false, true, false, 2.2, 0));
  EXPECT_FALSE(h.update(false, false, false, 2.3, 0));
  EXPECT_FALSE(h.isOpen);
  EXPECT_FALSE(h.needsExit);
}

TEST(HoverRule, CloseNeedsThePointerToLeave) {
  HoverRule h;
  h.update(true, false, false, 0, 0);
  h.close();
  EXPECT_FALSE(h.isOpen);
  EXPECT_TRUE(h.needsExit);
  // While the exit is pending, staying on the line never starts a dwell, however long.
  for (double t = 1; t < 5; t += 1) EXPECT_FALSE(h.update(true, false, false, t, 0.15));
  EXPECT_TRUE(h.needsExit);
  // Leaving clears the flag; that sample starts no dwell.
  EXPECT_FALSE(h.update(false, false, false, 5, 0.15));
  EXPECT_FALSE(h.needsExit);
  EXPECT_EQ(h.onLineSince, std::nullopt);
  EXPECT_FALSE(h.update(true, false, false, 6, 0.15));
  EXPECT_EQ(h.onLineSince, 6);
  EXPECT_TRUE(h.update(true, false, false, 6.15, 0.15));
}

}  // namespace
}  // namespace orvane
