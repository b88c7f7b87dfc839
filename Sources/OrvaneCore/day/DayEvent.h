#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

enum class TimeState { past, current, future };

// One event of today, meeting or block alike.
struct DayEvent {
  enum class Kind { meeting, block };

  std::string id;
  std::string title;
  Date start;
  Date end;
  Kind kind = Kind::meeting;

  DayEvent() = default;
  DayEvent(std::string id, std::string title, Date start, Date end, Kind kind)
      : id(std::move(id)), title(std::move(title)), start(start), end(end), kind(kind) {}

  // From start to the later of start and end: never negative.
  DateInterval interval() const { return DateInterval(start, end); }
  // Current on [start, end): an event of zero length is never current.
  TimeState state(Date now) const;

  static std::optional<Kind> kindFromRawValue(std::string_view raw);
  static std::string_view rawValue(Kind kind);

  bool operator==(const DayEvent&) const = default;
};

// The working day in minutes after local midnight; at least 60 minutes long when built
// through the constructor.
struct WorkHours {
  int startMinute = 540;
  int endMinute = 1080;

  WorkHours() = default;
  WorkHours(int startMinute, int endMinute);

  // The working span of the day that holds `on`: its wall-clock times, also on a
  // daylight-saving day. A reversed span (fields assigned directly) is empty at its start.
  DateInterval span(Date on, const Calendar& calendar) const;
  // The working span widened to whole hours around the day's blocks, never past its midnights.
  DateInterval span(Date on, const std::vector<DayEvent>& stretchedFor, const Calendar& calendar) const;

  bool operator==(const WorkHours&) const = default;
};

}  // namespace orvane
