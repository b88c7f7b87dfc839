/*
 * Steps the first-run card through its five screens and builds the sample day shown before a
 * calendar is brought in. next and previous walk one path that skips the block step in both
 * directions when calendar access is not granted, so previous undoes next for either flag. events
 * scales a fixed nine-hour template onto the caller's span and snaps each row to quarter hours.
 * gap scans such a list, or any other, for the first free stretch of the asked length.
 */
#include "OrvaneCore/day/Onboarding.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orvane {

std::optional<OnboardingStep> OnboardingStep::fromRawValue(int raw) {
  // count must stay equal to the length of allCases, or the index would leave the array.
  if (raw < 0 || raw >= count) return std::nullopt;
  return OnboardingStep(allCases[std::size_t(raw)]);
}

std::optional<OnboardingStep> OnboardingStep::next(bool calendarGranted) const {
  switch (value_) {
    case welcome:
      return OnboardingStep(calendar);
    case calendar:
      return OnboardingStep(calendarGranted ? block : claude);
    case block:
      return OnboardingStep(claude);
    case claude:
      return OnboardingStep(start);
    case start:
      return std::nullopt;
  }
  // Reached only for a Value outside the five listed cases.
  return std::nullopt;
}

std::optional<OnboardingStep> OnboardingStep::previous(bool calendarGranted) const {
  switch (value_) {
    case welcome:
      return std::nullopt;
    case calendar:
      return OnboardingStep(welcome);
    case block:
      return OnboardingStep(calendar);
    case claude:
      return OnboardingStep(calendarGranted ? block : calendar);
    case start:
      return OnboardingStep(claude);
  }
  return std::nullopt;
}

std::string_view OnboardingStep::title() const {
  switch (value_) {
    case welcome:
      return "Welcome to Vantor";
    case calendar:
      return "Bring in your calendar";
    case block:
      return "Make your first block";
    case claude:
      return "Connect your AI";
    case start:
      return "You're set";
  }
  return "";
}

std::string_view OnboardingStep::analyticsName() const {
  switch (value_) {
    case welcome:
      return "welcome";
    case calendar:
      return "calendar";
    case block:
      return "first_block";
    case claude:
      return "connect_ai";
    case start:
      return "all_set";
  }
  return "";
}

namespace OnboardingSample {
namespace {

struct Row {
  double startHour, endHour;
  const char* title;
  DayEvent::Kind kind;
};

constexpr double templateSeconds = 32400;
constexpr double quarter = 900;

constexpr Row rows[] = {
    {0.5, 1, "Standup", DayEvent::Kind::meeting},           {1, 2.5, "Deep work", DayEvent::Kind::block},
    {2.5, 3.5, "Write launch post", DayEvent::Kind::block}, {3.5, 4.5, "Lunch", DayEvent::Kind::block},
    {5, 5.75, "Call with Vessa", DayEvent::Kind::meeting},  {6, 7.5, "Plan next week", DayEvent::Kind::block},
    {8, 8.5, "Design review", DayEvent::Kind::meeting},
};

}  // namespace

std::vector<DayEvent> events(DateInterval span) {
  // Example: an 8-hour span gives scale 28800/32400 ≈ 0.889. The first row's 0.5 h becomes 1600 s,
  // and 1600/900 ≈ 1.78 rounds to 2, so it starts 1800 s into the span.
  double scale = span.duration / templateSeconds;
  // std::round rounds halves away from zero.
  auto offset = [&](double hour) { return std::round(hour * 3600 * scale / quarter) * quarter; };
  std::vector<DayEvent> out;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // Clamping to the span's end, together with the end > start test below, drops rows pushed past
    // a short span and rows whose two ends round to the same quarter.
    Date start = std::min(span.start + offset(row.startHour), span.end());
    Date end = std::min(span.start + offset(row.endHour), span.end());
    // Ids come from the template index, so a dropped row leaves a gap in the numbering.
    if (end > start) out.emplace_back("sample-" + std::to_string(i), row.title, start, end, row.kind);
  }
  return out;
}

std::optional<DateInterval> gap(const std::vector<DayEvent>& events, Date now, DateInterval span,
                                const Calendar& calendar, TimeInterval length) {
  Date dayStart = calendar.startOfDay(now);
  // Rounds now up to the next quarter hour counted from the start of its day: 9:07 becomes 9:15,
  // and 9:15 stays 9:15.
  Date candidate = dayStart + std::ceil((now - dayStart) / quarter) * quarter;
  // A span that begins later starts the search at its own start, which need not lie on the quarter
  // grid.
  if (span.start >= candidate) candidate = span.start;
  for (;;) {
    if (candidate + length > span.end()) return std::nullopt;
    // The overlap test is half-open: an event ending exactly at the candidate, or starting exactly
    // at its end, does not block it.
    bool taken = std::any_of(events.begin(), events.end(), [&](const DayEvent& e) {
      return e.start < candidate + length && e.end > candidate;
    });
    if (!taken) return DateInterval(candidate, candidate + length);
    // Each step moves a quarter hour later, until the stretch no longer fits before the span ends.
    candidate = candidate + quarter;
  }
}

}  // namespace OnboardingSample
}  // namespace orvane
