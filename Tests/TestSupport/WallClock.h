#pragma once
// Helpers shared by the core tests: explicit zones and wall-clock instants, never the machine's.
#include "OrvaneCore/time/Calendar.h"

#include <string>

namespace orvane::test {

// The instant of a wall-clock time in the calendar's zone (seconds may be fractional).
Date at(const Calendar& cal, int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

// The instant of a UTC wall-clock time.
Date utc(int year, int month, int day, int hour = 0, int minute = 0);

// An instant as an iCalendar UTC date-time, e.g. 20261216T093000Z.
std::string utcStamp(Date d);

}  // namespace orvane::test
