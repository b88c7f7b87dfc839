/*
 * Checks CalendarRules: how attendee addresses are normalised for comparison, how the attendee
 * list decides whether the user declined an event, and the window rules that decide which events a
 * day shows and which ones the start-time index must find.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvaneCore/day/CalendarRules.h"

namespace orvane {
namespace {

// address removes a leading "mailto:" in any case, then lowercases only the ASCII letters.
// Non-ASCII bytes and a "mailto:" in the middle of the address are kept as written.
TEST(CalendarRules, AddressesCompareWithoutCaseOrScheme) {
  struct Row {
    const char* written;
    const char* want;
  } rows[] = {
      {"ann@example.org", "ann@example.org"},
      {"MAILTO:Ann@Example.ORG", "ann@example.org"},
      {"mailto:ann@example.org", "ann@example.org"},
      // Only a leading scheme goes; an ASCII-only lower case keeps other letters as written
      // (a dotted capital I stays whatever the locale).
      {"ann+mailto:x@example.org", "ann+mailto:x@example.org"},
      {"IRMA@Example.org", "irma@example.org"},
      {"J\xC3\x96RG@example.org", "j\xC3\x96rg@example.org"},
      {"mailto:", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.written);
    EXPECT_EQ(CalendarRules::address(r.written), r.want);
  }
}

// Each Answer pairs an address with whether that attendee declined. owners is the set of the
// user's own addresses.
TEST(CalendarRules, TheFirstAttendeeWhoIsTheUserAnswersForTheUser) {
  using Answers = std::vector<CalendarRules::Answer>;
  const std::set<std::string> owners{"me@example.org", "me@work.example"};
  struct Row {
    const char* name;
    Answers attendees;
    bool want;
  } rows[] = {
      {"no attendees", {}, false},
      {"the user declined", {{"other@example.org", false}, {"me@example.org", true}}, true},
      {"the user accepted", {{"me@example.org", false}}, false},
      {"someone else declined", {{"other@example.org", true}, {"me@example.org", false}}, false},
      {"the user is not invited", {{"other@example.org", true}}, false},
      {"listed twice: the first answer counts",
       {{"me@work.example", false}, {"me@example.org", true}},
       false},
      {"listed twice, declined first", {{"me@work.example", true}, {"me@example.org", false}}, true},
      {"an attendee without an address is nobody", {{"", true}, {"me@example.org", false}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The first attendee whose address is one of the owners decides the result, and later entries
    // for the user are ignored. An attendee with an empty address never counts.
    EXPECT_EQ(CalendarRules::declinedByUser(r.attendees, owners), r.want);
  }
  // Even when owners contains the empty string, an attendee with an empty address does not match
  // it. With no owners at all, nobody answers for the user.
  EXPECT_FALSE(CalendarRules::declinedByUser(Answers{{"", true}}, {""}));
  EXPECT_FALSE(CalendarRules::declinedByUser(Answers{{"me@example.org", true}}, {}));
}

TEST(CalendarRules, WhichEventsAWindowHolds) {
  // The window runs from day 10 to day 11 in seconds and is half-open.
  const double day = 86400, from = 10 * day, to = 11 * day;
  struct Row {
    const char* name;
    double start, end;
    bool shown, isLong, searched;  // searched: found from the index's earliest start
  } rows[] = {
      {"inside", from + 3600, from + 7200, true, false, true},
      {"across the start", from - 3600, from + 3600, true, false, true},
      {"across the end", to - 3600, to + 3600, true, false, true},
      {"ends where the window starts", from - 3600, from, false, false, true},
      {"starts where the window ends", to, to + 3600, false, false, false},
      {"an instant at the start", from, from, true, false, true},
      {"an instant at the end", to, to, false, false, false},
      {"two days exactly, reaching in", from - 2 * day + 1, from + 1, true, false, true},
      {"longer than two days, reaching in", from - 2 * day, from + 1, true, true, true},
      {"longer than two days, around it", from - 5 * day, to + 5 * day, true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // An event touching the window only at an edge is not shown. A zero-length event exactly at
    // from is shown, but one at to is not.
    EXPECT_EQ(CalendarRules::overlaps(r.start, r.end, from, to), r.shown);
    // The two "reaching in" rows set the limit: exactly two days is not long, and two days plus
    // one second is.
    EXPECT_EQ(CalendarRules::isLong(r.start, r.end), r.isLong);
    // The rows place earliestIndexedStart(from) at or before two days before from, and after five
    // days before it.
    EXPECT_EQ(r.start >= CalendarRules::earliestIndexedStart(from) && r.start < to, r.searched);
    // Every event a window holds is either long (looked at on every query) or searched.
    if (r.shown) {
      // This is the rule the query relies on: scanning the index from earliestIndexedStart and
      // adding every long event misses nothing the window shows.
      EXPECT_TRUE(r.isLong || r.searched);
    }
  }
}

}  // namespace
}  // namespace orvane
