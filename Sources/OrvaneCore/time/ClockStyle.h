#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/Date.h"

U_NAMESPACE_BEGIN
class Locale;
U_NAMESPACE_END

namespace orvane {

// How times of day are written: hours 1-12 with "AM"/"PM", or hours from 0 up.
class ClockStyle {
 public:
  enum Value : unsigned char { twelve, twentyFour };

  constexpr ClockStyle(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 2> allCases{twelve, twentyFour};

  static std::optional<ClockStyle> fromRawValue(std::string_view raw);
  std::string_view rawValue() const;

  // The style the locale's hour pattern asks for; a locale with no pattern gets twentyFour.
  static ClockStyle system(const icu::Locale& locale);

 private:
  Value value_;
};

// A clock text split into its time and its "AM"/"PM" suffix (absent in twentyFour).
struct ClockParts {
  std::string time;
  std::optional<std::string> suffix;
  bool operator==(const ClockParts&) const = default;
};

// The texts of times, durations and days. Times of day are minutes after local midnight;
// 1440 and more lie on the next day.
namespace Format {

// Whole minutes after midnight; seconds are dropped.
int minuteOfDay(Date date, const Calendar& calendar);
ClockParts clockParts(int minuteOfDay, ClockStyle style);
ClockParts clockParts(Date date, ClockStyle style, const Calendar& calendar);
std::string clock(int minuteOfDay, ClockStyle style);
std::string time(Date date, ClockStyle style, const Calendar& calendar);
std::string duration(int minutes);
std::string range(Date start, Date end, ClockStyle style, const Calendar& calendar);
// The label of an hour mark on an axis over `span`.
std::string hourLabel(Date date, DateInterval span, ClockStyle style, const Calendar& calendar);
// The panel's day heading ("EEE d MMM") in the calendar's zone and the given locale.
std::string day(Date date, const Calendar& calendar, const icu::Locale& locale);

}  // namespace Format

}  // namespace orvane

template <>
struct std::hash<orvane::ClockStyle> {
  std::size_t operator()(orvane::ClockStyle style) const noexcept {
    return std::hash<int>()(int(orvane::ClockStyle::Value(style)));
  }
};
