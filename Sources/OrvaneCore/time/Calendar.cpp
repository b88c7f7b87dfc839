/*
 * Wraps a Gregorian icu::Calendar, with its zone taken from an ID, the host or a given zone, for
 * day and hour arithmetic on Date seconds. Every query sets the wrapped calendar's time and reads
 * or sets its fields, so even const methods change its state. Copies clone it, so no two objects
 * share one. components works out fields from the zone offset in the usual date range and reads
 * the ICU fields outside it.
 */
#include "OrvaneCore/time/Calendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>

namespace orvane {
namespace {

std::unique_ptr<icu::Calendar> makeCalendar(icu::TimeZone* adoptedZone) {
  UErrorCode status = U_ZERO_ERROR;
  auto cal = std::make_unique<icu::GregorianCalendar>(adoptedZone, status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), status);
  }
  // A midnight that does not exist starts the day at the first valid instant after it; a
  // midnight that happens twice starts it at the first.
  cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  // Lenient, so a day number past the month's end, as date() sets, rolls into the following
  // months.
  cal->setLenient(true);
  return cal;
}

icu::TimeZone* zoneFor(const std::string& id) {
  icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id));
  // An ID ICU does not know comes back as the unknown zone; GMT is used in its place.
  if (*zone == icu::TimeZone::getUnknown()) {
    delete zone;
    return icu::TimeZone::getGMT()->clone();
  }
  return zone;
}

UCalendarDateFields fieldFor(Calendar::Component c) {
  switch (c) {
    case Calendar::Component::second: return UCAL_SECOND;
    case Calendar::Component::minute: return UCAL_MINUTE;
    case Calendar::Component::hour: return UCAL_HOUR_OF_DAY;
    case Calendar::Component::day: return UCAL_DATE;
  }
  return UCAL_DATE;
}

}  // namespace

Calendar::Calendar(const std::string& timeZoneID) : cal_(makeCalendar(zoneFor(timeZoneID))) {}
Calendar::Calendar(const icu::TimeZone& zone) : cal_(makeCalendar(zone.clone())) {}
Calendar Calendar::current() {
  // The host zone is owned here and deleted once the constructor has cloned it.
  return Calendar(*std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone()));
}

Calendar::Calendar(const Calendar& other) : cal_(other.cal_->clone()) {}
Calendar& Calendar::operator=(const Calendar& other) {
  if (this != &other) cal_.reset(other.cal_->clone());
  return *this;
}
// After a move the source holds no calendar, so only assign to it or destroy it.
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

std::string Calendar::timeZoneID() const {
  icu::UnicodeString id;
  cal_->getTimeZone().getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

const icu::TimeZone& Calendar::timeZone() const { return cal_->getTimeZone(); }
const icu::Calendar& Calendar::icuCalendar() const { return *cal_; }

// Two calendars are equal when their zones are; the time each currently holds plays no part.
bool Calendar::operator==(const Calendar& other) const { return timeZone() == other.timeZone(); }

void Calendar::setTime(Date date) const {
  UErrorCode status = U_ZERO_ERROR;
  cal_->setTime(date.seconds * 1000.0, status);
}

Date Calendar::startOfDay(Date date) const {
  return this->date(0, date);
}

Date Calendar::date(long minute, Date day) const {
  // Floor division: minute -1 gives days -1 and within 1439 (23:59 the day before); 1500 gives
  // days 1 and within 60 (01:00 the next day).
  long days = minute >= 0 ? minute / 1440 : -((-minute + 1439) / 1440);
  long within = minute - days * 1440;
  setTime(day);
  UErrorCode status = U_ZERO_ERROR;
  int y = cal_->get(UCAL_EXTENDED_YEAR, status);
  int m = cal_->get(UCAL_MONTH, status);
  int d = cal_->get(UCAL_DATE, status);
  // Clearing drops the time of day, so the instant is rebuilt from the date, hour and minute
  // alone, with seconds at zero.
  cal_->clear();
  cal_->set(UCAL_EXTENDED_YEAR, y);
  cal_->set(UCAL_MONTH, m);
  cal_->set(UCAL_DATE, d + int32_t(days));
  cal_->set(UCAL_HOUR_OF_DAY, int32_t(within / 60));
  cal_->set(UCAL_MINUTE, int32_t(within % 60));
  UDate ms = cal_->getTime(status);
  // On failure the input day is returned unchanged.
  return U_FAILURE(status) ? day : Date(ms / 1000.0);
}

Date Calendar::dateByAdding(Component component, long value, Date date) const {
  switch (component) {
    // Seconds, minutes and hours are fixed elapsed time, so adding an hour across a clock change
    // still adds 3600 seconds; only days go through the calendar in its zone.
    case Component::second: return date + double(value);
    case Component::minute: return date + double(value) * 60.0;
    case Component::hour: return date + double(value) * 3600.0;
    case Component::day: break;
  }
  setTime(date);
  UErrorCode status = U_ZERO_ERROR;
  cal_->add(fieldFor(component), int32_t(value), status);
  UDate ms = cal_->getTime(status);
  return U_FAILURE(status) ? date : Date(ms / 1000.0);
}

DateInterval Calendar::dateInterval(Component component, Date date) const {
  switch (component) {
    case Component::day: {
      Date start = startOfDay(date);
      // The end is the next day's start, so a day with a skipped or repeated hour has its real
      // length.
      return DateInterval(start, startOfDay(dateByAdding(Component::day, 1, start)));
    }
    case Component::hour:
    case Component::minute:
    case Component::second: {
      // Local offsets change on whole minutes, so the local start of an hour is the instant
      // less the local minutes and seconds already past.
      setTime(date);
      UErrorCode status = U_ZERO_ERROR;
      double wholeSecond = std::floor(date.seconds);
      double past = date.seconds - wholeSecond;
      double length = 1;
      if (component != Component::second) {
        past += cal_->get(UCAL_SECOND, status);
        length = 60;
      }
      if (component == Component::hour) {
        past += 60.0 * cal_->get(UCAL_MINUTE, status);
        length = 3600;
      }
      // For an hour at 10:23:45.5 local, past is 0.5 + 45 + 23 × 60 = 1425.5 seconds, so the
      // interval starts at 10:00:00.
      Date start = date - past;
      return DateInterval(start, start + length);
    }
  }
  return DateInterval(date, date);
}

namespace {

// From the Gregorian reform (1582-10-15, a day after it in every zone) to the year 9999 the
// calendar's fields are the proleptic Gregorian date of the instant moved by the zone's offset
// at that instant.
constexpr double kFirstGregorianMillis = -12219292800000.0 + 2 * 86400000.0;
constexpr double kLastPlainMillis = 253402300800000.0;

}  // namespace

Calendar::Parts Calendar::components(Date date) const {
  const double ms = date.seconds * 1000.0;
  if (ms >= kFirstGregorianMillis && ms < kLastPlainMillis) {
    // The zone's offset and plain arithmetic: what the calendar computes, without the week
    // and era fields it also works out on every reading.
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    // ms is UTC (local = false); raw plus dst is the whole offset from UTC at that instant.
    timeZone().getOffset(ms, false, raw, dst, status);
    if (U_SUCCESS(status)) {
      const double local = ms + double(raw) + double(dst);
      // Floor, so instants before 1970 land on the right day and inDay stays between 0 and one
      // day's milliseconds.
      const double days = std::floor(local / 86400000.0);
      const long long inDay = (long long)(local - days * 86400000.0);  // whole milliseconds
      // days counts days since the Unix epoch; chrono turns that count into the civil date.
      const std::chrono::year_month_day civil{std::chrono::sys_days(std::chrono::days((long long)days))};
      Parts p;
      p.year = int(civil.year());
      p.month = int(unsigned(civil.month()));
      p.day = int(unsigned(civil.day()));
      p.hour = int(inDay / 3600000);
      p.minute = int(inDay / 60000 % 60);
      p.second = int(inDay / 1000 % 60);
      return p;
    }
  }
  // Outside that range, or when the offset fails, the ICU fields are read; ICU months start at 0,
  // hence the + 1.
  setTime(date);
  UErrorCode status = U_ZERO_ERROR;
  Parts p;
  p.year = cal_->get(UCAL_EXTENDED_YEAR, status);
  p.month = cal_->get(UCAL_MONTH, status) + 1;
  p.day = cal_->get(UCAL_DATE, status);
  p.hour = cal_->get(UCAL_HOUR_OF_DAY, status);
  p.minute = cal_->get(UCAL_MINUTE, status);
  p.second = cal_->get(UCAL_SECOND, status);
  return p;
}

bool Calendar::isDateInSameDay(Date a, Date b) const {
  Parts pa = components(a);
  Parts pb = components(b);
  // The same local day in this calendar's zone, whatever the time of day.
  return pa.year == pb.year && pa.month == pb.month && pa.day == pb.day;
}

}  // namespace orvane
