/*
 * Checks how the day view is cut at the end of work into an open interval and a closed one, and
 * how that cut becomes screen ranges. DayLayout::split takes the work, shown and whole-day
 * intervals, the current time and the part asked for; DaySplit::axes then lays the result across a
 * span with a gap.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/day/DaySplit.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using test::at;

TEST(DayPart, RawValues) {
  EXPECT_EQ(DayPart::fromRawValue("work"), DayPart::work);
  EXPECT_EQ(DayPart::fromRawValue("afterWork"), DayPart::afterWork);
  // Raw values match case-sensitively.
  EXPECT_EQ(DayPart::fromRawValue("AfterWork"), std::nullopt);
  EXPECT_EQ(DayPart(DayPart::afterWork).rawValue(), "afterWork");
}

class SplitTest : public ::testing::Test {
 protected:
  Calendar cal{"Europe/Berlin"};
  Date t(int h, int m = 0, double s = 0) { return at(cal, 2025, 5, 14, h, m, s); }
  DateInterval work{t(9), t(18)};
  DateInterval day{t(0), at(cal, 2025, 5, 15, 0)};
};

TEST_F(SplitTest, SplitsFromTheEndOfWork) {
  DateInterval shown(t(7), t(20));
  // Before the end of work: unsplit whatever part was opened.
  EXPECT_EQ(DayLayout::split(work, shown, day, t(17, 59, 59), DayPart::work), DaySplit(shown));
  // From 18:00 on, a split holds the open interval, then the closed one, then the open part; the
  // work side runs from the shown start 07:00, not from 09:00.
  DaySplit evening(DateInterval(t(18), day.end()), DateInterval(t(7), t(18)), DayPart::afterWork);
  EXPECT_EQ(DayLayout::split(work, shown, day, t(18), std::nullopt), evening);
  EXPECT_EQ(DayLayout::split(work, shown, day, t(18), DayPart::afterWork), evening);
  DaySplit workOpen(DateInterval(t(7), t(18)), DateInterval(t(18), day.end()), DayPart::work);
  EXPECT_EQ(DayLayout::split(work, shown, day, t(21), DayPart::work), workOpen);
  // narrowOnLeft holds when the closed interval is drawn on the left, as it is with the evening
  // open.
  EXPECT_TRUE(evening.narrowOnLeft());
  EXPECT_FALSE(workOpen.narrowOnLeft());
  EXPECT_FALSE(DaySplit(shown).narrowOnLeft());
}

TEST_F(SplitTest, WorkThatReachesMidnightIsNeverSplit) {
  // Work until 01:00 tomorrow, looked at after midnight's day has ended, or ending at midnight.
  DateInterval late(t(9), at(cal, 2025, 5, 15, 1));
  EXPECT_EQ(DayLayout::split(late, late, day, at(cal, 2025, 5, 15, 2), std::nullopt), DaySplit(late));
  DateInterval toMidnight(t(9), day.end());
  EXPECT_EQ(DayLayout::split(toMidnight, toMidnight, day, day.end(), DayPart::work), DaySplit(toMidnight));
}

TEST(DaySplit, Axes) {
  DateInterval any(Date(0), Date(3600));
  DaySplit workOpen(any, any, DayPart::work);
  DaySplit eveningOpen(any, any, DayPart::afterWork);
  DaySplit unsplit(any);
  using Axes = DaySplit::Axes;
  // Across 150 to 626 the closed range is 76 wide on the far side and the gap is 22, which leaves
  // 150 to 528 open. The widths fit 0.16 of the span, rounded: 15.625 gives 2.5, which rounds up
  // to 3. A reversed span collapses to x0 with no closed range, and an oversized gap keeps the
  // closed width but shrinks the open range to a point.
  struct Row {
    const char* name;
    DaySplit split;
    double x0, x1, gap;
    Axes axes;
  } rows[] = {
      {"work open", workOpen, 150, 626, 22, {{150, 528}, ClosedRange{550, 626}}},
      {"evening open", eveningOpen, 150, 626, 22, {{248, 626}, ClosedRange{150, 226}}},
      {"unsplit", unsplit, 150, 626, 22, {{150, 626}, std::nullopt}},
      {"half a point rounds up", workOpen, 0, 15.625, 0, {{0, 12.625}, ClosedRange{12.625, 15.625}}},
      {"reversed axis", workOpen, 100, 50, 10, {{100, 100}, std::nullopt}},
      {"huge gap, narrow left", eveningOpen, 0, 100, 500, {{100, 100}, ClosedRange{0, 16}}},
      {"huge gap, narrow right", workOpen, 0, 100, 500, {{0, 0}, ClosedRange{84, 100}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.split.axes(r.x0, r.x1, r.gap), r.axes);
  }
}

}  // namespace
}  // namespace orvane
