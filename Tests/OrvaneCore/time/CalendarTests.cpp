#include <gtest/gtest.h>
#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/tztrans.h>

#include <cmath>
#include <memory>

#include "OrvaneCore/time/Calendar.h"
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

// The fields read from the zone's offset match the ICU calendar's own reading of the instant:
// odd offsets, daylight-saving edges to the millisecond, old local mean times with seconds,
// fractions below zero, the Gregorian reform and the far years.
TEST(Calendar, ComponentsMatchTheIcuCalendar) {
  const char* zones[] = {"UTC", "Pacific/Chatham", "Europe/Berlin", "America/St_Johns", "Asia/Kathmandu",
                         "Australia/Lord_Howe", "America/Havana", "Europe/Amsterdam", "Africa/Casablanca",
                         "Pacific/Kiritimati"};
  std::vector<double> instants = {
      0, -0.25, -1e-3, 59.999, -2208988800.5, 253402300799.999, 253402300800.0, 4102444800.0};
  // Both sides of the Gregorian reform, in every zone's local days.
  for (double day = -3; day <= 3; ++day) instants.push_back(-12219292800.0 + day * 86400 + 0.5);
  // Every 2 days 21 h 26 min 39.25 s from 1969 to 2031 reaches every hour of the day and every
  // day of the month; each offset change itself is checked on both sides below.
  for (double t = -3e7; t < 1.95e9; t += 250'000 - 1 + 0.25) instants.push_back(t);
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    Calendar cal(zone);
    std::unique_ptr<icu::Calendar> icu(cal.icuCalendar().clone());
    std::vector<double> here = instants;
    // Both sides of every offset change from 1900 to 2040.
    auto basic = dynamic_cast<const icu::BasicTimeZone*>(&cal.timeZone());
    ASSERT_NE(basic, nullptr);
    icu::TimeZoneTransition change;
    for (double ms = -2208988800e3; ms < 2208988800e3 && basic->getNextTransition(ms, false, change);) {
      ms = change.getTime();
      for (double d : {-1000.0, -1.0, 0.0, 1.0, 1000.0, 3600e3}) here.push_back((ms + d) / 1000);
    }
    UErrorCode status = U_ZERO_ERROR;
    for (double t : here) {
      icu->setTime(t * 1000, status);
      Calendar::Parts p = cal.components(Date(t));
      ASSERT_TRUE(p.year == icu->get(UCAL_EXTENDED_YEAR, status) &&
                  p.month == icu->get(UCAL_MONTH, status) + 1 && p.day == icu->get(UCAL_DATE, status) &&
                  p.hour == icu->get(UCAL_HOUR_OF_DAY, status) && p.minute == icu->get(UCAL_MINUTE, status) &&
                  p.second == icu->get(UCAL_SECOND, status))
          << std::fixed << t << ": " << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":"
          << p.minute << ":" << p.second;
      ASSERT_TRUE(U_SUCCESS(status));
    }
  }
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
