// Calendar files written to hurt: zones that would take libical hours to expand, several
// calendars in one file, NUL and control characters, failed edits, writers killed mid-write.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "Platform/calendar/EventStore.h"
#include "Platform/calendar/FolderFiles.h"
#include "Platform/calendar/ICalendarFile.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"
#include "TestSupport/Written.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;
using test::written;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kMarch15At10Utc = 1710496800;  // 2024-03-15 10:00 UTC

icaltimezone* berlin() {
  icalerror_set_errors_are_fatal(0);
  return icaltimezone_get_builtin_timezone("Europe/Berlin");
}

// One event at 10:00 wall-clock time in `tzid`, with the file's own VTIMEZONE for it.
std::string zonedFile(const std::string& tzid, const std::string& rule) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
         "BEGIN:VTIMEZONE\r\nTZID:" +
         tzid +
         "\r\n"
         "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\n"
         "RRULE:" +
         rule +
         "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
         "BEGIN:VEVENT\r\nUID:z@example.org\r\nDTSTAMP:20240301T000000Z\r\n"
         "DTSTART;TZID=" +
         tzid + ":20240315T100000\r\nDTEND;TZID=" + tzid +
         ":20240315T110000\r\n"
         "RRULE:FREQ=DAILY\r\nSUMMARY:Zoned\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string event(const std::string& uid, const std::string& summary, const std::string& start) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240301T000000Z\r\nDTSTART:" + start +
         "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
}

std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

TEST(HostileCalendarFile, ADenseZoneRuleFallsBackToTheSystemZoneOrSkipsTheFile) {
  // Each of these rules has libical expand the zone for minutes to hours.
  for (const char* rule : {"FREQ=MINUTELY", "FREQ=SECONDLY", "FREQ=HOURLY", "FREQ=DAILY;INTERVAL=1",
                           "FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU"}) {
    SCOPED_TRACE(rule);
    std::string problem;
    auto file = ics::parse(zonedFile("Europe/Berlin", rule), berlin(), problem);
    ASSERT_TRUE(file) << problem;
    ASSERT_EQ(file->events.size(), 1u);
    EXPECT_EQ(file->events[0].start, kMarch15At10Utc - 3600);  // 10:00 in Berlin, not at +05:00
    EXPECT_THAT(file->problems, Contains(HasSubstr("time zone")));
    // An occurrence in the summer is read in the same zone.
    auto& recurrence = *file->events[0].recurrence;
    std::string expansionProblem;
    double july = kMarch15At10Utc + 120 * 86400.0;
    auto later = ics::occurrences(recurrence, july - 43200, july + 43200, berlin(), expansionProblem);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].start, july - 7200);

    // Moving it writes the file back with its zone, read the same way.
    std::string moved = ics::retime(zonedFile("Europe/Berlin", rule), {"z@example.org", 0, ""},
                                    kMarch15At10Utc, kMarch15At10Utc + 1800, kMarch15At10Utc, berlin())
                            .value();
    EXPECT_THAT(moved, HasSubstr("BEGIN:VTIMEZONE"));
    EXPECT_THAT(moved, HasSubstr("DTSTART;TZID=Europe/Berlin:20240315T110000"));

    // A zone the system does not know cannot be replaced: the file is skipped, not read wrong.
    problem.clear();
    EXPECT_FALSE(ics::parse(zonedFile("Hostile/Zone", rule), berlin(), problem));
    EXPECT_THAT(problem, HasSubstr("time zone"));
    auto refused = ics::retime(zonedFile("Hostile/Zone", rule), {"z@example.org", 0, ""}, kMarch15At10Utc,
                               kMarch15At10Utc + 1800, kMarch15At10Utc, berlin());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().message, "The calendar file can't be read.");
  }
  // An ordinary zone of the file's own is still used.
  std::string problem;
  auto own = ics::parse(zonedFile("Hostile/Zone", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"), berlin(), problem);
  ASSERT_TRUE(own) << problem;
  EXPECT_EQ(own->events[0].start, kMarch15At10Utc - 5 * 3600);
  EXPECT_TRUE(own->problems.empty());
}

TEST(HostileCalendarFile, ManyZonesTogetherAreBoundedToo) {
  // Sparse rules each, but from year 1 and many: together far more than a file may cost.
  std::string zones, events;
  for (int i = 0; i < 40; ++i) {
    std::string id = "Hostile/Zone" + std::to_string(i);
    zones += "BEGIN:VTIMEZONE\r\nTZID:" + id +
             "\r\nBEGIN:STANDARD\r\nDTSTART:00010101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
             "RRULE:FREQ=YEARLY\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    events += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) + "\r\nDTSTART;TZID=" + id +
              ":99990101T000000\r\nSUMMARY:Far\r\nEND:VEVENT\r\n";
  }
  std::string problem;
  EXPECT_FALSE(ics::parse(calendar(zones + events), berlin(), problem));
  EXPECT_THAT(problem, HasSubstr("time zone"));
}

TEST(HostileCalendarFile, TwoCalendarsInOneFileAreWrittenBackAsCalendars) {
  std::string text = calendar(event("a@example.org", "First", "20240315T100000Z")) +
                     calendar(event("b@example.org", "Second", "20240315T120000Z"));
  std::string moved = ics::retime(text, {"a@example.org", 0, ""}, kMarch15At10Utc + 3600,
                                  kMarch15At10Utc + 7200, kMarch15At10Utc, berlin())
                          .value();
  auto removed = ics::removeOccurrence(text, {"b@example.org", 0, ""}, kMarch15At10Utc, berlin());
  ASSERT_TRUE(removed && *removed);
  for (const std::string& written : {moved, **removed}) {
    EXPECT_THAT(written, Not(HasSubstr("XROOT")));
    EXPECT_EQ(written.rfind("BEGIN:VCALENDAR", 0), 0u);
  }
  std::string problem;
  auto back = ics::parse(moved, berlin(), problem);
  ASSERT_TRUE(back) << problem;
  ASSERT_EQ(back->events.size(), 2u);
  EXPECT_EQ(back->events[0].start, kMarch15At10Utc + 3600);
  EXPECT_EQ(back->events[1].title, "Second");
  auto left = ics::parse(**removed, berlin(), problem);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->events.size(), 1u);
  EXPECT_EQ(left->events[0].title, "First");
}

TEST(HostileCalendarFile, AMoveInATwoCalendarFileKeepsBothEventsOnTheDay) {
  test::TempDir dir;
  fs::create_directories(dir / "calendars" / "work");
  test::writeFile(dir / "calendars" / "work" / "two.ics",
                  calendar(event("a@example.org", "First", "20240315T100000Z")) +
                      calendar(event("b@example.org", "Second", "20240315T120000Z")));
  test::writeFile(dir / "access", "granted\n");
  EventStore store([] { return test::utc(2025, 6, 2, 8); }, dir / "calendars", dir / "access",
                   "Europe/Berlin");
  DateInterval day(Date(kMarch15At10Utc - 36000), Date(kMarch15At10Utc + 36000));
  auto events = store.events(day);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(written(
      store.moveEvent(events[0].id, DateInterval(Date(kMarch15At10Utc - 3600), Date(kMarch15At10Utc)))));
  EventStore fresh([] { return test::utc(2025, 6, 2, 8); }, dir / "calendars", dir / "access",
                   "Europe/Berlin");
  auto after = fresh.events(day);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].title, "First");
  EXPECT_EQ(after[0].start, Date(kMarch15At10Utc - 3600));
  EXPECT_EQ(after[1].title, "Second");
}

TEST(HostileCalendarFile, TitlesLoseControlCharactersAndNulDoesNotHideTheFile) {
  struct Case {
    std::string summary;
    std::string title;
  } cases[] = {
      {std::string("Lunch\0 with Bob", 15), "Lunch with Bob"},
      {"Tab\there", "Tab here"},
      {"Two\\nlines", "Two lines"},
      {"Bell\x07 and \x1b[31mred\x7f", "Bell and [31mred"},
      {"C1\xC2\x9Fnext, NEL\xC2\x85line \xC2\xA0kept", "C1next, NEL line \xC2\xA0kept"},
  };
  for (const Case& c : cases) {
    std::string problem;
    auto file =
        ics::parse(calendar(event("t@example.org", c.summary, "20240315T100000Z")), berlin(), problem);
    ASSERT_TRUE(file) << problem;
    ASSERT_EQ(file->events.size(), 1u);
    EXPECT_EQ(file->events[0].title, c.title);
  }
}

TEST(HostileCalendarFile, AFailedOccurrenceMoveInABareEventLeaksNothing) {
  // A recurring VEVENT as the whole file: an override has nowhere to go.
  std::string text =
      "BEGIN:VEVENT\r\nUID:bare@example.org\r\nDTSTART:20240311T090000Z\r\nDURATION:PT30M\r\n"
      "RRULE:FREQ=DAILY\r\nSUMMARY:Bare\r\nDESCRIPTION:" +
      std::string(1500, 'x') + "\r\nEND:VEVENT\r\n";
  ics::Target target{"bare@example.org", 0, std::to_string(long(kMarch15At10Utc - 3600))};
  auto attempt = [&] {
    auto refused =
        ics::retime(text, target, kMarch15At10Utc, kMarch15At10Utc + 1800, kMarch15At10Utc, berlin());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().message, "The calendar file can't be changed.");
  };
  for (int i = 0; i < 20; ++i) attempt();
  std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) attempt();
  // Each leaked clone held the 1.5 KB description: 3 MB over the loop.
  EXPECT_LT(mallinfo2().uordblks, before + (256u << 10));
}

// A series from Tuesday 2024-03-05 10:00 in "Test/Own", a zone only its file defines.
std::string ownZoneSeries(const std::string& offset, const std::string& rule) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
         "BEGIN:VTIMEZONE\r\nTZID:Test/Own\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
         "TZOFFSETFROM:" +
         offset + "\r\nTZOFFSETTO:" + offset +
         "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
         "BEGIN:VEVENT\r\nUID:own@example.org\r\nDTSTAMP:20240301T000000Z\r\n"
         "DTSTART;TZID=Test/Own:20240305T100000\r\nDURATION:PT30M\r\nRRULE:" +
         rule + "\r\nSUMMARY:Own\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(CalendarFile, SeriesKeepTheirFilesZoneAndWholeRulesOnceTheFileIsRead) {
  constexpr double kMarch1 = 1709251200;  // 2024-03-01 00:00 UTC
  constexpr double kDay = 86400;
  constexpr double kAt5Utc = 5 * 3600;  // 10:00 at +05:00
  struct Case {
    std::string rule;
    std::vector<int> days;  // days after March 1st
  } cases[] = {
      {"FREQ=DAILY;UNTIL=20240307T070000Z", {4, 5, 6}},
      {"FREQ=WEEKLY;INTERVAL=3;COUNT=3", {4, 25, 46}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=2", {4, 28, 60}},  // start, last weekdays
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;WKST=SU;COUNT=4", {4, 16, 18, 30}},
  };
  auto starts = [&](ics::Recurrence& r, double shift) {
    std::string problem;
    std::vector<double> out;
    for (const auto& o : ics::occurrences(r, kMarch1, kMarch1 + 90 * kDay, berlin(), problem))
      out.push_back(o.start - kMarch1 - kAt5Utc + shift);
    EXPECT_EQ(problem, "");
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<double> expected;
    for (int d : c.days) expected.push_back(d * kDay);
    std::string problem;
    // Two files define the zone the same way, a third under the same name differently.
    auto first = ics::parse(ownZoneSeries("+0500", c.rule), berlin(), problem);
    auto second = ics::parse(ownZoneSeries("+0500", c.rule), berlin(), problem);
    auto other = ics::parse(ownZoneSeries("+0300", c.rule), berlin(), problem);
    ASSERT_TRUE(first && second && other) << problem;
    auto& kept = *second->events[0].recurrence;
    EXPECT_EQ(starts(*first->events[0].recurrence, 0), expected);
    EXPECT_EQ(starts(*other->events[0].recurrence, -2 * 3600), expected);
    // The zone outlives the file that defined it first.
    first.reset();
    EXPECT_EQ(starts(kept, 0), expected);
  }
}

// A file of single events away from the day asked for is kept unparsed, on what its DTSTART and
// DTEND lines say. Whatever could put an event elsewhere than those lines say (a series, a moved
// occurrence, a DURATION, a folded or quoted time, an event without a start) has it parsed.
TEST(HostileCalendarFile, OnlyPlainSingleEventsWaitUnparsed) {
  constexpr double kDay = 86400;
  const double march15 = 19797 * kDay;  // 2024-03-15, 00:00 UTC
  auto file = [](const std::string& events, const std::string& zones = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + zones + events + "END:VCALENDAR\r\n";
  };
  auto event = [](const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:u\r\nSUMMARY:S\r\n" + lines + "END:VEVENT\r\n";
  };
  const std::string zone =
      "BEGIN:VTIMEZONE\r\nTZID:Far\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "RRULE:FREQ=YEARLY\r\nTZOFFSETFROM:+9900\r\nTZOFFSETTO:+9900\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::pair<double, double>> days;  // first and last day written, from March 15
  } cases[] = {
      {"a timed event", file(event("DTSTART:20240315T100000Z\r\nDTEND:20240315T110000Z\r\n")), {{0, 0}}},
      {"lower case, a date, no end", file(event("dtstart;value=date:20240320\r\n")), {{5, 5}}},
      {"two events and a zone's own rule",
       file(event("DTSTART;TZID=Far:20240301T100000\r\nDTEND;TZID=Far:20240302T100000\r\n") +
                event("DTSTART:20240410T100000Z\r\n"),
            zone),
       {{-14, 26}}},
      {"an alarm's own times are not the event's",
       file(event("DTSTART:20240315T100000Z\r\nBEGIN:VALARM\r\nDURATION:PT1H\r\nEND:VALARM\r\n")), {{0, 0}}},
      {"a series", file(event("DTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY\r\n")), std::nullopt},
      {"a date added", file(event("DTSTART:20240101T100000Z\r\nrdate:20240315T100000Z\r\n")), std::nullopt},
      {"a moved occurrence",
       file(event("RECURRENCE-ID:20240101T100000Z\r\nDTSTART:20240101T100000Z\r\n")), std::nullopt},
      {"a duration", file(event("DTSTART:20240101T100000Z\r\nDURATION:P100D\r\n")), std::nullopt},
      {"a folded end", file(event("DTSTART:20240101T100000Z\r\nDTEND:2024\r\n 0601T100000Z\r\n")), std::nullopt},
      {"a quoted zone", file(event("DTSTART;TZID=\"a:20240101T1\":20240315T100000\r\n")), std::nullopt},
      {"no start", file(event("DTEND:20240101T100000Z\r\n")), std::nullopt},
      {"not a date", file(event("DTSTART:2024-03-15\r\n")), std::nullopt},
      {"a month that is none", file(event("DTSTART:20241315T100000Z\r\n")), std::nullopt},
      {"no event at all", file(""), std::nullopt},
      {"an event left open", file("BEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n"), std::nullopt},
      {"an event begun with a space after its name",
       file(event("DTSTART:20240101T100000Z\r\n") + "BEGIN:VEVENT \r\nUID:v\r\nDTSTART:20240315T100000Z\r\nEND:VEVENT\r\n"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Window> span = spanOfSingles(c.text);
    ASSERT_EQ(span.has_value(), c.days.has_value());
    if (!span) continue;
    // Widened by more than any zone moves a time (+99:00 here), and no more than a week.
    EXPECT_LE(span->first, march15 + c.days->first * kDay - 99 * 3600);
    EXPECT_GE(span->second, march15 + (c.days->second + 1) * kDay + 99 * 3600);
    EXPECT_GE(span->first, march15 + (c.days->first - 8) * kDay);
    EXPECT_LE(span->second, march15 + (c.days->second + 9) * kDay);
  }
}

TEST(AtomicFile, RemovesTemporariesLeftByAKilledWriterOnly) {
  test::TempDir dir;
  auto leave = [&](const std::string& name, time_t age) {
    std::ofstream(dir / name) << "partial";
    timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
  };
  leave("a.ics.k3j9x0q2mz.tmp", 3600);  // a writer killed an hour ago
  leave("b.json.0000000000.tmp", 600);  // another of ours
  leave("c.ics.abcdefghij.tmp", 0);     // may be being written this moment
  leave("d.ics.lockedwrit.tmp", 3600);  // a live writer holds it
  leave("draft.ics.tmp", 3600);         // not one of ours
  leave("e.ics.ABCDEFGHIJ.tmp", 3600);  // not one of ours either
  int held = ::open((dir / "d.ics.lockedwrit.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  test::writeFile(dir / "new.ics", "text");
  ::close(held);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"c.ics.abcdefghij.tmp", "d.ics.lockedwrit.tmp", "draft.ics.tmp",
                                          "e.ics.ABCDEFGHIJ.tmp", "new.ics"}));
}

}  // namespace
}  // namespace orvane::platform

namespace orvane::platform {
namespace {

// Thousands of overrides for this and future occurrences, in no order, and a TZID of thousands
// of parts: read whole, the latest override before an occurrence wins, and the zone's name is
// found after its prefix.
TEST(HostileCalendarFile, ManyRangesAndALongPrefixedZoneRead) {
  constexpr int kRanges = 4000;
  std::string events =
      "BEGIN:VEVENT\r\nUID:many@example.org\r\nDTSTAMP:20240301T000000Z\r\n"
      "DTSTART:20240101T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY\r\nSUMMARY:Daily\r\n"
      "END:VEVENT\r\n";
  for (int i = kRanges; i > 0; --i) {
    char rid[32], start[32];
    std::time_t day = 1704099600 + std::time_t(i) * 86400;  // 09:00 UTC, i days after 1 January 2024
    std::strftime(rid, sizeof rid, "%Y%m%dT%H%M%SZ", std::gmtime(&day));
    day += 60 * (i % 60);
    std::strftime(start, sizeof start, "%Y%m%dT%H%M%SZ", std::gmtime(&day));
    events +=
        "BEGIN:VEVENT\r\nUID:many@example.org\r\nDTSTAMP:20240301T000000Z\r\nRECURRENCE-ID;RANGE="
        "THISANDFUTURE:" +
        std::string(rid) + "\r\nDTSTART:" + start + "\r\nDURATION:PT1H\r\nSUMMARY:Range " +
        std::to_string(i) + "\r\nEND:VEVENT\r\n";
  }
  std::string prefix;
  for (int i = 0; i < 5000; ++i) prefix += "/vendor";
  events += "BEGIN:VEVENT\r\nUID:prefixed@example.org\r\nDTSTAMP:20240301T000000Z\r\nDTSTART;TZID=" + prefix +
            "/America/New_York:20240315T090000\r\nDURATION:PT1H\r\nSUMMARY:Prefixed\r\nEND:VEVENT\r\n";
  std::string problem;
  auto file = ics::parse(calendar(events), berlin(), problem);
  ASSERT_TRUE(file) << problem;
  ASSERT_TRUE(file->events[0].recurrence);
  ics::Recurrence& daily = *file->events[0].recurrence;
  EXPECT_EQ(daily.ranges.size(), std::size_t(kRanges));
  // The day after the last override's own occurrence follows it: 09:00 plus its 20 minutes.
  double after = 1704099600 + double(kRanges + 1) * 86400;
  const auto& found = ics::occurrences(daily, after - 3600, after + 7200, berlin(), problem);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, after + 60 * (kRanges % 60));
  EXPECT_EQ(daily.ranges[std::size_t(found[0].range)].title, "Range " + std::to_string(kRanges));
  EXPECT_EQ(file->events.back().start, kMarch15At10Utc + 3 * 3600);  // 09:00 in New York
}

}  // namespace
}  // namespace orvane::platform
