#include "OrvaneCore/day/DayEvent.h"

#include <algorithm>
#include <limits>

namespace orvane {

using Component = Calendar::Component;

TimeState DayEvent::state(Date now) const {
  if (now >= end) return TimeState::past;
  if (now < start) return TimeState::future;
  return TimeState::current;
}

std::optional<DayEvent::Kind> DayEvent::kindFromRawValue(std::string_view raw) {
  if (raw == "meeting") return Kind::meeting;
  if (raw == "block") return Kind::block;
  return std::nullopt;
}

std::string_view DayEvent::rawValue(Kind kind) { return kind == Kind::block ? "block" : "meeting"; }

WorkHours::WorkHours(int start, int end) : startMinute(start) {
  // Saturate so that a huge start cannot overflow the 60-minute minimum.
  int minimumEnd = start > std::numeric_limits<int>::max() - 60 ? std::numeric_limits<int>::max() : start + 60;
  endMinute = std::max(end, minimumEnd);
}

DateInterval WorkHours::span(Date on, const Calendar& calendar) const {
  // Work hours are what the clock on the wall says, also on a daylight-saving day.
  return DateInterval(calendar.date(startMinute, on), calendar.date(endMinute, on));
}

DateInterval WorkHours::span(Date on, const std::vector<DayEvent>& stretchedFor,
                             const Calendar& calendar) const {
  DateInterval work = span(on, calendar);
  Date low = work.start;
  Date high = work.end();
  Date dayStart = calendar.startOfDay(on);
  Date dayEnd = calendar.dateByAdding(Component::day, 1, dayStart);
  // A block starting at or after the end of low's hour and ending an hour or more before high
  // changes neither: on a full day most do, and are passed over without the calendar's work.
  Date lowHourEnd = calendar.dateInterval(Component::hour, low).end();
  for (const DayEvent& e : stretchedFor) {
    if (e.kind != DayEvent::Kind::block || !(e.end > dayStart) || !(e.start < dayEnd)) continue;
    if (e.start >= lowHourEnd && e.end + 3600.0 <= high) continue;
    Date s = std::max(calendar.dateInterval(Component::hour, e.start).start, dayStart);
    if (s < low) {
      low = s;
      lowHourEnd = calendar.dateInterval(Component::hour, low).end();
    }
    Date h = calendar.dateInterval(Component::hour, e.end).start;
    Date end = h == e.end ? e.end : calendar.dateByAdding(Component::hour, 1, h);
    high = std::max(high, std::min(end, dayEnd));
  }
  return DateInterval(low, high);
}

}  // namespace orvane
