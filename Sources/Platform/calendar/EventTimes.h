#pragma once
// When an event starts and ends, the same for every calendar source: local times read as
// iCalendar means them, durations added as iCalendar means them, and which events belong to
// a window of time.
#include <libical/ical.h>

#include <string>

namespace orvane::platform::EventTimes {

// The wall clock of `t` read as if it were UTC, whatever its zone.
double wallSeconds(icaltimetype t);

// Seconds since 1970 of `t` as wall time of `zone` (UTC when none or when `t` is UTC; a date
// counts from its midnight). A time that a spring-forward gap skips reads with the offset in
// force before the gap, so it moves forward by the gap's length (02:30 in a one-hour gap is
// 03:30); a time that a fall-back repeats is its first occurrence.
double seconds(icaltimetype t, const icaltimezone* zone);

// The end of something that starts at `start` (wall time of `zone`, read as `seconds` reads
// it: `startSeconds`) and lasts `duration`: weeks and days are added on the calendar, so P1D
// ends at the same clock time the next day whatever the change between; hours, minutes and
// seconds are elapsed time, so PT24H is always 86,400 s.
double end(icaltimetype start, double startSeconds, icaldurationtype duration, const icaltimezone* zone);

// The user's zone by its identifier, for dates and floating times; UTC when the system does not
// know it.
icaltimezone* userZone(const std::string& zoneID);

// The system's zone of an IANA name (also in libical's own prefixed form); null for any other.
icaltimezone* ianaZone(const char* tzid);

// The system's zone a TZID names: an IANA name (also in libical's own prefixed form), then a
// Windows zone name (CLDR's mapping, as ICU carries it), then an IANA name after a vendor's
// prefix ("/vendor/version/Europe/Berlin"). Null when none resolves: the time then reads as
// floating (in the user's zone), and the name is logged, once.
icaltimezone* systemZone(const char* tzid);

}  // namespace orvane::platform::EventTimes
