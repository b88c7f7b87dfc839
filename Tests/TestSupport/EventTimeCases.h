/*
 * Builds a fixed table of event-time cases and one iCalendar text holding them all, so every
 * calendar source gets the same events and the same expected spans. Each case pairs iCalendar time
 * lines with a query window in UTC seconds and the spans expected to overlap it; a few also carry
 * what EDS shows instead. Window bounds come from small helpers that turn Berlin days into UTC
 * seconds through utcSeconds. eventTimeCalendar rebuilds the table on each call and wraps every
 * case in VEVENTs with a numbered UID, inside one VCALENDAR that defines two zones.
 */
#pragma once
// One table of event times, read the same by every calendar source: local times in a clock
// change, nominal and exact durations, an instant at midnight, how a series ends, where its
// occurrences fall, and how a zone's name is found. The user's zone is Europe/Berlin,
// where clocks go forward on 29 March 2026 (02:00 to 03:00, at 01:00 UTC) and back on 25
// October 2026 (03:00 to 02:00, at 01:00 UTC).
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport/WallClock.h"

namespace orvane::test {

// An occurrence's start and end, both in UTC seconds as utcSeconds gives them.
struct Span {
  double start, end;
  // Defaulted equality compares both doubles exactly, so a source must yield the very seconds
  // utcSeconds gives, with no rounding, for a case to pass.
  bool operator==(const Span&) const = default;
};
// googletest finds this overload by argument-dependent lookup when it prints a Span in a failure,
// so a mismatch reads as two UTC stamps joined by a dash rather than raw seconds.
inline void PrintTo(const Span& s, std::ostream* os) {
  *os << utcStamp(Date(s.start)) << "-" << utcStamp(Date(s.end));
}

// One row of the table: iCalendar text to place inside a VEVENT, the window to ask for, and the
// overlapping occurrences expected.
struct EventTimeCase {
  const char* name;         // the event's SUMMARY too
  // The text may close its VEVENT and open new ones, as the override case does; eventTimeCalendar
  // gives every component it opens the case's UID and SUMMARY.
  const char* times;        // DTSTART, then DTEND or DURATION (and RRULE, RDATE), as iCalendar lines
  // A zero-length occurrence at the window's start counts as overlapping and one at its end does
  // not: the midnight cases expect {dec16, dec16} inside [dec16, dec16End] but nothing in [dec15,
  // dec15End], whose end equals dec16.
  double from, to;          // the window asked for
  std::vector<Span> shown;  // the occurrences that overlap it, by start
  // What the desktop's calendars show instead, where Evolution Data Server stores the file
  // other than it was written.
  std::optional<std::vector<Span>> desktopShown = std::nullopt;
};

// Seconds of a UTC wall time, read from the seconds field of utc; hour and minute default to zero.
// Every window bound and expected span is built through it, so all values share one scale.
inline double utcSeconds(int y, int mo, int d, int h = 0, int mi = 0) {
  return utc(y, mo, d, h, mi).seconds;
}

// Builds the table anew on each call; eventTimeCalendar numbers UIDs in this order, so inserting
// or moving a case renumbers every later UID.
inline std::vector<EventTimeCase> eventTimeCases() {
  // Returns the UTC seconds of a Berlin day's two midnights by subtracting one fixed offset from
  // the UTC midnights of that day and the next. For day(3, 28) the offset is 1, so the day runs
  // from 23:00 UTC on the 27th to 23:00 UTC on the 28th.
  auto day = [](int mo, int d) {
    // A Berlin day: from its midnight to the next, in UTC.
    bool summer = (mo > 3 && mo < 10) || (mo == 3 && d > 29) || (mo == 10 && d < 25);
    // The summer test counts both changeover days as winter. On the spring day that gives the
    // right start but a wrong end; on the autumn day it gives a wrong start but the right end. For
    // that reason mar29End and oct25 are set by hand below.
    int offset = summer ? 2 : 1;
    // d + 1 goes straight to utcSeconds, so every call below uses a day whose next day is in the
    // same month.
    return std::pair(utcSeconds(2026, mo, d) - offset * 3600, utcSeconds(2026, mo, d + 1) - offset * 3600);
  };
  // mar28 is at +1 throughout. In the P1D case 12:00 there is 11:00 UTC, and one calendar day
  // later 12:00 at +2 is 10:00 UTC, so 23 elapsed hours; PT24H instead ends at 11:00 UTC.
  auto [mar28, mar28End] = day(3, 28);
  auto [mar29, mar29End] = day(3, 29);
  // day(3, 29) would end at 23:00 UTC, the next midnight at the old offset; that midnight is
  // already at +2, so the day ends at 22:00 UTC after 23 hours. In the gap cases a 02:30 that does
  // not exist becomes 03:30 at +2, which is 01:30 UTC.
  mar29End = utcSeconds(2026, 3, 29, 22);  // the short day
  // oct20 is at +2. In the P1W case 09:00 is 07:00 UTC, and the same clock time a week later, at
  // +1, is 08:00 UTC, so that week lasts an hour longer.
  auto [oct20, oct20End] = day(10, 20);
  // oct24 is still at +2. In the P1DT1H case 12:00 is 10:00 UTC; one calendar day on is 12:00 at
  // +1, which is 11:00 UTC, and the elapsed hour then gives 12:00 UTC.
  auto [oct24, oct24End] = day(10, 24);
  // The autumn day runs from 22:00 UTC on the 24th (midnight still at +2) to 23:00 UTC on the 25th
  // (midnight at +1), 25 hours. A floating 02:30 that occurs twice takes its first meaning, at +2,
  // so it starts at 00:30 UTC. Its end, 03:30 at +1, is 02:30 UTC.
  double oct25 = utcSeconds(2026, 10, 24, 22), oct25End = utcSeconds(2026, 10, 25, 23);
  // December is at +1 throughout, so day() needs no correction, and dec15End and dec16 are the
  // same instant.
  auto [dec15, dec15End] = day(12, 15);
  auto [dec16, dec16End] = day(12, 16);
  // The summer week from Monday 8 June, Berlin; 09:00 to 10:00 there is 07:00 to 08:00 UTC.
  double jun8 = utcSeconds(2026, 6, 7, 22), jun15 = utcSeconds(2026, 6, 14, 22);
  // One hour from 09:00 to 10:00 local on the given day, in UTC seconds; offset defaults to 2 for
  // summer and is passed as 1 for winter days. at9(2026, 3, 23, 1) gives 08:00 to 09:00 UTC.
  auto at9 = [](int y, int mo, int d, int offset = 2) {
    return Span{utcSeconds(y, mo, d, 9 - offset), utcSeconds(y, mo, d, 10 - offset)};
  };
  // Each row reads: name, time lines, window start and end, expected spans. The daily 02:30 Berlin
  // series is 01:30 UTC at +1, moves out of the gap to 01:30 UTC on the change day, then is 00:30
  // UTC at +2. The undefined zone cases are set as follows. Eastern Standard Time at 09:00 is
  // expected at 14:00 UTC, five hours behind. The unknown Mars zone reads as Berlin, so 09:00 at
  // +1 is 08:00 UTC.
  return {
      {"floating time in the spring-forward gap moves forward by the gap",
       "DTSTART:20260329T023000\r\nDURATION:PT1H\r\n",
       mar29,
       mar29End,
       {{utcSeconds(2026, 3, 29, 1, 30), utcSeconds(2026, 3, 29, 2, 30)}}},
      {"zoned time in the gap moves forward by the gap",
       "DTSTART;TZID=Europe/Berlin:20260329T023000\r\nDTEND;TZID=Europe/Berlin:20260329T040000\r\n",
       mar29,
       mar29End,
       {{utcSeconds(2026, 3, 29, 1, 30), utcSeconds(2026, 3, 29, 2)}}},
      {"P1D over the spring-forward ends at the same clock time",
       "DTSTART;TZID=Europe/Berlin:20260328T120000\r\nDURATION:P1D\r\n",
       mar28,
       mar28End,
       {{utcSeconds(2026, 3, 28, 11), utcSeconds(2026, 3, 29, 10)}}},
      {"PT24H over the spring-forward is 24 elapsed hours",
       "DTSTART;TZID=Europe/Berlin:20260328T120000\r\nDURATION:PT24H\r\n",
       mar28,
       mar28End,
       {{utcSeconds(2026, 3, 28, 11), utcSeconds(2026, 3, 29, 11)}}},
      {"PT5H over the spring-forward is 5 elapsed hours",
       "DTSTART;TZID=Europe/Berlin:20260329T000000\r\nDURATION:PT5H\r\n",
       mar29,
       mar29End,
       {{utcSeconds(2026, 3, 28, 23), utcSeconds(2026, 3, 29, 4)}}},
      {"P1W over the fall-back ends at the same clock time",
       "DTSTART;TZID=Europe/Berlin:20261020T090000\r\nDURATION:P1W\r\n",
       oct20,
       oct20End,
       {{utcSeconds(2026, 10, 20, 7), utcSeconds(2026, 10, 27, 8)}}},
      {"P1DT1H adds the day on the calendar and then the hour elapsed",
       "DTSTART;TZID=Europe/Berlin:20261024T120000\r\nDURATION:P1DT1H\r\n",
       oct24,
       oct24End,
       {{utcSeconds(2026, 10, 24, 10), utcSeconds(2026, 10, 25, 12)}}},
      {"floating time the fall-back repeats is its first occurrence",
       "DTSTART:20261025T023000\r\nDTEND:20261025T033000\r\n",
       oct25,
       oct25End,
       {{utcSeconds(2026, 10, 25, 0, 30), utcSeconds(2026, 10, 25, 2, 30)}}},
      {"P1D from a UTC time is 24 hours",
       "DTSTART:20260328T120000Z\r\nDURATION:P1D\r\n",
       mar28,
       mar28End,
       {{utcSeconds(2026, 3, 28, 12), utcSeconds(2026, 3, 29, 12)}}},
      {"a daily series of P1D: each occurrence ends on its next calendar day",
       "DTSTART;TZID=Europe/Berlin:20260327T120000\r\nDURATION:P1D\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
       utcSeconds(2026, 3, 28, 12),
       utcSeconds(2026, 3, 28, 13),
       {{utcSeconds(2026, 3, 28, 11), utcSeconds(2026, 3, 29, 10)}}},
      {"zero-length event at midnight belongs to its day",
       "DTSTART;TZID=Europe/Berlin:20261216T000000\r\nDTEND;TZID=Europe/Berlin:20261216T000000\r\n",
       dec16,
       dec16End,
       {{dec16, dec16}}},
      {"zero-length event at midnight is not in the day before",
       "DTSTART;TZID=Europe/Berlin:20261216T000000\r\nDTEND;TZID=Europe/Berlin:20261216T000000\r\n",
       dec15,
       dec15End,
       {}},

      // How a series ends: a weekly one on Monday, Wednesday and Friday at 09:00 from 2 March.
      {"a counted series ends with its last occurrence",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=10\r\n",
       utcSeconds(2026, 3, 22, 23),
       utcSeconds(2026, 3, 29, 22),
       {at9(2026, 3, 23, 1)}},
      {"UNTIL in UTC on an occurrence keeps it",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20260610T070000Z\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10)}},
      {"UNTIL in UTC between occurrences ends before it",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20260611T120000Z\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10)}},
      {"UNTIL as a date ends with that day",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20260610\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10)}},
      {"UNTIL as a date ends a UTC series with that day",
       "DTSTART:20260302T070000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20260610\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10)}},
      {"a floating UNTIL of a zoned series is its wall time",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20260610T090000\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10)}},
      {"a floating series with a floating UNTIL",
       "DTSTART:20260302T090000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL="
       "20260610T090000\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10)}},
      {"a floating series with UNTIL in UTC",
       "DTSTART:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20260610T070000Z\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10)}},
      {"UNTIL before the window",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20260401T000000Z\r\n",
       jun8,
       jun15,
       {}},
      {"UNTIL far after the window",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20991231T000000Z\r\n",
       jun8,
       jun15,
       {at9(2026, 6, 8), at9(2026, 6, 10), at9(2026, 6, 12)}},
      {"UNTIL far after: its last week",
       "DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20991231T000000Z\r\n",
       utcSeconds(2099, 12, 27, 23),
       utcSeconds(2100, 1, 3, 23),
       {at9(2099, 12, 28, 1), at9(2099, 12, 30, 1)}},
      {"an all-day series ends on its UNTIL date",
       "DTSTART;VALUE=DATE:20260302\r\nRRULE:FREQ=WEEKLY;UNTIL=20260608\r\n",
       jun8,
       jun15,
       {{jun8, utcSeconds(2026, 6, 8, 22)}}},

      // Every occurrence is the series' wall time on its own day.
      {"a daily series keeps 02:30 after the spring-forward day",
       "DTSTART;TZID=Europe/Berlin:20260328T023000\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY\r\n",
       mar28,
       utcSeconds(2026, 3, 30, 22),
       {{utcSeconds(2026, 3, 28, 1, 30), utcSeconds(2026, 3, 28, 2)},
        {utcSeconds(2026, 3, 29, 1, 30), utcSeconds(2026, 3, 29, 2)},
        {utcSeconds(2026, 3, 30, 0, 30), utcSeconds(2026, 3, 30, 1)}}},
      {"a daily series by hour keeps 02:30 after the spring-forward day",
       "DTSTART;TZID=Europe/Berlin:20260328T023000\r\nDURATION:PT30M\r\n"
       "RRULE:FREQ=DAILY;BYHOUR=2;BYMINUTE=30\r\n",
       mar29,
       utcSeconds(2026, 3, 30, 22),
       {{utcSeconds(2026, 3, 29, 1, 30), utcSeconds(2026, 3, 29, 2)},
        {utcSeconds(2026, 3, 30, 0, 30), utcSeconds(2026, 3, 30, 1)}}},
      {"a daily series in New York under a vendor's prefix keeps 02:30",
       "DTSTART;TZID=/mozilla.org/20050126_1/America/New_York:20260307T023000\r\nDURATION:PT30M\r\n"
       "RRULE:FREQ=DAILY;COUNT=5\r\n",
       utcSeconds(2026, 3, 7, 5),
       utcSeconds(2026, 3, 10, 4),
       {{utcSeconds(2026, 3, 7, 7, 30), utcSeconds(2026, 3, 7, 8)},
        {utcSeconds(2026, 3, 8, 7, 30), utcSeconds(2026, 3, 8, 8)},
        {utcSeconds(2026, 3, 9, 6, 30), utcSeconds(2026, 3, 9, 7)}}},
      {"a daily series on Lord Howe moves by the half-hour gap on its day only",
       "DTSTART;TZID=Australia/Lord_Howe:20261003T021500\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY\r\n",
       utcSeconds(2026, 10, 2, 13),
       utcSeconds(2026, 10, 5, 13),
       {{utcSeconds(2026, 10, 2, 15, 45), utcSeconds(2026, 10, 2, 16, 15)},
        {utcSeconds(2026, 10, 3, 15, 45), utcSeconds(2026, 10, 3, 16, 15)},
        {utcSeconds(2026, 10, 4, 15, 15), utcSeconds(2026, 10, 4, 15, 45)}}},
      {"a daily series on the Chatham Islands keeps 03:00 at +12:45 and +13:45",
       "DTSTART;TZID=Pacific/Chatham:20260926T030000\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY\r\n",
       utcSeconds(2026, 9, 25, 11),
       utcSeconds(2026, 9, 28, 10),
       {{utcSeconds(2026, 9, 25, 14, 15), utcSeconds(2026, 9, 25, 14, 45)},
        {utcSeconds(2026, 9, 26, 14, 15), utcSeconds(2026, 9, 26, 14, 45)},
        {utcSeconds(2026, 9, 27, 13, 15), utcSeconds(2026, 9, 27, 13, 45)}}},

      // Negative parts of a rule count from the end; weeks are ISO weeks from WKST.
      {"BYWEEKNO=-1: the Sunday of the last week of 2024",
       "DTSTART;TZID=Europe/Berlin:20210103T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU\r\n",
       utcSeconds(2024, 12, 22, 23),
       utcSeconds(2024, 12, 30, 23),
       {at9(2024, 12, 29, 1)}},
      {"BYWEEKNO=-1: the last week of 2021 ends in 2022",
       "DTSTART;TZID=Europe/Berlin:20210103T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU\r\n",
       utcSeconds(2021, 12, 25, 23),
       utcSeconds(2022, 1, 8, 23),
       {at9(2022, 1, 2, 1)}},
      {"BYWEEKNO=-1 in UTC",
       "DTSTART:20210103T120000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU\r\n",
       utcSeconds(2024, 12, 22, 23),
       utcSeconds(2024, 12, 30, 23),
       {{utcSeconds(2024, 12, 29, 12), utcSeconds(2024, 12, 29, 13)}}},
      {"BYWEEKNO=-1 with weeks from Sunday",
       "DTSTART;TZID=Europe/Berlin:20210103T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU;WKST=SU\r\n",
       utcSeconds(2024, 12, 15, 23),
       utcSeconds(2024, 12, 31, 23),
       {at9(2024, 12, 22, 1)}},
      {"BYWEEKNO=-2, COUNT=2: the Mondays of the last weeks but one",
       "DTSTART;TZID=Europe/Berlin:20260101T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=YEARLY;BYWEEKNO=-2;BYDAY=MO;COUNT=2\r\n",
       utcSeconds(2026, 12, 1),
       utcSeconds(2028, 1, 1),
       {at9(2026, 12, 21, 1), at9(2027, 12, 20, 1)}},
      {"BYSETPOS=-1: the last weekday of the month",
       "DTSTART;TZID=Europe/Berlin:20260105T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\n",
       utcSeconds(2026, 7, 25),
       utcSeconds(2026, 8, 4),
       {at9(2026, 7, 31)}},
      {"BYMONTHDAY=-1 and BYYEARDAY=-1 and BYDAY=-1FR",
       "DTSTART;TZID=Europe/Berlin:20260105T090000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1\r\nRRULE:FREQ=YEARLY;BYYEARDAY=-1\r\n"
       "RRULE:FREQ=MONTHLY;BYDAY=-1FR\r\n",
       utcSeconds(2026, 12, 20),
       utcSeconds(2027, 1, 1),
       {at9(2026, 12, 25, 1), at9(2026, 12, 31, 1)}},

      // RDATE adds an occurrence wherever it falls, as a date, a date-time or a period.
      {"RDATE before DTSTART, as a date-time",
       "DTSTART;TZID=Europe/Berlin:20260610T090000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n"
       "RDATE;TZID=Europe/Berlin:20260601T090000\r\n",
       utcSeconds(2026, 5, 31, 22),
       utcSeconds(2026, 6, 1, 22),
       {at9(2026, 6, 1)}},
      {"RDATE as periods, with an end and with a duration",
       "DTSTART;TZID=Europe/Berlin:20260610T090000\r\nDURATION:PT1H\r\n"
       "RDATE;VALUE=PERIOD:20260602T120000Z/20260602T150000Z,20260603T120000Z/PT2H\r\n",
       utcSeconds(2026, 6, 1, 22),
       utcSeconds(2026, 6, 3, 22),
       {{utcSeconds(2026, 6, 2, 12), utcSeconds(2026, 6, 2, 15)},
        {utcSeconds(2026, 6, 3, 12), utcSeconds(2026, 6, 3, 14)}}},
      {"RDATE as a date, years before an all-day DTSTART",
       "DTSTART;VALUE=DATE:20260610\r\nRDATE;VALUE=DATE:20200101\r\n",
       utcSeconds(2019, 12, 31, 23),
       utcSeconds(2020, 1, 1, 23),
       {{utcSeconds(2019, 12, 31, 23), utcSeconds(2020, 1, 1, 23)}}},

      // An override for this and future occurrences changes them, up to a later such override;
      // a single override between changes only its own.
      {"RANGE=THISANDFUTURE moves its occurrence and the later ones",
       "DTSTART;TZID=Europe/Berlin:20260601T090000\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=10\r\n"
       "END:VEVENT\r\nBEGIN:VEVENT\r\n"
       "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/Berlin:20260603T090000\r\n"
       "DTSTART;TZID=Europe/Berlin:20260603T100000\r\nDURATION:PT2H\r\n"
       "END:VEVENT\r\nBEGIN:VEVENT\r\n"
       "RECURRENCE-ID;TZID=Europe/Berlin:20260605T090000\r\n"
       "DTSTART;TZID=Europe/Berlin:20260605T150000\r\nDURATION:PT1H\r\n"
       "END:VEVENT\r\nBEGIN:VEVENT\r\n"
       "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/Berlin:20260607T090000\r\n"
       "DTSTART;TZID=Europe/Berlin:20260607T080000\r\nDURATION:PT30M\r\n",
       utcSeconds(2026, 6, 1, 22),
       utcSeconds(2026, 6, 8, 22),
       {{utcSeconds(2026, 6, 2, 7), utcSeconds(2026, 6, 2, 8)},
        {utcSeconds(2026, 6, 3, 8), utcSeconds(2026, 6, 3, 10)},
        {utcSeconds(2026, 6, 4, 8), utcSeconds(2026, 6, 4, 10)},
        {utcSeconds(2026, 6, 5, 13), utcSeconds(2026, 6, 5, 14)},
        {utcSeconds(2026, 6, 6, 8), utcSeconds(2026, 6, 6, 10)},
        {utcSeconds(2026, 6, 7, 6), utcSeconds(2026, 6, 7, 6, 30)},
        {utcSeconds(2026, 6, 8, 6), utcSeconds(2026, 6, 8, 6, 30)}},
       // EDS cuts the series short at the first such override when it takes the file in (its
       // COUNT becomes 2) and keeps the overrides as single occurrences: the later ones are gone
       // from what it stores.
       std::vector<Span>{{utcSeconds(2026, 6, 2, 7), utcSeconds(2026, 6, 2, 8)},
                         {utcSeconds(2026, 6, 3, 8), utcSeconds(2026, 6, 3, 10)},
                         {utcSeconds(2026, 6, 5, 13), utcSeconds(2026, 6, 5, 14)},
                         {utcSeconds(2026, 6, 7, 6), utcSeconds(2026, 6, 7, 6, 30)}}},

      // A TZID is the file's own VTIMEZONE, an IANA name, a Windows name or a prefixed IANA
      // name; floating only when none is found.
      {"a Windows zone name the file defines",
       "DTSTART;TZID=New Zealand Standard Time:20261216T130000\r\n"
       "DTEND;TZID=New Zealand Standard Time:20261216T140000\r\n",
       dec15,
       dec16End,
       {{utcSeconds(2026, 12, 16, 0), utcSeconds(2026, 12, 16, 1)}}},
      {"a Windows zone name the file does not define",
       "DTSTART;TZID=Eastern Standard Time:20261216T090000\r\nDURATION:PT1H\r\n",
       dec16,
       dec16End,
       {{utcSeconds(2026, 12, 16, 14), utcSeconds(2026, 12, 16, 15)}}},
      {"a zone no one defines reads as the user's",
       "DTSTART;TZID=Mars/Olympus:20261216T090000\r\nDTEND;TZID=Mars/Olympus:20261216T100000\r\n",
       dec16,
       dec16End,
       {{utcSeconds(2026, 12, 16, 8), utcSeconds(2026, 12, 16, 9)}}},
      {"a system zone named in libical's own form",
       "DTSTART;TZID=/freeassociation.sourceforge.net/America/New_York:20261216T090000\r\n"
       "DURATION:PT1H\r\n",
       dec16,
       dec16End,
       {{utcSeconds(2026, 12, 16, 14), utcSeconds(2026, 12, 16, 15)}}},
  };
}

// Every case as one event (UID "time-<n>", SUMMARY its name) in one calendar that defines
// Europe/Berlin and, as Outlook names it, New Zealand's zone.
inline std::string eventTimeCalendar() {
  // Berlin gets daylight time from the last Sunday of March and standard time from the last Sunday
  // of October. The Windows-named New Zealand zone gets daylight from the last Sunday of September
  // and standard from the first Sunday of April. The case using it expects 13:00 at +13 to be
  // 00:00 UTC.
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
      "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
      "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:New Zealand Standard Time\r\n"
      "BEGIN:STANDARD\r\nTZOFFSETFROM:+1300\r\nTZOFFSETTO:+1200\r\nDTSTART:16010101T030000\r\n"
      "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=4\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+1200\r\nTZOFFSETTO:+1300\r\nDTSTART:16010101T020000\r\n"
      "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=9\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  // Pre-incremented below, so the first case gets UID time-1 and each later case the next number.
  int n = 0;
  for (const EventTimeCase& c : eventTimeCases()) {
    // A case of several components (a series and its overrides) gives each the same UID.
    std::string head = "BEGIN:VEVENT\r\nUID:time-" + std::to_string(++n) +
                       "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:" + c.name + "\r\n";
    // A copy, because the case text is edited in place to stamp each further component.
    std::string times = c.times;
    // Each further BEGIN:VEVENT line in the case, 14 characters with its CRLF, is replaced by the
    // whole head, so overrides share the series' UID and summary. The search resumes after the
    // inserted head, which itself begins with BEGIN:VEVENT; resuming at its start would find it
    // again and never end.
    for (std::size_t at = 0; (at = times.find("BEGIN:VEVENT\r\n", at)) != std::string::npos;
         at += head.size())
      times.replace(at, 14, head);
    // The first component gets its head here and the last is closed here; a case with several
    // components closes the ones in between itself.
    text += head + times + "END:VEVENT\r\n";
  }
  return text + "END:VCALENDAR\r\n";
}

}  // namespace orvane::test
