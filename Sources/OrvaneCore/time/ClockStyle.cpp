/*
 * Turns clock styles into their stored text and back, picks a locale's style from ICU's preferred
 * hour pattern, and formats times, durations, ranges, axis hour labels and day headings. The
 * minute-based formatters start from `minuteOfDay`, which reads the hour and minute from
 * `Calendar::components`. `hourLabel` works differently: it takes the seconds elapsed since the
 * start of the span's day and corrects them by the change in the zone's UTC offset, so a label
 * follows the wall clock. The day heading builds a new `SimpleDateFormat` on each call and gives
 * it the calendar's own calendar and zone.
 */
#include "OrvaneCore/time/ClockStyle.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace orvane {

std::optional<ClockStyle> ClockStyle::fromRawValue(std::string_view raw) {
  if (raw == "twelve") return twelve;
  if (raw == "twentyFour") return twentyFour;
  return std::nullopt;
}

std::string_view ClockStyle::rawValue() const {
  return value_ == twelve ? "twelve" : "twentyFour";
}

ClockStyle ClockStyle::system(const icu::Locale& locale) {
  // "H" is what is left when ICU gives no generator or no pattern, and it has no 'a', so those
  // locales get twentyFour.
  std::string pattern = "H";
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_SUCCESS(status) && generator) {
    // The "j" skeleton asks for the locale's preferred hour field. The chosen style then depends
    // only on whether the pattern that comes back holds the day-period letter 'a'.
    icu::UnicodeString best = generator->getBestPattern(icu::UnicodeString(u"j"), status);
    if (U_SUCCESS(status) && !best.isEmpty()) {
      pattern.clear();
      best.toUTF8String(pattern);
    }
  }
  return pattern.find('a') != std::string::npos ? twelve : twentyFour;
}

namespace Format {
namespace {

std::string twoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Seconds the calendar's zone is ahead of UTC at the date.
double offsetFromGMT(const Calendar& calendar, Date date) {
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // With `local` false, ICU reads the milliseconds as UTC. The result is the raw and daylight
  // offsets in milliseconds, and the next line adds them together.
  calendar.timeZone().getOffset(date.seconds * 1000.0, false, raw, dst, status);
  // On failure the offset is 0, so `hourLabel` falls back to counting elapsed time only.
  return U_SUCCESS(status) ? (raw + dst) / 1000.0 : 0;
}

}  // namespace

int minuteOfDay(Date date, const Calendar& calendar) {
  Calendar::Parts parts = calendar.components(date);
  return parts.hour * 60 + parts.minute;
}

// For twentyFour the hours are not wrapped, so 1500 gives "25:00". For twelve, the hour is first
// wrapped at 24 and then mapped onto 1-12: 0 gives "12:00 AM", 780 gives h=13 and so "1:00 PM",
// and 1500 gives "1:00 AM".
ClockParts clockParts(int m, ClockStyle style) {
  std::string mm = twoDigits(m % 60);
  if (style == ClockStyle::twentyFour) return {std::to_string(m / 60) + ":" + mm, std::nullopt};
  int h = (m / 60) % 24;
  int shown = (h + 11) % 12 + 1;
  return {std::to_string(shown) + ":" + mm, std::string(h < 12 ? "AM" : "PM")};
}

ClockParts clockParts(Date date, ClockStyle style, const Calendar& calendar) {
  return clockParts(minuteOfDay(date, calendar), style);
}

std::string clock(int m, ClockStyle style) {
  ClockParts parts = clockParts(m, style);
  return parts.suffix ? parts.time + " " + *parts.suffix : parts.time;
}

std::string time(Date date, ClockStyle style, const Calendar& calendar) {
  return clock(minuteOfDay(date, calendar), style);
}

std::string duration(int n) {
  // Anything under an hour either way is shown in minutes only. Longer values split into hours and
  // a remainder: 90 gives "1h 30m", and 120 gives "2h" because a zero remainder is dropped.
  if (n >= -59 && n <= 59) return std::to_string(n) + "m";
  int h = n / 60;
  int r = n % 60;
  if (r == 0) return std::to_string(h) + "h";
  return std::to_string(h) + "h " + std::to_string(r) + "m";
}

std::string range(Date start, Date end, ClockStyle style, const Calendar& calendar) {
  // A spaced en dash.
  constexpr const char* dash = " \u2013 ";
  ClockParts a = clockParts(start, style, calendar);
  ClockParts b = clockParts(end, style, calendar);
  if (style == ClockStyle::twentyFour) return a.time + dash + b.time;
  // When both ends share a suffix it appears once, at the end: "9:00 – 11:30 AM". Otherwise each
  // end carries its own: "11:00 AM – 1:00 PM".
  if (a.suffix == b.suffix) return a.time + dash + b.time + " " + b.suffix.value_or("");
  return a.time + " " + a.suffix.value_or("") + dash + b.time + " " + b.suffix.value_or("");
}

std::string hourLabel(Date date, DateInterval span, ClockStyle style, const Calendar& calendar) {
  // Hours are counted from the midnight of the day the span starts on. In twentyFour, marks past
  // the next midnight therefore read 24, 25 and so on.
  Date dayStart = calendar.startOfDay(span.start);
  // Hours on the wall clock, so that a mark reads the hour it stands at also on the days the
  // clocks change (elapsed time alone would label 10:00 "9" on the short day).
  double wallSeconds =
      (date - dayStart) + (offsetFromGMT(calendar, date) - offsetFromGMT(calendar, dayStart));
  // Example: on a day the clock jumps forward one hour, the 10:00 mark is 9 hours (32400 s) after
  // midnight. The offset has grown by 3600 s, so the sum is 36000 s, which rounds to 10.
  long long n = std::llround(wallSeconds / 3600.0);
  if (style == ClockStyle::twentyFour) return std::to_string(n);
  long long h = n % 24;
  long long shown = (h + 11) % 12 + 1;
  // Marks strictly inside the span drop AM/PM, but the marks at noon and midnight keep it, and so
  // do the two ends. Inside the span, n=14 gives "2" and n=12 gives "12 PM".
  bool inside = date > span.start && date < span.end();
  if (inside && h != 0 && h != 12) return std::to_string(shown);
  return std::to_string(shown) + (h < 12 ? " AM" : " PM");
}

std::string day(Date date, const Calendar& calendar, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // If ICU cannot build the formatter, the heading is an empty string.
  icu::SimpleDateFormat formatter(icu::UnicodeString(u"EEE d MMM"), locale, status);
  if (U_FAILURE(status)) return {};
  // Both the calendar and the zone are set, so the weekday and day number are taken in the
  // calendar's zone.
  formatter.setCalendar(calendar.icuCalendar());
  formatter.setTimeZone(calendar.timeZone());
  icu::UnicodeString text;
  formatter.format(date.seconds * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace Format
}  // namespace orvane
