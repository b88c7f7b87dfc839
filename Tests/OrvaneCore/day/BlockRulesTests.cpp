/*
 * Checks BlockRules, the arithmetic for drawing, moving and resizing focus blocks on a 15-minute
 * grid. It also covers finding the free gap around a time or interval among occupied intervals,
 * planning a merge of touching blocks with the same name, and checking a booking request. The
 * Refusal texts shown to the user are checked last. Every test uses Berlin wall-clock times on a
 * single day, built by t(h, m, s). Results are compared as optionals or Result values, so an empty
 * outcome and each refusal kind are checked exactly.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/day/BlockRules.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using K = DayEvent::Kind;
using test::at;
using Occupied = std::vector<DateInterval>;

class BlockRulesTest : public ::testing::Test {
 protected:
  // Berlin has daylight-saving days, which the Snap test needs for its short-day case.
  Calendar cal{"Europe/Berlin"};
  Date t(int h, int m = 0, double s = 0) { return at(cal, 2025, 5, 14, h, m, s); }
  DateInterval iv(Date a, Date b) { return DateInterval(a, b); }
  // The whole local day as a half-open interval from midnight to the next midnight; it is the
  // allowed range for validateRequest.
  DateInterval day{t(0), at(cal, 2025, 5, 15, 0)};
  DayEvent block(std::string id, std::string title, Date a, Date b) {
    return DayEvent(std::move(id), std::move(title), a, b, K::block);
  }
};

// snap rounds to the nearest quarter hour of the wall clock, and exactly half-way rounds up.
// 09:07:29 goes down to 09:00, 09:07:30 goes up to 09:15, and 23:55 rolls over to the next
// midnight.
TEST_F(BlockRulesTest, Snap) {
  struct Row {
    Date in, out;
  } rows[] = {
      {t(9, 7, 29), t(9)},
      {t(9, 7, 30), t(9, 15)},
      {t(23, 55), at(cal, 2025, 5, 15, 0)},
      {t(0, 7, 29.999), t(0)},
  };
  for (const Row& r : rows) EXPECT_EQ(BlockRules::snap(r.in, cal), r.out);
  // The short day: the grid still lands on the quarter hours of the wall clock.
  EXPECT_EQ(BlockRules::snap(at(cal, 2025, 3, 30, 3, 8), cal), at(cal, 2025, 3, 30, 3, 15));
}

// gap(date) returns the free stretch that contains date, bounded by the occupied intervals next to
// it and clipped to bounds. It returns nothing when date lies inside an occupied interval.
TEST_F(BlockRulesTest, Gaps) {
  Occupied meetings{iv(t(10), t(11)), iv(t(13), t(14))};
  DateInterval bounds(t(9), t(18));
  EXPECT_EQ(BlockRules::gap(t(10), meetings, bounds), std::nullopt);  // start of a meeting is inside it
  EXPECT_EQ(BlockRules::gap(t(11), meetings, bounds), iv(t(11), t(13)));
  // 09:30 has no meeting before it, so the room starts at the bounds' start, 09:00, and ends where
  // the 10:00 meeting begins.
  EXPECT_EQ(BlockRules::gap(t(9, 30), meetings, bounds), iv(t(9), t(10)));
  EXPECT_EQ(BlockRules::gap(t(15), meetings, bounds), iv(t(14), t(18)));
  // Intervals lying wholly outside the bounds do not limit anything, so the whole bounds come
  // back.
  EXPECT_EQ(BlockRules::gap(t(12), Occupied{iv(t(8), t(8, 30)), iv(t(19), t(20))}, bounds), bounds);
  EXPECT_EQ(BlockRules::gap(t(12), {}, iv(t(12), t(12))), std::nullopt);  // no room at all

  // Around an interval: what overlaps it is ignored; what touches it bounds the room.
  EXPECT_EQ(BlockRules::gap(iv(t(10, 30), t(12)), meetings, bounds), iv(t(9), t(13)));
  // The 10:00 to 11:00 meeting ends exactly where the interval starts, so it limits the room at
  // 11:00. In the row above it overlapped instead, so it was ignored and the room reached back to
  // 09:00.
  EXPECT_EQ(BlockRules::gap(iv(t(11), t(12)), meetings, bounds), iv(t(11), t(13)));
  EXPECT_EQ(BlockRules::gap(iv(t(8), t(9, 30)), meetings, bounds), iv(t(8), t(10)));  // never smaller
}

TEST_F(BlockRulesTest, NewBlock) {
  DateInterval bounds(t(9), t(18));
  // The two meetings leave only 12:00 to 12:10 free between them, which is shorter than one
  // 15-minute block.
  Occupied meetings{iv(t(11), t(12)), iv(t(12, 10), t(13))};
  struct Row {
    const char* name;
    Date anchor, current;
    std::optional<DateInterval> block;
  } rows[] = {
      {"a click", t(10, 5), t(10, 5), iv(t(10), t(10, 15))},
      {"to the left", t(10, 5), t(10, 1), iv(t(9, 45), t(10))},
      {"to the right", t(9, 20), t(10, 40), iv(t(9, 15), t(10, 45))},
      {"clamped to the gap", t(10, 30), t(11, 40), iv(t(10, 30), t(11))},
      {"in a meeting", t(11, 30), t(11, 40), std::nullopt},
      {"a ten-minute gap", t(12, 5), t(12, 5), std::nullopt},
      {"outside the bounds", t(8, 30), t(9, 30), std::nullopt},
      {"at the bounds' end", t(18), t(17, 50), iv(t(17, 45), t(18))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Traces: a click at 10:05 snaps to 10:00 and gets one quarter hour. Dragging from 10:30 to
    // 11:40 is cut at the 11:00 meeting. An anchor inside a meeting, in the 10-minute gap, or
    // before the bounds yields no block.
    EXPECT_EQ(BlockRules::newBlock(r.anchor, r.current, meetings, bounds, cal), r.block);
  }
}

TEST_F(BlockRulesTest, MoveAndResize) {
  DateInterval bounds(t(9), t(18));
  Occupied others{iv(t(9), t(10)), iv(t(14), t(15))};
  DateInterval hour(t(11), t(12));
  // move shifts by seconds, snaps the new start to the grid and keeps the length. +7 minutes gives
  // 11:07, which snaps back to 11:00, while +8 minutes gives 11:08, which snaps to 11:15.
  EXPECT_EQ(BlockRules::move(hour, 7 * 60, others, bounds, cal), hour);  // snaps back
  EXPECT_EQ(BlockRules::move(hour, 8 * 60, others, bounds, cal), iv(t(11, 15), t(12, 15)));
  // +5 hours would land at 16:00 to 17:00, past the 14:00 meeting, so the block stops against it
  // at 13:00 to 14:00. -5 hours likewise stops at 10:00, the end of the 9:00 to 10:00 meeting.
  EXPECT_EQ(BlockRules::move(hour, 5 * 3600, others, bounds, cal), iv(t(13), t(14)));  // against the next
  EXPECT_EQ(BlockRules::move(hour, -5 * 3600, others, bounds, cal), iv(t(10), t(11)));
  DateInterval odd(t(11, 5), t(11, 55));  // the length is kept, not snapped
  // The start moves from 11:05 to 11:06, which snaps to 11:00, and the 50-minute length is kept,
  // so the end is 11:50.
  EXPECT_EQ(BlockRules::move(odd, 60, others, bounds, cal), iv(t(11), t(11, 50)));
  DateInterval tooLong(t(10), t(15));  // longer than its room: stays
  EXPECT_EQ(
      BlockRules::move(tooLong, 3600, Occupied{iv(t(9), t(10)), iv(t(15), t(16))}, iv(t(9), t(15)), cal),
      tooLong);

  using E = BlockRules::Edge;
  struct Row {
    const char* name;
    E edge;
    Date to;
    DateInterval block;
  } rows[] = {
      {"end later", E::end, t(12, 50), iv(t(11), t(12, 45))},
      {"end past the next event", E::end, t(16), iv(t(11), t(14))},
      {"end before start", E::end, t(10), iv(t(11), t(11, 15))},
      {"start earlier", E::start, t(10, 20), iv(t(10, 15), t(12))},
      {"start past the previous event", E::start, t(8), iv(t(10), t(12))},
      {"start past the end", E::start, t(13), iv(t(11, 45), t(12))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // resize snaps the dragged edge, stops it at a neighbouring event, and keeps at least 15
    // minutes. An end dragged to 12:50 becomes 12:45, an end dragged to 16:00 stops at 14:00, and
    // a start dragged to 13:00 leaves 11:45 to 12:00.
    EXPECT_EQ(BlockRules::resize(hour, r.edge, r.to, others, bounds, cal), r.block);
  }
}

TEST_F(BlockRulesTest, MergePlan) {
  DayEvent a = block("A", "Deep work", t(9), t(10));
  DayEvent b = block("B", " deep work", t(10), t(11));
  DayEvent c = block("C", "DEEP WORK\n", t(11), t(12));
  DayEvent overlapping = block("D", "Deep work", t(9, 30), t(10, 30));
  DayEvent meeting("M", "Deep work", t(8), t(9), K::meeting);
  DayEvent other = block("E", "Email", t(8), t(9));
  struct Row {
    const char* name;
    std::vector<DayEvent> events;
    std::optional<MergePlan> plan;
  } rows[] = {
      {"touching namesake", {a, b}, MergePlan{"A", iv(t(9), t(11)), {"B"}}},
      {"second pass", {a, c, b}, MergePlan{"A", iv(t(9), t(12)), {"B", "C"}}},
      {"asked for the later block", {c, b, a}, MergePlan{"C", iv(t(9), t(12)), {"A", "B"}}},
      {"overlap, meeting, other name", {a, overlapping, meeting, other}, std::nullopt},
      {"a meeting asked for", {meeting, a}, std::nullopt},
      {"unknown id", {b}, std::nullopt},
      // An id is absorbed once, whichever event carries it; the target's id never.
      {"repeated ids",
       {a, b, block("B", "Deep work", t(11), t(12)), block("A", "Deep work", t(8), t(9))},
       MergePlan{"A", iv(t(9), t(11)), {"B"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The first event's id is always the one asked for, so each row fixes which block is the merge
    // target.
    EXPECT_EQ(BlockRules::mergePlan(r.events.front().id, r.events), r.plan);
  }
  EXPECT_EQ(BlockRules::mergePlan("X", {a, b}), std::nullopt);
  // Names compare without regard to the process locale (a Turkish dotted/dotless I) and
  // trim Unicode spaces.
  DayEvent inbox = block("I", "Inbox\u2003", t(13), t(14));
  DayEvent lower = block("J", "\u00a0inbox", t(14), t(15));
  // An em space at the end and a no-break space at the start are trimmed, so both titles match.
  EXPECT_EQ(BlockRules::mergePlan("I", {inbox, lower}), (MergePlan{"I", iv(t(13), t(15)), {"J"}}));
  DayEvent accented = block("K", "\u00c9T\u00c9", t(15), t(16));
  DayEvent accentedLower = block("L", "\u00e9t\u00e9 ", t(16), t(17));
  // The accented capitals fold to the lowercase forms, so matching goes beyond ASCII case.
  EXPECT_EQ(BlockRules::mergePlan("K", {accented, accentedLower}), (MergePlan{"K", iv(t(15), t(17)), {"L"}}));
}

TEST_F(BlockRulesTest, ValidateRequest) {
  std::vector<DayEvent> events{
      DayEvent("m", "Standup", t(11), t(11, 30), K::meeting),
      block("b", "Focus", t(14), t(15)),
  };
  struct Row {
    const char* name;
    Date start, end;
    std::optional<std::string> excluding;
    Result<DateInterval> result;
  } rows[] = {
      {"snapped", t(9), t(9, 10), {}, iv(t(9), t(9, 15))},
      {"too short", t(9), t(9, 7), {}, Refusal::tooShort()},
      {"empty", t(10), t(10), {}, Refusal::endBeforeStart()},
      {"reversed and outside", t(23), t(1), {}, Refusal::endBeforeStart()},
      {"ends at midnight", t(23), day.end(), {}, iv(t(23), day.end())},
      {"before today", t(0) - 1800, t(1), {}, Refusal::outsideToday()},
      {"into tomorrow", t(23, 30), day.end() + 1800, {}, Refusal::outsideToday()},
      {"overlaps the meeting", t(10, 30), t(11, 15), {}, Refusal::overlap("Standup")},
      {"touches both", t(11, 30), t(14), {}, iv(t(11, 30), t(14))},
      {"first clash wins", t(10), t(16), {}, Refusal::overlap("Standup")},
      {"itself, moved", t(14, 30), t(15, 30), "b", iv(t(14, 30), t(15, 30))},
      {"another, moved", t(14, 30), t(15, 30), "x", Refusal::overlap("Focus")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Traces: 09:00 to 09:10 becomes 09:00 to 09:15. 09:00 to 09:07 snaps to nothing and is
    // refused as too short, while 10:00 to 10:00 and the reversed pair are refused as end before
    // start before any other check. A request may end exactly at the day's end. 10:00 to 16:00
    // clashes with both events and names Standup. Excluding "b" lets the Focus block move onto its
    // own old time, but an unknown id excludes nothing.
    EXPECT_EQ(BlockRules::validateRequest(r.start, r.end, r.excluding, events, day, cal), r.result);
  }
}

TEST(Refusal, Messages) {
  struct Row {
    Refusal refusal;
    const char* message;
  } rows[] = {
      {Refusal::overlap("Standup"), "It overlaps \"Standup\". Pick a free time."},
      {Refusal::failed("Disk full."), "Calendar didn't save it. Disk full."},
      {Refusal::outsideToday(), "Vantor only books blocks for today."},
      {Refusal::tooShort(), "Blocks are at least 15 minutes."},
      {Refusal::endBeforeStart(), "The end has to be after the start."},
      {Refusal::notABlock(), "That is a meeting. Meetings are read only here."},
      {Refusal::notFound(), "No block with that id today."},
      {Refusal::emptyTitle(), "Give the block a name."},
  };
  // Each factory gives fixed text, and overlap and failed insert their argument into it.
  for (const Row& r : rows) EXPECT_EQ(r.refusal.message(), r.message);
  // Refusals compare by kind and by argument, so two overlaps with different titles differ, and so
  // do overlap and failed with the same empty text.
  EXPECT_NE(Refusal::overlap("a"), Refusal::overlap("b"));
  EXPECT_NE(Refusal::overlap(""), Refusal::failed(""));
}

}  // namespace
}  // namespace orvane
