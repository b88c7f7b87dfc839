/*
 * Checks a per-day record of hidden meeting occurrences, each keyed by event id and whole start
 * second. hide ignores blocks and first moves the record to local midnight of the time given,
 * which drops keys from an older day. visible filters only on that same day. The record encodes to
 * compact JSON, and any text that fails to decode gives the empty default.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvaneCore/day/HiddenMeetings.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using K = DayEvent::Kind;
using test::at;

// The start is cut toward zero, not floored: 100.7 gives 100, -100.7 gives -100 and -0.5 gives 0.
TEST(HiddenMeetings, Keys) {
  struct Row {
    double start;
    const char* key;
  } rows[] = {{100.7, "E1@100"}, {100.0, "E1@100"},   {101.0, "E1@101"},
              {-0.5, "E1@0"},    {-100.7, "E1@-100"}, {1747216800.9, "E1@1747216800"}};
  for (const Row& r : rows) {
    EXPECT_EQ(HiddenMeetings::key(DayEvent("E1", "T", Date(r.start), Date(r.start + 60), K::meeting)), r.key);
  }
}

class HiddenTest : public ::testing::Test {
 protected:
  Calendar cal{"Europe/Berlin"};
  Date today = at(cal, 2025, 3, 30, 15);  // the short day
  Date yesterday = at(cal, 2025, 3, 29, 15);
  DayEvent m1{"m1", "Standup", at(cal, 2025, 3, 30, 9), at(cal, 2025, 3, 30, 10), K::meeting};
  DayEvent m2{"m2", "Review", at(cal, 2025, 3, 30, 11), at(cal, 2025, 3, 30, 12), K::meeting};
  DayEvent block{"b1", "Focus", at(cal, 2025, 3, 30, 13), at(cal, 2025, 3, 30, 14), K::block};
  std::vector<DayEvent> all{m1, m2, block};
};

TEST_F(HiddenTest, HideLastsOneDay) {
  HiddenMeetings hidden;
  hidden.hide(block, today, cal);
  EXPECT_EQ(hidden, HiddenMeetings());  // blocks are never hidden, not even the day moves

  hidden.hide(m1, yesterday, cal);
  hidden.hide(m2, today, cal);  // a new day: yesterday's set goes
  // The stored day is midnight of the date given, not that time itself.
  EXPECT_EQ(hidden.day, at(cal, 2025, 3, 30, 0));
  EXPECT_EQ(hidden.keys, std::set<std::string>{HiddenMeetings::key(m2)});
  EXPECT_EQ(hidden.visible(all, today, cal), (std::vector<DayEvent>{m1, block}));
  // One minute past midnight is another day, so the keys stop applying even though nothing was
  // cleared.
  EXPECT_EQ(hidden.visible(all, at(cal, 2025, 3, 31, 0, 1), cal), all);  // after midnight

  hidden.hide(m1, today, cal);
  hidden.hide(m1, today, cal);
  // Hiding the same occurrence twice stores one key.
  EXPECT_EQ(hidden.keys.size(), 2u);
  EXPECT_EQ(hidden.visible(all, today, cal), std::vector<DayEvent>{block});

  // The same meeting at another start is another occurrence.
  DayEvent moved = m1;
  moved.start = moved.start + 1;
  EXPECT_EQ(hidden.visible({moved}, today, cal), std::vector<DayEvent>{moved});

  HiddenMeetings before = hidden;
  // Unhiding never changes the day, and a block was never stored, so nothing changes here.
  hidden.unhide(block);
  EXPECT_EQ(hidden, before);
  hidden.unhide(m1);
  EXPECT_EQ(hidden.visible(all, today, cal), (std::vector<DayEvent>{m1, block}));
  hidden.unhide(m2);
  EXPECT_EQ(hidden.visible(all, today, cal), all);
  EXPECT_EQ(hidden.day, at(cal, 2025, 3, 30, 0));
}

TEST_F(HiddenTest, StoredFormRoundTrips) {
  HiddenMeetings hidden;
  hidden.hide(m1, today, cal);
  hidden.hide(m2, today, cal);
  EXPECT_EQ(HiddenMeetings::decoded(hidden.encoded()), hidden);
  EXPECT_EQ(HiddenMeetings::decoded(HiddenMeetings().encoded()), HiddenMeetings());

  // The day counts seconds from 2001-01-01 UTC.
  Calendar utc("UTC");
  HiddenMeetings one;
  one.hide(DayEvent("E1", "T", Date(100.7), Date(200), K::meeting), Date(86400 * 2 + 5), utc);
  nlohmann::json stored = nlohmann::json::parse(one.encoded());
  // Now is two days and five seconds after the Unix epoch in UTC, so the day is 2 × 86400 Unix
  // seconds, written shifted to the 2001 reference.
  EXPECT_EQ(stored, (nlohmann::json{{"day", 2 * 86400 - 978307200.0}, {"keys", {"E1@100"}}}));
  EXPECT_EQ(one.encoded().find(' '), std::string::npos);  // compact
}

TEST(HiddenMeetings, Decoding) {
  Date reference = Date::fromReferenceDate(0);
  // A text decodes only with a number day and an array of string keys. Extra fields and key order
  // don't matter, and any other shape, empty text or cut-off text gives the default.
  struct Row {
    const char* text;
    HiddenMeetings value;
  } rows[] = {
      {R"({"day": 1000, "keys": ["a@1", "b@2"]})", {reference + 1000, {"a@1", "b@2"}}},
      {R"({"keys": [], "day": 1.5, "more": true})", {reference + 1.5, {}}},
      {R"({"day": 1000})", {}},
      {R"({"day": "1000", "keys": []})", {}},
      {R"({"day": 1000, "keys": "a@1"})", {}},
      {R"({"day": 1000, "keys": ["a@1", 2]})", {}},
      {R"({"day": null, "keys": []})", {}},
      {R"([1000, []])", {}},
      {"", {}},
      {"{\"day\": 1000, \"keys\": [", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(HiddenMeetings::decoded(r.text), r.value);
  }
  EXPECT_EQ(HiddenMeetings().day, Date(-62135769600.0));
  EXPECT_TRUE(HiddenMeetings().keys.empty());
}

}  // namespace
}  // namespace orvane
