#include "Platform/calendar/EventTimes.h"

#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/system/SystemLog.h"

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

namespace {

// The zone CLDR maps a Windows zone name to (its territory "001"), by any name libical knows
// it by: ICU keeps CLDR's older identifiers (Asia/Katmandu).
icaltimezone* windowsZone(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(name), nullptr, id, status);
  if (U_FAILURE(status) || id.isEmpty()) return nullptr;
  for (int32_t i = -1, n = icu::TimeZone::countEquivalentIDs(id); i < n; ++i) {
    std::string candidate;
    (i < 0 ? id : icu::TimeZone::getEquivalentID(id, i)).toUTF8String(candidate);
    if (icaltimezone* z = icaltimezone_get_builtin_timezone(candidate.c_str())) return z;
  }
  return nullptr;
}

// An IANA name after a vendor's prefix: the longest of the last three parts after a '/' that
// names one (IANA names have at most three).
icaltimezone* afterPrefix(std::string_view name) {
  std::size_t at = name.size();
  std::vector<std::string> tails;
  for (int parts = 0; parts < 3 && at != 0 && at != std::string_view::npos; ++parts) {
    at = name.rfind('/', at - 1);
    if (at == std::string_view::npos || at + 1 >= name.size()) break;
    tails.emplace_back(name.substr(at + 1));
  }
  for (auto tail = tails.rbegin(); tail != tails.rend(); ++tail)
    if (icaltimezone* z = icaltimezone_get_builtin_timezone(tail->c_str())) return z;
  return nullptr;
}

// The names read other than by their IANA name, with what they resolved to; bounded, since a
// file may name any number of zones.
struct OtherNames {
  static constexpr std::size_t kKept = 256;
  std::mutex lock;
  std::unordered_map<std::string, icaltimezone*> resolved;
};

}  // namespace

icaltimezone* ianaZone(const char* tzid) {
  if (!tzid || !*tzid) return nullptr;
  if (icaltimezone* z = icaltimezone_get_builtin_timezone(tzid)) return z;
  return icaltimezone_get_builtin_timezone_from_tzid(tzid);
}

icaltimezone* systemZone(const char* tzid) {
  if (!tzid || !*tzid) return nullptr;
  if (icaltimezone* z = ianaZone(tzid)) return z;
  static auto* others = new OtherNames;  // never destroyed: workers may still read it at exit
  std::string name(tzid);
  {
    std::lock_guard<std::mutex> hold(others->lock);
    if (auto it = others->resolved.find(name); it != others->resolved.end()) return it->second;
  }
  icaltimezone* z = windowsZone(name);
  if (!z) z = afterPrefix(name);
  std::lock_guard<std::mutex> hold(others->lock);
  if (others->resolved.size() < OtherNames::kKept && others->resolved.emplace(name, z).second && !z)
    logError("Calendar time zone unknown, its times read as local time: " + name);
  return z;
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
