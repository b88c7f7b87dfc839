#pragma once
#include <functional>
#include <optional>
#include <string_view>

#include "OrvaneCore/time/Date.h"

namespace orvane {

// A closed range of horizontal positions in points.
struct ClosedRange {
  double lowerBound = 0;
  double upperBound = 0;
  bool operator==(const ClosedRange&) const = default;
};

// The two parts of the panel's axis once the working day is over.
class DayPart {
 public:
  enum Value : unsigned char { work, afterWork };

  constexpr DayPart(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static std::optional<DayPart> fromRawValue(std::string_view raw);
  std::string_view rawValue() const;

 private:
  Value value_;
};

// The panel's axis: one wide span, and after work a narrow strip holding the other part.
struct DaySplit {
  struct Axes {
    ClosedRange wide;
    std::optional<ClosedRange> narrow;
    bool operator==(const Axes&) const = default;
  };

  DateInterval wide;
  std::optional<DateInterval> narrow;
  std::optional<DayPart> open;

  // The share of the axis width the narrow strip takes.
  static constexpr double narrowShare = 0.16;

  DaySplit(DateInterval wide, std::optional<DateInterval> narrow = std::nullopt,
           std::optional<DayPart> open = std::nullopt)
      : wide(wide), narrow(narrow), open(open) {}

  // The work part is the earlier one, so it sits on the left while the evening is open.
  bool narrowOnLeft() const { return open == DayPart::afterWork; }
  // The axis x0...x1 divided into the wide part and the narrow strip, `gap` points apart.
  Axes axes(double x0, double x1, double gap) const;

  bool operator==(const DaySplit&) const = default;
};

namespace DayLayout {

// Unsplit while work lasts; from the end of work on, the work part and the rest of the day,
// the evening open unless the user opened the work part.
DaySplit split(DateInterval work, DateInterval shown, DateInterval day, Date now,
               std::optional<DayPart> open);

}  // namespace DayLayout

}  // namespace orvane

template <>
struct std::hash<orvane::DayPart> {
  std::size_t operator()(orvane::DayPart part) const noexcept {
    return std::hash<int>()(int(orvane::DayPart::Value(part)));
  }
};
