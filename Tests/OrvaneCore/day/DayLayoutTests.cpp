/*
 * Checks DayLayout's geometry and summaries on a UTC day. The fixture's span runs 06:00 to 18:00
 * across 0 to 600 points, which is 50 points an hour. Covered are converting between times and x
 * positions, clipping and ordering visible entries, thin line bars, and panel tiles with cluster
 * labels and text room. Also covered are choosing the current and next events, the text of the now
 * tag, where a tag is placed, booked minutes, extending the span later, and the work-hour edges to
 * mark.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/day/DayLayout.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using K = DayEvent::Kind;
using S = TimeState;
using test::at;

class DayLayoutTest : public ::testing::Test {
 protected:
  Calendar cal{"UTC"};
  Date t(int h, int m = 0, double s = 0) { return at(cal, 2025, 5, 14, h, m, s); }
  DayEvent meeting(std::string id, Date a, Date b) { return DayEvent(id, id, a, b, K::meeting); }
  DayEvent block(std::string id, Date a, Date b) { return DayEvent(id, id, a, b, K::block); }
  DateInterval span{t(6), t(18)};  // 50 points an hour on 0...600
};

TEST_F(DayLayoutTest, AxisMapping) {
  // x is linear: 09:00 is 3 hours into the span, and 3 × 50 = 150.
  EXPECT_EQ(DayLayout::x(t(9), span, 0, 600), 150);
  EXPECT_EQ(DayLayout::x(t(5), span, 0, 600), -50);  // not clamped
  // An empty span has no length to scale by, so x returns the left edge, 30.
  EXPECT_EQ(DayLayout::x(t(9), DateInterval(t(9), t(9)), 30, 600), 30);
  EXPECT_EQ(DayLayout::date(150, span, 0, 600), t(9));
  EXPECT_EQ(DayLayout::date(-50, span, 0, 600), t(5));
  // When both axis ends are 600 the axis has no width, so every x maps to the span's start.
  EXPECT_EQ(DayLayout::date(150, span, 600, 600), t(6));
  EXPECT_EQ(DayLayout::nowX(span, t(6), 0, 600), 0);
  // nowX exists only on the half-open span: 06:00 gives 0, while 18:00 and anything before 06:00
  // give nothing.
  EXPECT_EQ(DayLayout::nowX(span, t(18), 0, 600), std::nullopt);
  EXPECT_EQ(DayLayout::nowX(span, t(5, 59), 0, 600), std::nullopt);
}

TEST_F(DayLayoutTest, VisibleEntriesAreClippedAndOrdered) {
  DayEvent before = meeting("before", t(5), t(6));  // touches the start
  DayEvent after = meeting("after", t(18), t(19));  // touches the end
  DayEvent straddle = meeting("straddle", t(5), t(7));
  DayEvent longer = meeting("longer", t(9), t(11));
  DayEvent shorter = meeting("shorter", t(9), t(10));
  DayEvent twin1 = block("twin1", t(9), t(10));
  // Events that only touch the span are left out, and straddle is clipped to 06:00 to 07:00. The
  // rest are ordered by start, then end, and twin1 comes before shorter even though their times
  // are equal.
  std::vector<VisibleEntry> v = DayLayout::visible({after, longer, twin1, before, shorter, straddle}, span);
  std::vector<VisibleEntry> expected{
      {straddle, t(6), t(7)}, {twin1, t(9), t(10)}, {shorter, t(9), t(10)}, {longer, t(9), t(11)}};
  EXPECT_EQ(v, expected);
}

TEST_F(DayLayoutTest, LineBars) {
  std::vector<DayEvent> events{meeting("a", t(9), t(10)), block("b", t(10), t(10, 1)),
                               meeting("c", t(17), t(19))};
  std::vector<LineBar> expected{{"a", 151, 48, S::past, K::meeting},
                                {"b", 201, 0, S::current, K::block},  // under 2 points
                                {"c", 551, 48, S::future, K::meeting}};
  // Each bar starts one point after its x and is two points narrower: 09:00 gives 151 and 50 - 2 =
  // 48. The one-minute block is under a point wide, so its width is 0. c is clipped at 18:00.
  // Against now = 10:00, a has ended, so it is past, while b is current.
  EXPECT_EQ(DayLayout::lineBars(events, span, t(10), 600), expected);
  EXPECT_EQ(DayLayout::lineBars(events, span, t(10), 0, 600), expected);
}

TEST_F(DayLayoutTest, PanelItemsWorkedExample) {
  DayEvent a = meeting("A", t(9), t(10));
  DayEvent b = meeting("B", t(9, 30), t(11));
  DayEvent c = meeting("C", t(11), t(12));
  std::vector<PanelItem> expected{
      {a, "A, B", 90, 152, 46, S::future},
      {b, std::nullopt, 0, 177, 71, S::future},
      {c, "C", 340, 252, 46, S::future},
  };
  // Traces: A and B overlap, so they form one cluster and A carries the label "A, B". C starts
  // just as B ends, so it stands alone. barX is x + 2 and bar width is length - 4 (150 → 152, 50 →
  // 46). textWidth runs to the next cluster's x less 10: 250 - 150 - 10 = 90 for A, and 600 - 250
  // - 10 = 340 for C.
  EXPECT_EQ(DayLayout::panelItems({c, b, a}, span, t(8), 0, 600, std::nullopt), expected);
}

TEST_F(DayLayoutTest, PanelItemClusters) {
  struct Row {
    const char* name;
    std::vector<DayEvent> events;
    std::vector<std::optional<std::string>> labels;
  } rows[] = {
      {"touching tiles", {meeting("A", t(9), t(10)), meeting("B", t(10), t(11))}, {"A", "B"}},
      {"overlapping tiles",
       {meeting("A", t(9), t(10, 30)), meeting("B", t(10), t(11))},
       {"A, B", std::nullopt}},
      {"a chain",
       {meeting("A", t(9), t(10)), meeting("B", t(9, 30), t(10, 30)), meeting("C", t(10, 15), t(11))},
       {"A, B, C", std::nullopt, std::nullopt}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::optional<std::string>> labels;
    for (const PanelItem& item : DayLayout::panelItems(r.events, span, t(8), 0, 600, std::nullopt)) {
      labels.push_back(item.label);
    }
    // Only the first tile of an overlapping cluster carries a label. Touching tiles are separate
    // clusters, and a chain that overlaps step by step forms one cluster even though A and C do
    // not overlap each other.
    EXPECT_EQ(labels, r.labels);
  }
  // A first tile partly outside the span measures its label room from its clipped start.
  auto items = DayLayout::panelItems({meeting("early", t(5), t(7))}, span, t(8), 0, 600, std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  // The clipped start is x = 0, so the room is 600 - 0 - 10 = 590 and barX is 0 + 2.
  EXPECT_EQ(items[0].textWidth, 590);
  EXPECT_EQ(items[0].barX, 2);
}

TEST_F(DayLayoutTest, PanelItemsWithTheActiveBlockLast) {
  DayEvent a = meeting("A", t(9), t(10));
  DayEvent active = block("X", t(9, 30), t(10, 30));
  DayEvent c = meeting("C", t(10), t(12));
  DayEvent d = meeting("D", t(11), t(12));
  auto items = DayLayout::panelItems({a, active, c, d}, span, t(8), 0, 600, std::string("X"));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "A");  // the active block joins no cluster
  // C (10:00 to 12:00) and D overlap, so they cluster. A ends when C starts, so it stays alone.
  // The active block is set apart and comes last.
  EXPECT_EQ(items[1].label, "C, D");
  EXPECT_EQ(items[3].event, active);
  EXPECT_EQ(items[3].label, "X");
  EXPECT_EQ(items[3].textWidth, 250 - 175 - 10);  // up to D, the first tile starting after its end
  // 175 is the x of 09:30 and 250 the x of 11:00. C starts before the active block ends, so it
  // does not limit the room.
  EXPECT_EQ(items[3].barX, 177);

  // Nothing visible under that id: only the others.
  EXPECT_EQ(DayLayout::panelItems({a, d}, span, t(8), 0, 600, std::string("X")).size(), 2u);
  // Nothing after it: the room runs to the span's end.
  EXPECT_EQ(DayLayout::panelItems({a, active}, span, t(8), 0, 600, std::string("X"))[1].textWidth,
            600 - 175 - 10);
}

TEST_F(DayLayoutTest, NowAndNext) {
  DayEvent longMeeting = meeting("m", t(9), t(11));
  DayEvent shortBlock = block("b", t(10), t(10, 30));
  DayEvent m2 = meeting("m2", t(14), t(15));
  DayEvent b2 = block("b2", t(14), t(15));
  DayEvent m3 = meeting("m3", t(14), t(16));
  struct Row {
    const char* name;
    std::vector<DayEvent> events;
    Date now;
    NowAndNext expected;
  } rows[] = {
      {"a block beats a meeting", {longMeeting, shortBlock, m2}, t(10, 10), {shortBlock, m2}},
      {"the earlier meeting", {meeting("late", t(10), t(12)), longMeeting}, t(10, 10), {longMeeting, {}}},
      {"next: the block at the same start", {m2, b2}, t(13), {{}, b2}},
      {"next: the first of equals", {m3, m2}, t(13), {{}, m3}},
      {"starting now is current", {m2}, t(14), {m2, {}}},
      {"nothing", {longMeeting}, t(12), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Among current events a block wins over a meeting, and between meetings the earlier start
    // wins. For next, the earliest start wins; at equal starts a block is chosen, and between two
    // meetings the first in the list. An event starting exactly at now is current.
    EXPECT_EQ(DayLayout::nowAndNext(r.events, r.now), r.expected);
  }
}

TEST_F(DayLayoutTest, NowTag) {
  Calendar berlin("Europe/Berlin");
  DateInterval day(t(9), t(18));
  DayEvent focus("f", "Deep work", t(8), t(10, 30), K::block);
  DayEvent earlier = meeting("e", t(10), t(11));
  DayEvent later = meeting("l", t(13), t(14));
  DayEvent evening = meeting("v", t(18), t(19));
  struct Row {
    const char* name;
    std::vector<DayEvent> events;
    Date now;
    ClockStyle style;
    std::optional<NowTag> tag;
  } rows[] = {
      {"running",
       {focus},
       t(9, 30),
       ClockStyle::twelve,
       NowTag{"Deep work \u00b7 until 10:30 AM", DateInterval(t(9), t(10, 30)), false}},
      {"free between",
       {later, earlier},
       t(12),
       ClockStyle::twelve,
       NowTag{"Free until 1:00 PM", DateInterval(t(11), t(13)), true}},
      {"free from the start",
       {later},
       t(12),
       ClockStyle::twentyFour,
       NowTag{"Free until 13:00", DateInterval(t(9), t(13)), true}},
      {"next after the span", {evening}, t(12), ClockStyle::twelve, std::nullopt},
      {"at the span's end", {evening}, t(18), ClockStyle::twelve, std::nullopt},
      {"before the span", {focus}, t(8, 30), ClockStyle::twelve, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Inside a block the tag reads "title · until end". Between events it reads "Free until" the
    // next start, and its interval runs from the last earlier end, or the day's start, to that
    // next start. There is no tag when the next event starts at or after the day's end, or when
    // now is at the end or before the start.
    EXPECT_EQ(DayLayout::nowTag(r.events, r.now, day, r.style, cal), r.tag);
  }
  // The end is written in the calendar's zone.
  EXPECT_EQ(DayLayout::nowTag({focus}, t(9, 30), day, ClockStyle::twentyFour, berlin)->text,
            "Deep work \u00b7 until 12:30");
}

TEST(DayLayout, TagX) {
  // tagX centres the tag on the range and keeps it 4 points from each edge. (100 + 300) / 2 - 25 =
  // 175. The left limit gives 4, and the right limit gives 1000 - 4 - 50 = 946.
  EXPECT_EQ(DayLayout::tagX(100, 300, 50, 1000), 175);
  EXPECT_EQ(DayLayout::tagX(0, 20, 50, 1000), 4);
  EXPECT_EQ(DayLayout::tagX(980, 1000, 50, 1000), 946);
  // 1000 - 4 - 1200 = -204, so the right-edge limit is applied after the left one.
  EXPECT_EQ(DayLayout::tagX(0, 100, 1200, 1000), -204);  // wider than the screen: the right rule wins
}

TEST_F(DayLayoutTest, BookedMinutes) {
  struct Row {
    const char* name;
    std::vector<DayEvent> events;
    int minutes;
  } rows[] = {
      {"overlap", {meeting("a", t(9), t(10)), block("b", t(9, 30), t(10, 30))}, 90},
      {"inside another", {meeting("a", t(9), t(12)), block("b", t(10), t(11))}, 180},
      {"partly outside", {meeting("a", t(5), t(7)), meeting("b", t(17, 30), t(20))}, 90},
      {"half a minute rounds up", {meeting("a", t(9), t(9, 0, 30))}, 1},
      {"29 seconds round down", {meeting("a", t(9), t(9, 0, 29))}, 0},
      {"none", {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Overlapping time is counted once and clipped to the span, then rounded to the nearest
    // minute. 06:00 to 07:00 plus 17:30 to 18:00 gives 60 + 30 = 90, and 30 seconds rounds up to
    // 1.
    EXPECT_EQ(DayLayout::bookedMinutes(r.events, span), r.minutes);
  }
}

TEST_F(DayLayoutTest, LaterSpanAndDayEdges) {
  Date midnight = at(cal, 2025, 5, 15, 0);
  // A span already ending at midnight cannot go later. Otherwise the end moves one hour later but
  // not past midnight: 18:00 becomes 19:00, and 23:30 becomes midnight.
  EXPECT_EQ(DayLayout::laterSpan(DateInterval(t(9), midnight), midnight), std::nullopt);
  EXPECT_EQ(DayLayout::laterSpan(DateInterval(t(9), t(23, 30)), midnight), DateInterval(t(9), midnight));
  EXPECT_EQ(DayLayout::laterSpan(DateInterval(t(9), t(18)), midnight), DateInterval(t(9), t(19)));

  DateInterval work(t(9), t(18));
  EXPECT_TRUE(DayLayout::dayEdges(work, work).empty());
  // The work start and end are returned only when they lie strictly inside the shown span, so an
  // edge that coincides with the span's own edge is dropped.
  EXPECT_EQ(DayLayout::dayEdges(work, DateInterval(t(7), t(20))), (std::vector<Date>{t(9), t(18)}));
  EXPECT_EQ(DayLayout::dayEdges(work, DateInterval(t(9), t(20))), std::vector<Date>{t(18)});
}

}  // namespace
}  // namespace orvane
