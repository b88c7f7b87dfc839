#include "Platform/calendar/EventTimes.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvane::platform::EventTimes {

namespace {

// The UTC fields of a moment, worked out here: libical's own conversion goes through gmtime_r,
// whose lock the expansion workers would otherwise queue on for every occurrence.
icaltimetype utcFields(double utcSeconds) {
  namespace chrono = std::chrono;
  chrono::sys_seconds at{chrono::seconds(static_cast<long long>(std::floor(utcSeconds)))};
  chrono::sys_days day = chrono::floor<chrono::days>(at);
  chrono::year_month_day date{day};
  chrono::hh_mm_ss time{at - day};
  icaltimetype u = icaltime_null_time();
  u.year = int(date.year());
  u.month = int(unsigned(date.month()));
  u.day = int(unsigned(date.day()));
  u.hour = int(time.hours().count());
  u.minute = int(time.minutes().count());
  u.second = int(time.seconds().count());
  u.zone = icaltimezone_get_utc_timezone();
  return u;
}

int offsetAt(const icaltimezone* zone, double utcSeconds) {
  icaltimetype u = utcFields(utcSeconds);
  int daylight = 0;
  return icaltimezone_get_utc_offset_of_utc_time(const_cast<icaltimezone*>(zone), &u, &daylight);
}

}  // namespace

double wallSeconds(icaltimetype t) {
  t.is_date = 0;
  t.zone = nullptr;
  return double(icaltime_as_timet(t));
}

double seconds(icaltimetype t, const icaltimezone* zone) {
  if (t.is_date) t.hour = t.minute = t.second = 0;
  double wall = wallSeconds(t);
  if (!zone || icaltime_is_utc(t) || zone == icaltimezone_get_utc_timezone()) return wall;
  // Zones change their offset at most once within a day either side: the offsets before and
  // after cover every reading of the wall time.
  int before = offsetAt(zone, wall - 86400), after = offsetAt(zone, wall + 86400);
  double early = wall - before, late = wall - after;
  bool earlyFits = offsetAt(zone, early) == before, lateFits = offsetAt(zone, late) == after;
  if (earlyFits && lateFits) return std::min(early, late);  // repeated: the first one
  if (earlyFits) return early;
  if (lateFits) return late;
  if (before == after) {
    // More than one change near this time: libical's own reading.
    t.is_date = 0;
    return double(icaltime_as_timet_with_zone(t, const_cast<icaltimezone*>(zone)));
  }
  return early;  // skipped: the offset before the gap
}

icaltimezone* userZone(const std::string& zoneID) {
  icaltimezone* zone = icaltimezone_get_builtin_timezone(zoneID.c_str());
  return zone ? zone : icaltimezone_get_utc_timezone();
}

icaltimezone* systemZone(const char* tzid) {
  if (!tzid || !*tzid) return nullptr;
  if (icaltimezone* z = icaltimezone_get_builtin_timezone(tzid)) return z;
  return icaltimezone_get_builtin_timezone_from_tzid(tzid);
}

double end(icaltimetype start, double startSeconds, icaldurationtype duration, const icaltimezone* zone) {
  int sign = duration.is_neg ? -1 : 1;
  int days = int(duration.weeks) * 7 + int(duration.days);
  double at = startSeconds;
  if (days != 0) {
    icaltimetype moved = start;
    icaltime_adjust(&moved, sign * days, 0, 0, 0);
    at = seconds(moved, zone);
  }
  return at +
         sign * (double(duration.hours) * 3600 + double(duration.minutes) * 60 + double(duration.seconds));
}

}  // namespace orvane::platform::EventTimes
