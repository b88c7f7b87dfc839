// Event times in a calendar folder, by the table every calendar source shares.
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/calendar/EventStore.h"
#include "Platform/calendar/EventTimes.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/EventTimeCases.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane::platform {
namespace {

TEST(EventTimes, AFolderReadsTheSharedTable) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "calendars" / "times");
  test::writeFile(dir / "calendars" / "times" / "times.ics", test::eventTimeCalendar());
  test::writeFile(dir / "access", "granted\n");
  EventStore store([] { return test::utc(2025, 6, 2, 8); }, dir / "calendars", dir / "access",
                   "Europe/Berlin");

  std::vector<test::EventTimeCase> cases = test::eventTimeCases();
  auto shown = [&](const test::EventTimeCase& c) {
    // Series are expanded by the workers: the answer once that is done.
    DateInterval window(Date(c.from), Date(c.to));
    test::spinUntil(
        [&] {
          store.events(window);
          return !store.loading();
        },
        10000);
    std::vector<test::Span> out;
    for (const CalendarSource::Event& e : store.events(window))
      if (e.title == c.name) out.push_back({e.start.seconds, e.end.seconds});
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.start < b.start; });
    return out;
  };
  ASSERT_TRUE(test::spinUntil([&] { return !shown(cases[0]).empty(); }, 10000));
  for (const test::EventTimeCase& c : cases) EXPECT_EQ(shown(c), c.shown) << c.name;
}

// An override for this and future occurrences gives the later ones its title and status too.
// One that moves them by more than a year is no calendar program's: it replaces its own
// occurrence only, and the later ones stay as the override before it left them.
TEST(EventTimes, AnOverrideForThisAndFutureRenamesTheLaterOccurrences) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "calendars" / "ranges");
  auto event = [](const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:range@example.org\r\nDTSTAMP:20260101T000000Z\r\n" + lines + "END:VEVENT\r\n";
  };
  test::writeFile(
      dir / "calendars" / "ranges" / "range.ics",
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" +
          event("SUMMARY:Stand-up\r\nDTSTART:20260601T090000Z\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n") +
          event("SUMMARY:Stand-up (new room)\r\nSTATUS:CANCELLED\r\n"
                "RECURRENCE-ID;RANGE=THISANDFUTURE:20260603T090000Z\r\nDTSTART:20260603T093000Z\r\n"
                "DURATION:PT15M\r\n") +
          event("SUMMARY:Far away\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20260605T090000Z\r\n"
                "DTSTART:21260605T090000Z\r\nDURATION:PT15M\r\n") +
          "END:VCALENDAR\r\n");
  test::writeFile(dir / "access", "granted\n");
  EventStore store([] { return test::utc(2026, 6, 1, 8); }, dir / "calendars", dir / "access", "UTC");
  DateInterval window(Date(test::utcSeconds(2026, 6, 2)), Date(test::utcSeconds(2026, 6, 7)));
  std::vector<std::string> seen;
  ASSERT_TRUE(test::spinUntil(
      [&] {
        seen.clear();
        for (const CalendarSource::Event& e : store.events(window))
          seen.push_back(test::utcStamp(e.start) + " " + e.title + (e.cancelled ? " (cancelled)" : ""));
        return !store.loading() && !seen.empty();
      },
      10000));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "20260602T090000Z Stand-up",
                      "20260603T093000Z Stand-up (new room) (cancelled)",
                      "20260604T093000Z Stand-up (new room) (cancelled)",
                      "20260606T093000Z Stand-up (new room) (cancelled)",
                  }));
}

// A TZID is looked up by its IANA name, libical's own form of it, a Windows name or a vendor's
// prefix before an IANA name; one the system does not know reads as floating, and an unknown
// user's zone is UTC.
TEST(EventTimes, ZonesAreFoundByEitherNameOrNotAtAll) {
  struct Row {
    const char* tzid;
    const char* location;  // null: not found
  } rows[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {"/freeassociation.sourceforge.net/Europe/Berlin", "Europe/Berlin"},
      {"/freeassociation.sourceforge.net/Tzfile/America/New_York", "America/New_York"},
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"Nepal Standard Time", "Asia/Katmandu"},
      {"/mozilla.org/20050126_1/Europe/Berlin", "Europe/Berlin"},
      {"/softwarestudio.org/Olson_20011030_5/America/Argentina/Buenos_Aires",
       "America/Argentina/Buenos_Aires"},
      {"Mars/Olympus", nullptr},
      {"/vendor/", nullptr},
      {"Standard Time", nullptr},
      {"", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tzid);
    icaltimezone* z = EventTimes::systemZone(r.tzid);
    ASSERT_EQ(z != nullptr, r.location != nullptr);
    if (z) {
      EXPECT_STREQ(icaltimezone_get_location(z), r.location);
    }
  }
  EXPECT_EQ(EventTimes::systemZone("UTC"), icaltimezone_get_utc_timezone());
  EXPECT_EQ(EventTimes::systemZone(nullptr), nullptr);
  EXPECT_STREQ(icaltimezone_get_location(EventTimes::userZone("Pacific/Chatham")), "Pacific/Chatham");
  for (const char* unknown : {"", "Mars/Olympus"})
    EXPECT_EQ(EventTimes::userZone(unknown), icaltimezone_get_utc_timezone()) << unknown;
}

}  // namespace
}  // namespace orvane::platform
