#pragma once
// One table of event times, read the same by every calendar source: local times in a clock
// change, nominal and exact durations, and an instant at midnight. The zone is Europe/Berlin,
// where clocks go forward on 29 March 2026 (02:00 to 03:00, at 01:00 UTC) and back on 25
// October 2026 (03:00 to 02:00, at 01:00 UTC).
#include <string>
#include <vector>

#include "TestSupport/WallClock.h"

namespace orvane::test {

struct EventTimeCase {
  const char* name;   // the event's SUMMARY too
  const char* times;  // DTSTART, then DTEND or DURATION (and RRULE), as iCalendar lines
  double from, to;    // the window asked for
  bool shown;         // whether the event overlaps it
  double start = 0, end = 0;
};

inline double utcSeconds(int y, int mo, int d, int h = 0, int mi = 0) {
  return utc(y, mo, d, h, mi).seconds;
}

inline std::vector<EventTimeCase> eventTimeCases() {
  auto day = [](int mo, int d) {
    // A Berlin day: from its midnight to the next, in UTC.
    bool summer = (mo > 3 && mo < 10) || (mo == 3 && d > 29) || (mo == 10 && d < 25);
    int offset = summer ? 2 : 1;
    return std::pair(utcSeconds(2026, mo, d) - offset * 3600, utcSeconds(2026, mo, d + 1) - offset * 3600);
  };
  auto [mar28, mar28End] = day(3, 28);
  auto [mar29, mar29End] = day(3, 29);
  mar29End = utcSeconds(2026, 3, 29, 22);  // the short day
  auto [oct20, oct20End] = day(10, 20);
  auto [oct24, oct24End] = day(10, 24);
  double oct25 = utcSeconds(2026, 10, 24, 22), oct25End = utcSeconds(2026, 10, 25, 23);
  auto [dec15, dec15End] = day(12, 15);
  auto [dec16, dec16End] = day(12, 16);
  return {
      {"floating time in the spring-forward gap moves forward by the gap",
       "DTSTART:20260329T023000\r\nDURATION:PT1H\r\n", mar29, mar29End, true, utcSeconds(2026, 3, 29, 1, 30),
       utcSeconds(2026, 3, 29, 2, 30)},
      {"zoned time in the gap moves forward by the gap",
       "DTSTART;TZID=Europe/Berlin:20260329T023000\r\nDTEND;TZID=Europe/Berlin:20260329T040000\r\n", mar29,
       mar29End, true, utcSeconds(2026, 3, 29, 1, 30), utcSeconds(2026, 3, 29, 2)},
      {"P1D over the spring-forward ends at the same clock time",
       "DTSTART;TZID=Europe/Berlin:20260328T120000\r\nDURATION:P1D\r\n", mar28, mar28End, true,
       utcSeconds(2026, 3, 28, 11), utcSeconds(2026, 3, 29, 10)},
      {"PT24H over the spring-forward is 24 elapsed hours",
       "DTSTART;TZID=Europe/Berlin:20260328T120000\r\nDURATION:PT24H\r\n", mar28, mar28End, true,
       utcSeconds(2026, 3, 28, 11), utcSeconds(2026, 3, 29, 11)},
      {"PT5H over the spring-forward is 5 elapsed hours",
       "DTSTART;TZID=Europe/Berlin:20260329T000000\r\nDURATION:PT5H\r\n", mar29, mar29End, true,
       utcSeconds(2026, 3, 28, 23), utcSeconds(2026, 3, 29, 4)},
      {"P1W over the fall-back ends at the same clock time",
       "DTSTART;TZID=Europe/Berlin:20261020T090000\r\nDURATION:P1W\r\n", oct20, oct20End, true,
       utcSeconds(2026, 10, 20, 7), utcSeconds(2026, 10, 27, 8)},
      {"P1DT1H adds the day on the calendar and then the hour elapsed",
       "DTSTART;TZID=Europe/Berlin:20261024T120000\r\nDURATION:P1DT1H\r\n", oct24, oct24End, true,
       utcSeconds(2026, 10, 24, 10), utcSeconds(2026, 10, 25, 12)},
      {"floating time the fall-back repeats is its first occurrence",
       "DTSTART:20261025T023000\r\nDTEND:20261025T033000\r\n", oct25, oct25End, true,
       utcSeconds(2026, 10, 25, 0, 30), utcSeconds(2026, 10, 25, 2, 30)},
      {"P1D from a UTC time is 24 hours", "DTSTART:20260328T120000Z\r\nDURATION:P1D\r\n", mar28, mar28End,
       true, utcSeconds(2026, 3, 28, 12), utcSeconds(2026, 3, 29, 12)},
      {"a daily series of P1D: each occurrence ends on its next calendar day",
       "DTSTART;TZID=Europe/Berlin:20260327T120000\r\nDURATION:P1D\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
       utcSeconds(2026, 3, 28, 12), utcSeconds(2026, 3, 28, 13), true, utcSeconds(2026, 3, 28, 11),
       utcSeconds(2026, 3, 29, 10)},
      {"zero-length event at midnight belongs to its day",
       "DTSTART;TZID=Europe/Berlin:20261216T000000\r\nDTEND;TZID=Europe/Berlin:20261216T000000\r\n", dec16,
       dec16End, true, dec16, dec16},
      {"zero-length event at midnight is not in the day before",
       "DTSTART;TZID=Europe/Berlin:20261216T000000\r\nDTEND;TZID=Europe/Berlin:20261216T000000\r\n", dec15,
       dec15End, false},
      {"a zone no one defines reads as the user's",
       "DTSTART;TZID=Mars/Olympus:20261216T090000\r\nDTEND;TZID=Mars/Olympus:20261216T100000\r\n", dec16,
       dec16End, true, utcSeconds(2026, 12, 16, 8), utcSeconds(2026, 12, 16, 9)},
      {"a system zone named in libical's own form",
       "DTSTART;TZID=/freeassociation.sourceforge.net/America/New_York:20261216T090000\r\n"
       "DURATION:PT1H\r\n",
       dec16, dec16End, true, utcSeconds(2026, 12, 16, 14), utcSeconds(2026, 12, 16, 15)},
  };
}

// Every case as one event (UID "time-<n>", SUMMARY its name) in one calendar that defines
// Europe/Berlin.
inline std::string eventTimeCalendar() {
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
      "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
      "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  int n = 0;
  for (const EventTimeCase& c : eventTimeCases())
    text += "BEGIN:VEVENT\r\nUID:time-" + std::to_string(++n) +
            "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:" + c.name + "\r\n" + c.times + "END:VEVENT\r\n";
  return text + "END:VCALENDAR\r\n";
}

}  // namespace orvane::test
