#pragma once
#include <memory>
#include <string>

#include "OrvaneCore/time/Date.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class TimeZone;
U_NAMESPACE_END

namespace orvane {

// The Gregorian calendar in one time zone: the only calendar arithmetic the day needs.
// Copies are independent. One instance is not for concurrent use from several threads.
class Calendar {
 public:
  enum class Component { second, minute, hour, day };

  struct Parts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  };

  // An unknown zone id falls back to UTC (check with `timeZoneID()`).
  explicit Calendar(const std::string& timeZoneID);
  explicit Calendar(const icu::TimeZone& zone);
  // The machine's zone, as the application uses it.
  static Calendar current();

  Calendar(const Calendar& other);
  Calendar& operator=(const Calendar& other);
  Calendar(Calendar&&) noexcept;
  Calendar& operator=(Calendar&&) noexcept;
  ~Calendar();

  std::string timeZoneID() const;
  const icu::TimeZone& timeZone() const;
  const icu::Calendar& icuCalendar() const;

  // The first instant of the date's day (where midnight is skipped, the first instant after it).
  Date startOfDay(Date date) const;
  // Minutes, hours and seconds add absolute time; days keep the wall-clock time across
  // daylight-saving changes.
  Date dateByAdding(Component component, long value, Date date) const;
  // The wall-clock time `minute` minutes after the midnight of the date's day, as the clock of
  // that day reads it, also on a daylight-saving day: a time the clock skips moves to the first
  // instant after the gap, a time it repeats is the earlier one. 1440 is the next midnight;
  // larger values reach into the following days, negative ones into the days before.
  Date date(long minute, Date day) const;
  // The calendar hour or day that holds the date.
  DateInterval dateInterval(Component component, Date date) const;
  Parts components(Date date) const;
  bool isDateInSameDay(Date a, Date b) const;

  bool operator==(const Calendar& other) const;

 private:
  std::unique_ptr<icu::Calendar> cal_;
  void setTime(Date date) const;
};

}  // namespace orvane
