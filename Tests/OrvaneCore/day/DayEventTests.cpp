/*
 * Checks DayEvent, meaning its time state on a half-open interval, its kind names and its value
 * equality. It also checks WorkHours, a range in minutes of the day with a minimum length. span
 * places that range on a given day in a zone as wall-clock times and stretches it to whole hours
 * around blocks that fall outside it. The tests cover daylight-saving days, skipped clock times,
 * work hours that run past midnight, and values that would overflow.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "OrvaneCore/day/DayEvent.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using K = DayEvent::Kind;
using test::at;

TEST(DayEvent, StateIsCurrentOnHalfOpenRange) {
  Date s(1000), e(2000);
  DayEvent ev("a", "A", s, e, K::block);
  // An event is current on [start, end), so the state turns to past exactly at end.
  EXPECT_EQ(ev.state(Date(999)), TimeState::future);
  EXPECT_EQ(ev.state(s), TimeState::current);
  EXPECT_EQ(ev.state(e), TimeState::past);
  DayEvent zero("z", "Z", s, s, K::meeting);
  EXPECT_EQ(zero.state(Date(999)), TimeState::future);
  // A zero-length event is never current: at its start it is already past.
  EXPECT_EQ(zero.state(s), TimeState::past);
  DayEvent reversed("r", "R", e, s, K::meeting);
  EXPECT_EQ(reversed.interval().start, e);
  // Reversed times are not swapped: interval keeps the given start and reports zero duration.
  EXPECT_EQ(reversed.interval().duration, 0);
}

TEST(DayEvent, KindsAndEquality) {
  EXPECT_EQ(DayEvent::kindFromRawValue("block"), K::block);
  EXPECT_EQ(DayEvent::kindFromRawValue("meeting"), K::meeting);
  // kindFromRawValue is case-sensitive, so "Block" is not a kind.
  EXPECT_EQ(DayEvent::kindFromRawValue("Block"), std::nullopt);
  EXPECT_EQ(DayEvent::rawValue(K::block), "block");
  DayEvent a("1", "T", Date(0), Date(60), K::block);
  DayEvent b = a;
  EXPECT_EQ(a, b);
  b.kind = K::meeting;
  // Equality covers the kind, so changing only the kind makes the copies unequal.
  EXPECT_NE(a, b);
}

TEST(WorkHours, MinimumLengthAndOverflow) {
  // A 20-minute range is lengthened to 60 minutes: 600 + 60 = 660.
  EXPECT_EQ(WorkHours(600, 620).endMinute, 660);
  // The default WorkHours is 09:00 to 18:00, which is 540 to 1080.
  EXPECT_EQ(WorkHours(540, 1080), WorkHours());
  WorkHours huge(2147483600, 0);
  // Adding the 60-minute minimum to a start near the int maximum must not wrap below the start.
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
    // Traces: an evening block ending at 19:10 pushes the end to the next whole hour, 20:00, while
    // one ending at 19:00 stays at 19:00. A block reaching past midnight is capped at midnight. A
    // block from the evening before that ends at 00:30 pulls the start to 00:00, but one ending
    // exactly at midnight changes nothing. Meetings are ignored.
    EXPECT_EQ(span.end(), r.high);
  }
  // Work from 09:30 to 17:30: blocks inside the work hours' own hours still stretch to the
  // whole hour, and one block inside everything leaves a later one its say.
  WorkHours half(570, 1050);
  struct HalfRow {
    const char* name;
    std::vector<DayEvent> events;
    Date low, high;
  } halfRows[] = {
      {"inside the first hour",
       {block(9, 45, 10, 15)},
       at(cal, 2025, 5, 14, 9),
       at(cal, 2025, 5, 14, 17, 30)},
      {"ends in the last hour",
       {block(16, 50, 17, 20)},
       at(cal, 2025, 5, 14, 9, 30),
       at(cal, 2025, 5, 14, 18)},
      {"ends an hour before",
       {block(15, 0, 16, 20)},
       at(cal, 2025, 5, 14, 9, 30),
       at(cal, 2025, 5, 14, 17, 30)},
      {"ends past the end", {block(16, 50, 17, 40)}, at(cal, 2025, 5, 14, 9, 30), at(cal, 2025, 5, 14, 18)},
      {"inside, then earlier",
       {block(11, 0, 12, 0), block(8, 10, 8, 20), block(9, 40, 9, 50)},
       at(cal, 2025, 5, 14, 8),
       at(cal, 2025, 5, 14, 17, 30)},
  };
  for (const HalfRow& r : halfRows) {
    SCOPED_TRACE(r.name);
    DateInterval span = half.span(day, r.events, cal);
    EXPECT_EQ(span.start, r.low);
    // With 09:30 to 17:30, a block ending at 17:20 or 17:40 moves the end to 18:00, one ending at
    // 16:20 leaves 17:30, and in the last row the 08:10 block sets the start to 08:00.
    EXPECT_EQ(span.end(), r.high);
  }
  // End minute 1500 is 60 minutes past the day's 1440, so the span ends at 01:00 the next day.
  EXPECT_EQ(WorkHours(540, 1500).span(day, cal).end(), at(cal, 2025, 5, 15, 1));
  WorkHours reversed;
  reversed.endMinute = 100;  // assigned directly, below the start
  // An end below the start gives an empty span rather than a negative one.
  EXPECT_EQ(reversed.span(day, cal).duration, 0);
  EXPECT_EQ(reversed.span(day, {}, cal).duration, 0);
  // Even an empty span still stretches to cover a block, here out to 20:00.
  EXPECT_EQ(reversed.span(day, rows[1].events, cal).end(), at(cal, 2025, 5, 14, 20));
}

TEST(WorkHours, WallClockTimesOnDaylightSavingDays) {
  struct Case {
    const char* zone;
    int month, day;  // of 2025
    WorkHours hours;
    std::array<int, 3> start, end;  // day of month, hour, minute on the wall clock
  } cases[] = {
      {"Europe/Berlin", 3, 30, WorkHours(540, 1080), {30, 9, 0}, {30, 18, 0}},   // 23-hour day
      {"Europe/Berlin", 10, 26, WorkHours(540, 1080), {26, 9, 0}, {26, 18, 0}},  // 25-hour day
      {"America/New_York", 11, 2, WorkHours(540, 1080), {2, 9, 0}, {2, 18, 0}},
      {"Europe/Berlin", 3, 29, WorkHours(1200, 1620), {29, 20, 0}, {30, 3, 0}},  // into the short night
      {"Europe/Berlin", 3, 30, WorkHours(60, 1440), {30, 1, 0}, {31, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.month) + "/" + std::to_string(c.day));
    Calendar cal(c.zone);
    // The minutes are wall-clock readings, not elapsed time from midnight, so 09:00 to 18:00 lands
    // on those clock times on both the 23-hour and the 25-hour day.
    DateInterval span = c.hours.span(at(cal, 2025, c.month, c.day, 12), cal);
    EXPECT_EQ(span.start, at(cal, 2025, c.month, c.start[0], c.start[1], c.start[2]));
    EXPECT_EQ(span.end(), at(cal, 2025, c.month, c.end[0], c.end[1], c.end[2]));
  }
  // A start the clock skips moves to the first instant after the gap: 02:30 is 03:00 CEST.
  Calendar berlin("Europe/Berlin");
  // Minute 150 is 02:30, a clock time that does not exist on this day, so the start moves past the
  // gap.
  EXPECT_EQ(WorkHours(150, 1080).span(at(berlin, 2025, 3, 30, 12), berlin).start, Date(1743296400));
}

}  // namespace
}  // namespace orvane
