// Event times in a calendar folder, by the table every calendar source shares.
#include <gtest/gtest.h>

#include "Platform/calendar/EventStore.h"
#include "Platform/calendar/EventTimes.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/EventTimeCases.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane::platform {
namespace {

TEST(EventTimes, AFolderReadsTheSharedTable) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "calendars" / "times");
  writeFileAtomically(dir / "calendars" / "times" / "times.ics", test::eventTimeCalendar());
  writeFileAtomically(dir / "access", "granted\n");
  EventStore store(dir / "calendars", dir / "access", "Europe/Berlin");
  store.setClock([] { return test::utc(2025, 6, 2, 8); });

  std::vector<test::EventTimeCase> cases = test::eventTimeCases();
  auto find = [&](const test::EventTimeCase& c) -> std::optional<CalendarSource::Event> {
    for (const CalendarSource::Event& e : store.events(DateInterval(Date(c.from), Date(c.to))))
      if (e.title == c.name) return e;
    return std::nullopt;
  };
  ASSERT_TRUE(test::spinUntil([&] { return find(cases[0]).has_value(); }, 10000));
  for (const test::EventTimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CalendarSource::Event> e = find(c);
    ASSERT_EQ(e.has_value(), c.shown);
    if (!e) continue;
    EXPECT_EQ(e->start.seconds, c.start);
    EXPECT_EQ(e->end.seconds, c.end);
  }
}

// A TZID is looked up by its Olson name or libical's own form of it; one the system does not
// know reads as floating, and an unknown user's zone is UTC.
TEST(EventTimes, ZonesAreFoundByEitherNameOrNotAtAll) {
  struct Row {
    const char* tzid;
    const char* location;  // null: not found
  } rows[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {"/freeassociation.sourceforge.net/Europe/Berlin", "Europe/Berlin"},
      {"/freeassociation.sourceforge.net/Tzfile/America/New_York", "America/New_York"},
      {"Mars/Olympus", nullptr},
      {"W. Europe Standard Time", nullptr},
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
