#include <gtest/gtest.h>

#include "OrvaneCore/Calendar.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using C = Calendar::Component;
using test::at;

TEST(Calendar, StartOfDayAndDayLengthAcrossDaylightSaving) {
  struct Row {
    const char* zone;
    int y, m, d;
    double hours;  // length of that day
    int firstHour;  // local hour of the day's first instant
  } rows[] = {
      {"UTC", 2025, 3, 30, 24, 0},
      {"Europe/Berlin", 2025, 3, 30, 23, 0},   // spring forward
      {"Europe/Berlin", 2025, 10, 26, 25, 0},  // fall back
      {"America/Havana", 2025, 3, 9, 23, 1},   // midnight does not exist
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.zone);
    Calendar cal(r.zone);
    Date noon = at(cal, r.y, r.m, r.d, 12);
    Date start = cal.startOfDay(noon);
    EXPECT_EQ(cal.components(start).hour, r.firstHour);
    EXPECT_EQ(cal.components(start).day, r.d);
    // Adding a day keeps the wall-clock time of the start.
    Date next = cal.dateByAdding(C::day, 1, start);
    EXPECT_EQ(cal.components(next).hour, r.firstHour);
    EXPECT_EQ(cal.components(next).day, r.d + 1);
    DateInterval whole = cal.dateInterval(C::day, noon);
    EXPECT_EQ(whole.start, start);
    EXPECT_DOUBLE_EQ(whole.duration / 3600, r.hours);
  }
}

TEST(Calendar, MinutesAndHoursAddAbsoluteTimeDaysKeepWallClock) {
  Calendar cal("Europe/Berlin");
  Date midnight = at(cal, 2025, 3, 30, 0);
  // 600 minutes after midnight on the short day is 11:00 on the wall clock.
  EXPECT_EQ(cal.components(cal.dateByAdding(C::minute, 600, midnight)).hour, 11);
  EXPECT_EQ(cal.dateByAdding(C::hour, 2, midnight) - midnight, 7200);
  Date nineBefore = at(cal, 2025, 3, 29, 9);
  EXPECT_EQ(cal.components(cal.dateByAdding(C::day, 1, nineBefore)).hour, 9);
}

TEST(Calendar, HourIntervalAndComponents) {
  Calendar cal("Asia/Kolkata");  // half-hour offset
  Date t = at(cal, 2025, 6, 1, 14, 37, 12.5);
  DateInterval hour = cal.dateInterval(C::hour, t);
  EXPECT_EQ(hour.start, at(cal, 2025, 6, 1, 14, 0));
  EXPECT_EQ(hour.duration, 3600);
  auto p = cal.components(t);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 37);
  EXPECT_EQ(p.second, 12);
  // The repeated hour of a fall-back night keeps its own start.
  Calendar berlin("Europe/Berlin");
  Date firstTwo = at(berlin, 2025, 10, 26, 1, 30) + 3600;  // 02:30 CEST
  Date secondTwo = firstTwo + 3600;                         // 02:30 CET
  EXPECT_EQ(berlin.dateInterval(C::hour, firstTwo).start, firstTwo - 1800);
  EXPECT_EQ(berlin.dateInterval(C::hour, secondTwo).start, secondTwo - 1800);
}

TEST(Calendar, SameDayFollowsTheZone) {
  Calendar utc("UTC");
  Calendar tokyo("Asia/Tokyo");
  Date a = at(utc, 2025, 1, 1, 10);
  Date b = at(utc, 2025, 1, 1, 16);
  EXPECT_TRUE(utc.isDateInSameDay(a, b));
  EXPECT_FALSE(tokyo.isDateInSameDay(a, b));
  EXPECT_EQ(Calendar("No/Such_Zone").timeZoneID(), "GMT");
}

}  // namespace
}  // namespace orvane
