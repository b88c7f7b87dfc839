// Event times in a calendar folder, by the table every calendar source shares.
#include <gtest/gtest.h>

#include <algorithm>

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
