/*
 * Turns wall-clock fields into instants, either in a calendar's ICU zone or in UTC, and formats an
 * instant as a UTC stamp.
 */
#include "WallClock.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <ctime>
#include <memory>

namespace orvane::test {

Date at(const Calendar& cal, int year, int month, int day, int hour, int minute, double second) {
  std::unique_ptr<icu::Calendar> c(cal.icuCalendar().clone());
  c->clear();
  // ICU months count from zero. Seconds are set as 0 and added to getTime's milliseconds / 1000,
  // keeping any fraction.
  c->set(year, month - 1, day, hour, minute, 0);
  UErrorCode status = U_ZERO_ERROR;
  return Date(c->getTime(status) / 1000.0 + second);
}

Date utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return Date(double(::timegm(&tm)));
}

std::string utcStamp(Date d) {
  // Any fraction of a second is dropped.
  std::time_t t = std::time_t(d.seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

}  // namespace orvane::test
