// Recurrence rules at the edge of what a day can show: each is shown when it is valid and
// bounded, and otherwise skipped with a line in the log.
#include <cmath>
#include <limits>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/calendar/EventStore.h"
#include "Platform/calendar/ICalendarFile.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/LogLines.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane::platform {
namespace {

std::string every(int to) {
  std::string out;
  for (int i = 0; i <= to; ++i) out += (i ? "," : "") + std::to_string(i);
  return out;
}

std::string series(const std::string& rule) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:r@example.org\r\n"
         "DTSTAMP:20240301T000000Z\r\nDTSTART:20240315T100000Z\r\nDURATION:PT1S\r\nRRULE:" +
         rule + "\r\nSUMMARY:Series\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(RecurrenceRule, EveryRuleIsShownOrSkippedWithAReason) {
  icalerror_set_errors_are_fatal(0);
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  const std::string hours = every(23), minutes = every(59);
  struct Row {
    std::string rule;
    std::size_t shown;  // occurrences on 15 March 2025; 0: skipped, and said so
  } rows[] = {
      {"FREQ=YEARLY;BYHOUR=10,11", 2},
      {"FREQ=YEARLY;BYHOUR=10;BYMINUTE=0,30", 2},
      {"FREQ=YEARLY;BYHOUR=" + hours, 24},
      {"FREQ=YEARLY;BYHOUR=" + hours + ";BYMINUTE=" + minutes + ";BYSECOND=" + minutes, 0},
      {"FREQ=YEARLY;BYHOUR=" + hours + ";BYMINUTE=" + minutes, 0},
  };
  double from = test::utc(2025, 3, 15).seconds, to = test::utc(2025, 3, 16).seconds;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    std::string problem;
    auto file = ics::parse(series(row.rule), utc, problem);
    ASSERT_TRUE(file) << problem;
    ASSERT_EQ(file->events.size(), 1u);
    ASSERT_TRUE(file->events[0].recurrence);
    std::string skipped;
    std::size_t n = ics::occurrences(*file->events[0].recurrence, from, to, utc, skipped).size();
    EXPECT_EQ(n, row.shown);
    std::vector<std::string> said = file->problems;
    if (!skipped.empty()) said.push_back(skipped);
    if (row.shown == 0)
      EXPECT_THAT(said, ::testing::Not(::testing::IsEmpty()));
    else
      EXPECT_THAT(said, ::testing::IsEmpty());
  }
}

// A counted rule is walked from its first occurrence: in the zones farthest from UTC, and for
// occurrences that last almost two days, every one that overlaps a day is found, and no other.
TEST(RecurrenceRule, ACountedRuleFindsEveryOccurrenceAtTheWindowsEdges) {
  constexpr double kHour = 3600, kDay = 86400;
  struct Row {
    const char* zone;
    double offset;  // hours from UTC, no daylight saving
  } rows[] = {{"Pacific/Kiritimati", 14}, {"Etc/GMT+12", -12}, {"UTC", 0}};
  for (const Row& row : rows) {
    for (const char* length : {"PT1H", "PT47H"}) {
      SCOPED_TRACE(std::string(row.zone) + " " + length);
      std::string text =
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:c@example.org\r\n"
          "DTSTAMP:20240301T000000Z\r\nDTSTART;TZID=" +
          std::string(row.zone) + ":20240301T230000\r\nDURATION:" + length +
          "\r\nRRULE:FREQ=DAILY;COUNT=60\r\nSUMMARY:Counted\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      std::string problem;
      auto file = ics::parse(text, icaltimezone_get_utc_timezone(), problem);
      ASSERT_TRUE(file) << problem;
      ASSERT_TRUE(file->events.at(0).recurrence);
      double first = test::utc(2024, 3, 1).seconds + 23 * kHour - row.offset * kHour;
      double duration = std::string(length) == "PT1H" ? kHour : 47 * kHour;
      for (int day : {0, 1, 2, 30, 59, 60, 61}) {
        double from = test::utc(2024, 3, 1).seconds + day * kDay, to = from + kDay;
        std::vector<double> expected, found;
        for (int k = 0; k < 60; ++k)
          if (double s = first + k * kDay; s < to && s + duration > from) expected.push_back(s);
        std::string skipped;
        for (const ics::Occurrence& o : ics::occurrences(*file->events[0].recurrence, from, to,
                                                        icaltimezone_get_utc_timezone(), skipped))
          found.push_back(o.start);
        EXPECT_EQ(found, expected) << "day " << day;
        EXPECT_EQ(skipped, "");
      }
    }
  }
}

// A counted rule whose every period surely holds an occurrence ends where its count of periods
// ends: no day past that needs it expanded. Its last occurrence, found by expanding it without
// that end, lies before it for starts the rule does not name itself, in a zone far from UTC and
// for an event of nearly two days; rules whose periods may hold none keep no end.
TEST(RecurrenceRule, ACountedRuleEndsAfterItsLastOccurrence) {
  constexpr double kDay = 86400;
  struct Row {
    std::string rule;
    bool ends;
  } rows[] = {
      {"FREQ=DAILY;COUNT=5", true},
      {"FREQ=DAILY;INTERVAL=3;COUNT=4;BYHOUR=1,23", true},
      {"FREQ=WEEKLY;COUNT=3;BYDAY=MO", true},  // from a Friday
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=5;BYDAY=TH,SU;WKST=SU", true},
      {"FREQ=MONTHLY;COUNT=3;BYDAY=4FR", true},
      {"FREQ=MONTHLY;COUNT=3;BYDAY=-4SU", true},
      {"FREQ=MONTHLY;INTERVAL=2;COUNT=4;BYMONTHDAY=-28,3", true},
      {"FREQ=MONTHLY;COUNT=6", false},  // from the 29th, which some months lack
      {"FREQ=YEARLY;COUNT=3", true},
      {"FREQ=MONTHLY;COUNT=3;BYDAY=5FR", false},
      {"FREQ=MONTHLY;COUNT=3;BYMONTHDAY=31", false},
      {"FREQ=DAILY;COUNT=3;BYDAY=SA", false},
      {"FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=29", false},
      {"FREQ=WEEKLY;COUNT=3;BYSETPOS=-1;BYDAY=MO,TU", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:e@example.org\r\n"
        "DTSTAMP:20240301T000000Z\r\nDTSTART;TZID=Pacific/Kiritimati:20240329T230000\r\nDURATION:PT47H\r\n"
        "RRULE:" +
        row.rule + "\r\nSUMMARY:Counted\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string problem;
    icaltimezone* utc = icaltimezone_get_utc_timezone();
    auto file = ics::parse(text, utc, problem);
    ASSERT_TRUE(file) << problem;
    ics::Recurrence& r = *file->events.at(0).recurrence;
    EXPECT_EQ(std::isfinite(r.lastEnd), row.ends);
    ics::Recurrence endless;
    static_cast<ics::Rules&>(endless) = r;
    endless.lastEnd = std::numeric_limits<double>::infinity();
    std::string skipped;
    const auto& all = ics::occurrences(endless, r.firstStart - kDay, r.firstStart + 20 * 366 * kDay, utc, skipped);
    ASSERT_FALSE(all.empty());
    EXPECT_LE(all.back().end, r.lastEnd);
  }
}

// The plain rules stepped without libical give libical's own occurrences: on days all over the
// series (far after its start too, where the expansion jumps close to the day), at its count and
// UNTIL, in weeks begun on other days, from starts the rule does not name.
TEST(RecurrenceRule, PlainRulesGiveLibicalsOccurrences) {
  constexpr double kDay = 86400;
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  struct Row {
    const char* dtstart;  // as written after DTSTART
    const char* rule;
  } rows[] = {
      {":20250115T090000Z", "FREQ=DAILY"},
      {":20250115T090000Z", "FREQ=DAILY;INTERVAL=3;COUNT=40"},
      {":20250115T090000Z", "FREQ=DAILY;UNTIL=20250301T090000Z"},
      {":20250115T090000Z", "FREQ=DAILY;INTERVAL=2;UNTIL=20250301T085959Z"},
      {":20250115T090000", "FREQ=WEEKLY"},  // floating
      {":20250115T090000Z", "FREQ=WEEKLY;BYDAY=MO,WE,FR"},
      {":20250115T090000Z", "FREQ=WEEKLY;BYDAY=FR,WE;COUNT=9"},
      {":20250115T090000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,WE,SU;WKST=SU"},
      {":20250115T090000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,WE,SU;WKST=MO"},
      {":20250118T090000Z", "FREQ=WEEKLY;INTERVAL=3;BYDAY=SA,SU,MO;WKST=SA;COUNT=20"},
      {":20250119T090000Z", "FREQ=WEEKLY;INTERVAL=3;BYDAY=SA,SU,MO;WKST=SU;UNTIL=20250701T000000Z"},
      {";VALUE=DATE:20250114", "FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20250501"},
      {":20250115T090000Z", "FREQ=MONTHLY"},
      {":20250128T090000Z", "FREQ=MONTHLY;INTERVAL=5;BYMONTHDAY=28"},
      {":20250110T090000Z", "FREQ=MONTHLY;BYDAY=2FR"},
      {":20250131T090000Z", "FREQ=MONTHLY;BYDAY=-1FR;COUNT=14"},
      {":20250106T090000Z", "FREQ=MONTHLY;INTERVAL=2;BYDAY=-4MO"},
      {";VALUE=DATE:20250123", "FREQ=MONTHLY;BYDAY=4TH;UNTIL=20261231"},
      {":20250115T090000Z", "FREQ=YEARLY"},
      {":20250115T090000Z", "FREQ=YEARLY;INTERVAL=2;COUNT=3"},
      // Starts the rule does not name: not counted.
      {":20250117T090000Z", "FREQ=WEEKLY;BYDAY=MO;COUNT=5"},
      {":20250115T090000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TU;COUNT=7"},
      {":20250115T090000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TH;WKST=SU;COUNT=7"},
      {":20250115T090000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TH;WKST=MO"},
      {":20250115T090000Z", "FREQ=WEEKLY;INTERVAL=3;BYDAY=TU,SA;WKST=TH"},
      {":20250115T090000Z", "FREQ=MONTHLY;BYDAY=2FR;COUNT=6"},
      {":20250115T090000Z", "FREQ=MONTHLY;INTERVAL=3;BYDAY=-2TU"},
      {":20250115T090000Z", "FREQ=MONTHLY;BYMONTHDAY=3;COUNT=6"},
      {":20250130T090000Z", "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=14;UNTIL=20260101T000000Z"},
      {";VALUE=DATE:20250131", "FREQ=MONTHLY;BYDAY=1MO"},
      // Not stepped by arithmetic, shown as ever.
      {":20250131T090000Z", "FREQ=MONTHLY;COUNT=6"},
      {":20250115T090000Z", "FREQ=MONTHLY;BYDAY=5FR"},
      {":20250115T090000Z", "FREQ=MONTHLY;BYMONTHDAY=-1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.dtstart) + " " + row.rule);
    std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:p@example.org\r\n"
        "DTSTAMP:20240301T000000Z\r\nDTSTART" +
        std::string(row.dtstart) + "\r\nDURATION:PT1H\r\nRRULE:" + row.rule +
        "\r\nSUMMARY:Plain\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string problem;
    auto file = ics::parse(text, utc, problem);
    ASSERT_TRUE(file) << problem;
    ics::Recurrence& r = *file->events.at(0).recurrence;
    // Every occurrence libical gives, walked from the start; the start itself always shows.
    std::string value = std::string(row.dtstart).substr(std::string(row.dtstart).find(':') + 1);
    icaltimetype start = icaltime_from_string(value.c_str());
    std::set<double> all{double(icaltime_as_timet(start))};
    icalrecur_iterator* it = icalrecur_iterator_new(icalrecurrencetype_from_string(row.rule), start);
    ASSERT_TRUE(it);
    for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && t.year < 2031;
         t = icalrecur_iterator_next(it))
      all.insert(double(icaltime_as_timet(t)));
    icalrecur_iterator_free(it);
    double first = *all.begin();
    for (int day = -1; day < 5 * 366; day += day < 60 ? 1 : 13) {
      for (double length : {kDay, 9 * kDay}) {
        double from = first + day * kDay - 9 * 3600, to = from + length;
        std::vector<double> expected, found;
        for (double s : all)
          if (s < to && s + 3600 > from) expected.push_back(s);
        std::string skipped;
        for (const ics::Occurrence& o : ics::occurrences(r, from, to, utc, skipped)) found.push_back(o.start);
        ASSERT_EQ(found, expected) << "day " << day << " length " << length / kDay;
      }
    }
  }
}

// The same through a calendar folder: a rule no day can show leaves a line in the log whichever
// day is looked at, and its first occurrence shows.
TEST(RecurrenceRule, AFolderLogsTheRulesItSkips) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "calendars" / "work");
  const std::string hours = every(23), minutes = every(59);
  test::writeFile(dir / "calendars" / "work" / "dense.ics",
                  series("FREQ=YEARLY;BYHOUR=" + hours + ";BYMINUTE=" + minutes + ";BYSECOND=" + minutes));
  test::writeFile(dir / "access", "granted\n");
  test::clearLog();
  EventStore store([] { return test::utc(2025, 6, 2, 8); }, dir / "calendars", dir / "access", "UTC");
  // A day the rule does not fall on.
  DateInterval june(test::utc(2025, 6, 1), test::utc(2025, 6, 2));
  EXPECT_TRUE(test::spinUntil(
      [&] {
        store.events(june);
        for (const std::string& line : test::loggedLines())
          if (line.find("work/dense.ics") != std::string::npos) return true;
        return false;
      },
      5000))
      << ::testing::PrintToString(test::loggedLines());
  EXPECT_EQ(store.events(DateInterval(test::utc(2024, 3, 15), test::utc(2024, 3, 16))).size(), 1u);
}

}  // namespace
}  // namespace orvane::platform
