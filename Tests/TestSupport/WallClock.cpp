#include "WallClock.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <memory>

namespace orvane::test {

Date at(const Calendar& cal, int year, int month, int day, int hour, int minute, double second) {
  std::unique_ptr<icu::Calendar> c(cal.icuCalendar().clone());
  c->clear();
  c->set(year, month - 1, day, hour, minute, 0);
  UErrorCode status = U_ZERO_ERROR;
  return Date(c->getTime(status) / 1000.0 + second);
}

}  // namespace orvane::test
