/*
 * Tests ClockStyle's raw-value round trip and its default per locale. It also tests the Format
 * functions that turn a minute of the day or a Date into clock text, durations, time ranges, axis
 * hour labels and day headings. Every function that takes a Date reads the wall clock through the
 * Calendar passed in, so the zone and daylight-saving shifts change the text.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "OrvaneCore/time/ClockStyle.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using test::at;
constexpr ClockStyle twelve = ClockStyle::twelve;
constexpr ClockStyle twentyFour = ClockStyle::twentyFour;

// fromRawValue matches the exact case names only; "24" is refused.
TEST(ClockStyle, RawValuesAndLocalePreference) {
  EXPECT_EQ(ClockStyle::fromRawValue("twelve"), twelve);
  EXPECT_EQ(ClockStyle::fromRawValue("twentyFour"), twentyFour);
  EXPECT_EQ(ClockStyle::fromRawValue("24"), std::nullopt);
  EXPECT_EQ(ClockStyle(twentyFour).rawValue(), "twentyFour");
  struct Row {
    const char* locale;
    ClockStyle style;
  } rows[] = {
      {"en_US", twelve}, {"en_GB", twentyFour}, {"de_DE", twentyFour}, {"ja_JP", twentyFour},
      {"ko_KR", twelve}, {"xx_YY", twentyFour},  // unknown: the root pattern, 24-hour
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale);
    EXPECT_EQ(ClockStyle::system(icu::Locale(r.locale)), r.style);
  }
}

// In the twelve-hour style minutes past 1439 wrap, so 1500 is 1500 - 1440 = 60, shown as 1:00 AM.
// In the twenty-four-hour style they keep counting to 25:00, and the suffix stays empty.
TEST(Format, ClockParts) {
  struct Row {
    int minute;
    ClockParts twelveParts;
    ClockParts twentyFourParts;
  } rows[] = {
      {0, {"12:00", "AM"}, {"0:00", {}}},     {545, {"9:05", "AM"}, {"9:05", {}}},
      {720, {"12:00", "PM"}, {"12:00", {}}},  {1439, {"11:59", "PM"}, {"23:59", {}}},
      {1440, {"12:00", "AM"}, {"24:00", {}}}, {1500, {"1:00", "AM"}, {"25:00", {}}},
      {780, {"1:00", "PM"}, {"13:00", {}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.minute);
    EXPECT_EQ(Format::clockParts(r.minute, twelve), r.twelveParts);
    EXPECT_EQ(Format::clockParts(r.minute, twentyFour), r.twentyFourParts);
  }
  // clock joins the parts with a space and drops an empty suffix.
  EXPECT_EQ(Format::clock(600, twelve), "10:00 AM");
  EXPECT_EQ(Format::clock(600, twentyFour), "10:00");
}

TEST(Format, MinuteOfDayAndTimeFollowTheCalendarsZone) {
  Calendar berlin("Europe/Berlin");
  Calendar utc("UTC");
  // 9 * 60 + 5 = 545.
  EXPECT_EQ(Format::minuteOfDay(at(utc, 2025, 5, 14, 9, 5, 59.9), utc), 545);  // seconds dropped
  Date t = at(utc, 2025, 5, 14, 12, 30);
  EXPECT_EQ(Format::time(t, twentyFour, utc), "12:30");
  // In May Berlin is two hours ahead of UTC, so 12:30 UTC reads 14:30.
  EXPECT_EQ(Format::time(t, twentyFour, berlin), "14:30");
  EXPECT_EQ(Format::time(t, twelve, berlin), "2:30 PM");
  // The short day: two hours after midnight the wall clock reads 03:00.
  Date springMidnight = at(berlin, 2025, 3, 30, 0);
  // The clock skips from 02:00 to 03:00, so 7200 seconds after midnight is minute 3 * 60 = 180,
  // not 120.
  EXPECT_EQ(Format::minuteOfDay(springMidnight + 7200, berlin), 180);
  EXPECT_EQ(Format::clockParts(springMidnight + 7200, twelve, berlin), (ClockParts{"3:00", "AM"}));
}

TEST(Format, Duration) {
  struct Row {
    int minutes;
    const char* text;
  } rows[] = {{0, "0m"},   {45, "45m"},     {59, "59m"},   {60, "1h"},   {90, "1h 30m"},
              {120, "2h"}, {605, "10h 5m"}, {-30, "-30m"}, {-60, "-1h"}, {-90, "-1h -30m"}};
  // Hours and minutes are written separately, with zero minutes left out. A negative value signs
  // each part, so -90 is "-1h -30m".
  for (const Row& r : rows) EXPECT_EQ(Format::duration(r.minutes), r.text) << r.minutes;
}

TEST(Format, Range) {
  Calendar cal("UTC");
  auto t = [&](int h, int m) { return at(cal, 2025, 5, 14, h, m); };
  struct Row {
    Date a, b;
    const char* twelveText;
    const char* twentyFourText;
  } rows[] = {
      {t(9, 0), t(10, 30), "9:00 \u2013 10:30 AM", "9:00 \u2013 10:30"},
      {t(11, 0), t(13, 0), "11:00 AM \u2013 1:00 PM", "11:00 \u2013 13:00"},
      {t(13, 0), t(14, 15), "1:00 \u2013 2:15 PM", "13:00 \u2013 14:15"},
  };
  // When both ends share AM or PM the suffix is written once at the end, otherwise on each end.
  // The ends are joined by a spaced en dash.
  for (const Row& r : rows) {
    EXPECT_EQ(Format::range(r.a, r.b, twelve, cal), r.twelveText);
    EXPECT_EQ(Format::range(r.a, r.b, twentyFour, cal), r.twentyFourText);
  }
}

// A mark rounds to the nearest hour, half up, so 9:30 reads 10. In the twelve-hour style only the
// span's first and last marks, noon and midnight carry a suffix. Midnight reads 24 in the
// twenty-four-hour style.
TEST(Format, HourLabel) {
  Calendar cal("UTC");
  auto t = [&](int h, int m = 0) { return at(cal, 2025, 5, 14, h, m); };
  DateInterval span(t(9), t(18));
  struct Row {
    Date mark;
    DateInterval span;
    const char* twelveText;
    const char* twentyFourText;
  } rows[] = {
      {t(9), span, "9 AM", "9"},
      {t(10), span, "10", "10"},
      {t(12), span, "12 PM", "12"},
      {t(13), span, "1", "13"},
      {t(18), span, "6 PM", "18"},
      {t(9, 30), span, "10", "10"},  // half up
      {t(24), DateInterval(t(18), t(24)), "12 AM", "24"},
      {t(24), DateInterval(t(9), t(26)), "12 AM", "24"},  // midnight inside the span keeps its suffix
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.twentyFourText);
    EXPECT_EQ(Format::hourLabel(r.mark, r.span, twelve, cal), r.twelveText);
    EXPECT_EQ(Format::hourLabel(r.mark, r.span, twentyFour, cal), r.twentyFourText);
  }
}

TEST(Format, HourLabelReadsTheWallClockOnDaylightSavingDays) {
  Calendar cal("Europe/Berlin");
  struct Row {
    int month, day, hour;
    const char* text;
  } rows[] = {
      {3, 30, 10, "10"},  // 9 hours after midnight on the short day
      {3, 30, 1, "1"},
      {10, 26, 10, "10"},  // 11 hours after midnight on the long day
      {10, 27, 0, "24"},   // the long day's end
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // dayStart is midnight on the changeover day, 30 March or 26 October. The label shows the
    // local hour, not the time elapsed since dayStart.
    Date dayStart = at(cal, 2025, r.month, 3 == r.month ? 30 : 26, 0);
    // Adding one calendar day makes the span 23 or 25 hours long, so the row at 00:00 on 27
    // October falls on the end of the long day.
    DateInterval span(dayStart, cal.dateByAdding(Calendar::Component::day, 1, dayStart));
    EXPECT_EQ(Format::hourLabel(at(cal, 2025, r.month, r.day, r.hour), span, ClockStyle::twentyFour, cal),
              r.text);
  }
}

// The weekday, day number and month keep this order in every locale shown, with the abbreviations
// in the locale's language. At 23:30 UTC in December, Berlin is one hour ahead and already on the
// next day.
TEST(Format, DayHeadingUsesTheGivenZoneAndLocale) {
  Calendar utc("UTC");
  Calendar berlin("Europe/Berlin");
  Date lateMonday = at(utc, 2020, 12, 14, 23, 30);  // already Tuesday in Berlin
  struct Row {
    const char* locale;
    const char* inUTC;
    const char* inBerlin;
  } rows[] = {
      {"en_US", "Mon 14 Dec", "Tue 15 Dec"},
      {"en_GB", "Mon 14 Dec", "Tue 15 Dec"},
      {"de_DE", "Mo. 14 Dez.", "Di. 15 Dez."},
      {"ja_JP", "\u6708 14 12\u6708", "\u706b 15 12\u6708"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale);
    EXPECT_EQ(Format::day(lateMonday, utc, icu::Locale(r.locale)), r.inUTC);
    EXPECT_EQ(Format::day(lateMonday, berlin, icu::Locale(r.locale)), r.inBerlin);
  }
  // A locale whose own calendar is not Gregorian still gets the Gregorian day.
  EXPECT_EQ(Format::day(lateMonday, utc, icu::Locale("ja_JP@calendar=japanese")), "\u6708 14 12\u6708");
}

}  // namespace
}  // namespace orvane
