// Event times in the desktop's calendars, by the table every calendar source shares.
#include <gtest/gtest.h>

#include <algorithm>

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
  // The store takes its current time from this lambda, fixed at 08:00 UTC on 2 June 2025, and is
  // given Europe/Berlin as its zone.
  platform::EdsStore store([] { return test::utc(2025, 6, 2, 8); }, "Europe/Berlin");
  store.start();
  ASSERT_TRUE(test::spinUntil([&] { return store.connected(); }, 20000));
  std::string times = test::EdsPeer::addCalendar("Times", "#e66100");
  test::EdsPeer::import(times, test::eventTimeCalendar());

  std::vector<test::EventTimeCase> cases = test::eventTimeCases();
  auto shown = [&](const test::EventTimeCase& c) {
    // Series are expanded off this thread: the answer once that is done.
    DateInterval window(Date(c.from), Date(c.to));
    // The timeout's result is ignored, so a store still loading after 10 s yields whatever events
    // it already holds.
    test::spinUntil(
        [&] {
          // Each spin asks for the window again and ends once the store no longer reports loading.
          store.events(window, times);
          return !store.loading();
        },
        10000);
    std::vector<test::Span> out;
    for (const auto& e : store.events(window, times))
      if (e.title == c.name) out.push_back({e.start.seconds, e.end.seconds});
    // Sorting by start makes the comparison with the expected spans independent of the store's
    // order.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.start < b.start; });
    return out;
  };
  // The import has reached the store once the third case shows anything, so that case is expected
  // to have at least one event.
  ASSERT_TRUE(test::spinUntil([&] { return !shown(cases[2]).empty(); }, 20000));
  // A case's desktopShown, when set, replaces its shown spans for this source.
  for (const test::EventTimeCase& c : cases) EXPECT_EQ(shown(c), c.desktopShown.value_or(c.shown)) << c.name;
  test::EdsPeer::removeCalendar(times);
}

}  // namespace
}  // namespace orvane
