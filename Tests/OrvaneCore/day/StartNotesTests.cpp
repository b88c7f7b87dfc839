/*
 * Checks which events get a note between two checks, and the text of those notes. StartNotes::due
 * picks events that start after the last check and by now, within the stale limit, and sorts them.
 * headsUpDue does the same with each start moved earlier by a lead. untilText and soonText format
 * the end time and the lead.
 */
#include <gtest/gtest.h>

#include <limits>

#include "OrvaneCore/day/StartNotes.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using K = DayEvent::Kind;
using test::at;

class StartNotesTest : public ::testing::Test {
 protected:
  Calendar cal{"Europe/Berlin"};
  Date t(int h, int m = 0, double s = 0) { return at(cal, 2025, 5, 14, h, m, s); }
  DayEvent ev(std::string id, std::string title, Date a, Date b, K kind = K::meeting) {
    return DayEvent(std::move(id), std::move(title), a, b, kind);
  }
  static std::vector<std::string> ids(const std::vector<DayEvent>& events) {
    std::vector<std::string> out;
    for (const DayEvent& e : events) out.push_back(e.id);
    return out;
  }
};

TEST_F(StartNotesTest, DueWindow) {
  // An event is due when it has nonzero length and its start is after the last check, at or before
  // now, and less than 60 s before now: 60 s after the start is already stale, while 59.9 s is
  // not.
  struct Row {
    const char* name;
    Date start, end, lastCheck, now;
    bool due;
  } rows[] = {
      {"at the previous check", t(10), t(11), t(10), t(10, 0, 5), false},
      {"at now", t(10), t(11), t(9, 59, 55), t(10), true},
      {"exactly stale", t(10), t(11), t(9, 59), t(10, 1), false},
      {"59.9 s ago", t(10), t(11), t(9, 59), t(10, 0, 59.9), true},
      {"slept past it", t(10), t(11), t(9), t(10, 30), false},
      {"not yet", t(10), t(11), t(9, 59), t(9, 59, 55), false},
      {"zero length", t(10), t(10), t(9, 59, 55), t(10), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto due = StartNotes::due({ev("e", "E", r.start, r.end)}, r.lastCheck, r.now, 60);
    EXPECT_EQ(due.size(), r.due ? 1u : 0u);
  }
}

TEST_F(StartNotesTest, NoteOrder) {
  std::vector<DayEvent> events{
      ev("m", "Alpha", t(10), t(11)),
      ev("bz", "Zed", t(10), t(11), K::block),
      ev("ba", "Alpha", t(10), t(11), K::block),
      ev("early", "Zulu", t(9, 59, 30), t(11)),
      ev("ba2", "Alpha", t(10), t(12), K::block),  // same keys as ba: input order kept
  };
  // Order is start first, then blocks before meetings, then title, then input order.
  EXPECT_EQ(ids(StartNotes::due(events, t(9, 59, 10), t(10), 60)),
            (std::vector<std::string>{"early", "ba", "ba2", "bz", "m"}));
}

TEST_F(StartNotesTest, HeadsUp) {
  DayEvent ten = ev("ten", "Ten", t(10), t(11));
  // The rows put the shifted start at 09:45, so 09:46 is 60 s past it and stale.
  struct Row {
    const char* name;
    Date lastCheck, now;
    bool due;
  } rows[] = {
      {"at 09:45", t(9, 44, 55), t(9, 45), true},
      {"just before 09:46", t(9, 44, 59), t(9, 45, 59.9), true},
      {"at 09:46", t(9, 44, 59), t(9, 46), false},
      {"checked at 09:45 already", t(9, 45), t(9, 45, 5), false},
      {"already started", t(9, 59, 55), t(10), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StartNotes::headsUpDue({ten}, r.lastCheck, r.now, StartNotes::headsUpLead, 60).size(),
              r.due ? 1u : 0u);
  }
  // The heads-up compares the real end with the shifted start, so a zero-length event gets one.
  DayEvent instant = ev("i", "Instant", t(10), t(10));
  EXPECT_EQ(StartNotes::headsUpDue({instant}, t(9, 44, 55), t(9, 45), 900, 60),
            std::vector<DayEvent>{instant});
  // Events come back as given, with their real start; a shared id gives the first of them.
  DayEvent block = ev("b", "Block", t(10), t(10, 30), K::block);
  DayEvent earlierTwin = ev("ten", "Ten, earlier copy", t(8), t(9));
  auto result = StartNotes::headsUpDue({earlierTwin, ten, block}, t(9, 44, 55), t(9, 45), 900, 60);
  // Order follows the due events: both shift to 09:45 and the block sorts first, even though the
  // returned twin starts at 08:00.
  EXPECT_EQ(result, (std::vector<DayEvent>{block, earlierTwin}));
}

TEST_F(StartNotesTest, Texts) {
  DayEvent e = ev("e", "E", t(13), t(14, 30));
  EXPECT_EQ(StartNotes::untilText(e, ClockStyle::twelve, cal), "until 2:30 PM");
  EXPECT_EQ(StartNotes::untilText(e, ClockStyle::twentyFour, cal), "until 14:30");
  e.end = at(cal, 2025, 5, 15, 0);
  // Midnight reads 0:00, with no leading zero, and 12:00 AM on a twelve-hour clock.
  EXPECT_EQ(StartNotes::untilText(e, ClockStyle::twentyFour, cal), "until 0:00");
  EXPECT_EQ(StartNotes::untilText(e, ClockStyle::twelve, cal), "until 12:00 AM");

  constexpr double inf = std::numeric_limits<double>::infinity();
  // The lead in seconds is cut toward zero to whole minutes, so 90 gives 1 and -90 gives -1. NaN
  // gives 0, and values beyond the 64-bit range stop at its limits.
  struct Row {
    double lead;
    const char* text;
  } rows[] = {
      {900, "in 15 min"},
      {90, "in 1 min"},
      {0, "in 0 min"},
      {-30, "in 0 min"},
      {-90, "in -1 min"},
      {std::numeric_limits<double>::quiet_NaN(), "in 0 min"},
      {inf, "in 9223372036854775807 min"},
      {-inf, "in -9223372036854775808 min"},
      {1e300, "in 9223372036854775807 min"},
  };
  for (const Row& r : rows) EXPECT_EQ(StartNotes::soonText(r.lead), r.text) << r.lead;
}

}  // namespace
}  // namespace orvane
