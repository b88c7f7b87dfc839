// Event times in the desktop's calendars, by the table every calendar source shares.
#include <gtest/gtest.h>

#include "EdsPeer.h"
#include "EdsTestSupport.h"
#include "Platform/calendar/EdsStore.h"
#include "TestSupport/EventTimeCases.h"
#include "TestSupport/Spin.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

TEST(EdsEventTimes, TheDesktopCalendarsReadTheSharedTable) {
  REQUIRE_EDS();
  platform::EdsStore store("Europe/Berlin");
  store.setClock([] { return test::utc(2025, 6, 2, 8); });
  store.start();
  ASSERT_TRUE(test::spinUntil([&] { return store.connected(); }, 20000));
  std::string times = test::EdsPeer::addCalendar("Times", "#e66100");
  test::EdsPeer::import(times, test::eventTimeCalendar());

  std::vector<test::EventTimeCase> cases = test::eventTimeCases();
  auto find = [&](const test::EventTimeCase& c) -> std::optional<platform::CalendarSource::Event> {
    // Series are expanded off this thread: the answer once that is done.
    DateInterval window(Date(c.from), Date(c.to));
    test::spinUntil(
        [&] {
          store.events(window, times);
          return !store.loading();
        },
        10000);
    for (const auto& e : store.events(window, times))
      if (e.title == c.name) return e;
    return std::nullopt;
  };
  ASSERT_TRUE(test::spinUntil([&] { return find(cases[2]).has_value(); }, 20000));
  for (const test::EventTimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = find(c);
    ASSERT_EQ(e.has_value(), c.shown);
    if (!e) continue;
    EXPECT_EQ(e->start.seconds, c.start);
    EXPECT_EQ(e->end.seconds, c.end);
  }
  test::EdsPeer::removeCalendar(times);
}

}  // namespace
}  // namespace orvane
