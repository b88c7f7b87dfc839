#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// The steps of the first-run card, in order.
class OnboardingStep {
 public:
  enum Value : unsigned char { welcome, calendar, block, claude, start };

  constexpr OnboardingStep(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 5> allCases{welcome, calendar, block, claude, start};
  static constexpr int count = 5;

  // 0 to 4; anything else gives no step.
  static std::optional<OnboardingStep> fromRawValue(int raw);
  int rawValue() const { return int(value_); }

  // Without calendar access the first-block step is skipped both ways.
  std::optional<OnboardingStep> next(bool calendarGranted) const;
  std::optional<OnboardingStep> previous(bool calendarGranted) const;
  // The card's heading.
  std::string_view title() const;
  // The name in usage events.
  std::string_view analyticsName() const;

 private:
  Value value_;
};

// The made-up day shown until a calendar is brought in, and the suggested gap for a first block.
namespace OnboardingSample {

// The template's nine hours, stretched over the work-hours span on a 15-minute grid.
std::vector<DayEvent> events(DateInterval span);
// The first free stretch of `length` seconds from the next quarter hour (or the span's start)
// that fits in the span; none when there is none.
std::optional<DateInterval> gap(const std::vector<DayEvent>& events, Date now, DateInterval span,
                                const Calendar& calendar, TimeInterval length);

}  // namespace OnboardingSample
}  // namespace orvane

template <>
struct std::hash<orvane::OnboardingStep> {
  std::size_t operator()(orvane::OnboardingStep step) const noexcept {
    return std::hash<int>()(step.rawValue());
  }
};
