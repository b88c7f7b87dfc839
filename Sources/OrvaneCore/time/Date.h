#pragma once
#include <algorithm>
#include <compare>

namespace orvane {

// Seconds, as the durations everywhere in the program.
using TimeInterval = double;

// An absolute instant: seconds since 1970-01-01 00:00 UTC.
struct Date {
  double seconds = 0;

  constexpr Date() = default;
  constexpr explicit Date(double secondsSince1970) : seconds(secondsSince1970) {}

  // Seconds between 1970-01-01 and 2001-01-01, where the stored formats count from.
  static constexpr double referenceOffset = 978307200.0;
  static constexpr Date fromReferenceDate(double s) { return Date(s + referenceOffset); }
  constexpr double sinceReferenceDate() const { return seconds - referenceOffset; }

  constexpr auto operator<=>(const Date&) const = default;
  constexpr bool operator==(const Date&) const = default;
};

constexpr Date operator+(Date d, TimeInterval s) { return Date(d.seconds + s); }
constexpr Date operator-(Date d, TimeInterval s) { return Date(d.seconds - s); }
constexpr TimeInterval operator-(Date a, Date b) { return a.seconds - b.seconds; }

// A span of time; never negative: an end before the start gives an empty span at the start.
struct DateInterval {
  Date start;
  TimeInterval duration = 0;

  constexpr DateInterval() = default;
  constexpr DateInterval(Date s, Date e) : start(s), duration(e.seconds > s.seconds ? e - s : 0) {}
  static constexpr DateInterval withDuration(Date s, TimeInterval d) { return DateInterval(s, s + d); }

  constexpr Date end() const { return start + duration; }
  // Both ends included, as the platform interval this stands for.
  constexpr bool contains(Date d) const { return d >= start && d <= end(); }

  constexpr bool operator==(const DateInterval&) const = default;
};

}  // namespace orvane
