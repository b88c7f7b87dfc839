#include <gtest/gtest.h>

#include "Platform/calendar/CalendarSource.h"

namespace orvane::platform {
namespace {

// Equal starts come shorter first, as the day lays them out, and equal times by id, so that
// every read lists them in the same order.
TEST(CalendarSource, EventsComeByStartThenEndThenId) {
  auto event = [](const char* id, double start, double end) {
    CalendarSource::Event e;
    e.id = id;
    e.start = Date(start);
    e.end = Date(end);
    return e;
  };
  std::vector<CalendarSource::Event> events{event("d", 200, 300), event("c", 100, 400), event("b", 100, 200),
                                            event("a", 100, 400), event("e", 50, 500)};
  CalendarSource::sortByStart(events);
  std::vector<std::string> ids;
  for (const CalendarSource::Event& e : events) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "b", "a", "c", "d"}));
}

}  // namespace
}  // namespace orvane::platform
