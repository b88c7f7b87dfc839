/*
 * Checks how AppDelegate::readWorkHours turns the stored work-start and work-end minutes into
 * WorkHours, with a fresh defaults folder for each row.
 */
#include <gtest/gtest.h>

#include "Orvane/app/App.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

// Each row stores at most the two keys. A string end, a double start or an INT32_MAX start is
// expected to bring back both defaults, 540 and 1080. An end of 620 after a start of 600 is
// expected back as 660, an hour after the start.
TEST(AppDelegate, WorkHoursFromDefaults) {
  struct Row {
    const char* name;
    std::optional<PropertyValue> start, end;
    int wantStart, wantEnd;
  } rows[] = {
      {"nothing stored", {}, {}, 540, 1080},
      {"raised end", PropertyValue(std::int64_t{600}), PropertyValue(std::int64_t{620}), 600, 660},
      {"string end", {}, PropertyValue(std::string("1000")), 540, 1080},
      {"double start", PropertyValue(600.0), {}, 540, 1080},
      {"overflowing start", PropertyValue(std::int64_t{INT32_MAX}), {}, 540, 1080},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir dir;
    platform::UserDefaults d("com.vantor", dir.path());
    if (r.start) d.set("workStartMinute", *r.start);
    if (r.end) d.set("workEndMinute", *r.end);
    WorkHours wh = AppDelegate::readWorkHours(d);
    EXPECT_EQ(wh.startMinute, r.wantStart);
    EXPECT_EQ(wh.endMinute, r.wantEnd);
  }
}

}  // namespace
}  // namespace orvane
