/*
 * Pins down how day events and work hours behave. It covers an event's state against an instant,
 * the string form of its kind, and equality. It also covers the minimum length of work hours and
 * how a day's work-hours span grows to cover block events.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/DayEvent.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using K = DayEvent::Kind;
using test::at;

TEST(DayEvent, StateIsCurrentOnHalfOpenRange) {
  // State uses the half-open range [start, end): the start instant is already current and the end
  // instant is already past.
  Date s(1000), e(2000);
  DayEvent ev("a", "A", s, e, K::block);
  EXPECT_EQ(ev.state(Date(999)), TimeState::future);
  EXPECT_EQ(ev.state(s), TimeState::current);
  EXPECT_EQ(ev.state(e), TimeState::past);
  // With no length the event is never current; at its own start it is already past.
  DayEvent zero("z", "Z", s, s, K::meeting);
  EXPECT_EQ(zero.state(Date(999)), TimeState::future);
  EXPECT_EQ(zero.state(s), TimeState::past);
  // A start after the end is kept as the start, with the duration clamped to zero rather than
  // going negative.
  DayEvent reversed("r", "R", e, s, K::meeting);
  EXPECT_EQ(reversed.interval().start, e);
  EXPECT_EQ(reversed.interval().duration, 0);
}

TEST(DayEvent, KindsAndEquality) {
  EXPECT_EQ(DayEvent::kindFromRawValue("block"), K::block);
  EXPECT_EQ(DayEvent::kindFromRawValue("meeting"), K::meeting);
  EXPECT_EQ(DayEvent::kindFromRawValue("Block"), std::nullopt);
  EXPECT_EQ(DayEvent::rawValue(K::block), "block");
  DayEvent a("1", "T", Date(0), Date(60), K::block);
  DayEvent b = a;
  EXPECT_EQ(a, b);
  b.kind = K::meeting;
  EXPECT_NE(a, b);
}

TEST(WorkHours, MinimumLengthAndOverflow) {
  // An end only 20 minutes after the start is pushed to 660, an hour after 600.
  EXPECT_EQ(WorkHours(600, 620).endMinute, 660);
  EXPECT_EQ(WorkHours(540, 1080), WorkHours());
  // A start this close to the int maximum cannot take the extra hour, yet the end must still not
  // fall below the start.
  WorkHours huge(2147483600, 0);
  EXPECT_GE(huge.endMinute, huge.startMinute);
}

TEST(WorkHours, SpanAndStretch) {
  Calendar cal("Europe/Berlin");
  Date day = at(cal, 2025, 5, 14, 12);
  WorkHours wh;
  auto block = [&](int h1, int m1, int h2, int m2, int dayOffset2 = 0) {
    return DayEvent("b", "B", at(cal, 2025, 5, 14, h1, m1), at(cal, 2025, 5, 14 + dayOffset2, h2, m2), K::block);
  };
  struct Row {
    const char* name;
    std::vector<DayEvent> events;
    // The span is rounded out to whole hours. A block 18:40–19:10 lifts the end to 20:00, and one
    // at 7:15 lowers the start to 7:00. Ends are cut at the next midnight and starts at this one.
    // A block ending exactly at midnight adds nothing, and meetings never widen the span.
    Date low, high;
  } rows[] = {
      {"none", {}, at(cal, 2025, 5, 14, 9), at(cal, 2025, 5, 14, 18)},
      {"evening", {block(18, 40, 19, 10)}, at(cal, 2025, 5, 14, 9), at(cal, 2025, 5, 14, 20)},
      {"morning", {block(7, 15, 8, 0)}, at(cal, 2025, 5, 14, 7), at(cal, 2025, 5, 14, 18)},
      {"on the hour", {block(18, 0, 19, 0)}, at(cal, 2025, 5, 14, 9), at(cal, 2025, 5, 14, 19)},
      {"past midnight", {block(23, 30, 0, 45, 1)}, at(cal, 2025, 5, 14, 9), at(cal, 2025, 5, 15, 0)},
      {"from yesterday",
       {DayEvent("y", "Y", at(cal, 2025, 5, 13, 22), at(cal, 2025, 5, 14, 0, 30), K::block)},
       at(cal, 2025, 5, 14, 0),
       at(cal, 2025, 5, 14, 18)},
      {"ends at midnight",
       {DayEvent("y", "Y", at(cal, 2025, 5, 13, 22), at(cal, 2025, 5, 14, 0), K::block)},
       at(cal, 2025, 5, 14, 9),
       at(cal, 2025, 5, 14, 18)},
      {"meeting", {DayEvent("m", "M", at(cal, 2025, 5, 14, 19), at(cal, 2025, 5, 14, 21), K::meeting)},
       at(cal, 2025, 5, 14, 9), at(cal, 2025, 5, 14, 18)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DateInterval span = wh.span(day, r.events, cal);
    EXPECT_EQ(span.start, r.low);
    EXPECT_EQ(span.end(), r.high);
  }
  // 1500 minutes runs past midnight, so the span ends at 01:00 the next day.
  EXPECT_EQ(WorkHours(540, 1500).span(day, cal).end(), at(cal, 2025, 5, 15, 1));
  WorkHours reversed;
  reversed.endMinute = 100;  // assigned directly, below the start
  // An end below the start gives an empty span, yet a block still reaches the end out to 20:00.
  EXPECT_EQ(reversed.span(day, cal).duration, 0);
  EXPECT_EQ(reversed.span(day, {}, cal).duration, 0);
  EXPECT_EQ(reversed.span(day, rows[1].events, cal).end(), at(cal, 2025, 5, 14, 20));
}

}  // namespace
}  // namespace orvane
