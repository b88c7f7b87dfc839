#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// The meetings the user hid for one day. A set from another day hides nothing.
struct HiddenMeetings {
  // The platform's distant past (year 1), in seconds since 1970: the day of a value that
  // never hid anything.
  static constexpr double distantPastSeconds = -62135769600.0;

  Date day{distantPastSeconds};
  std::set<std::string> keys;

  HiddenMeetings() = default;
  HiddenMeetings(Date day, std::set<std::string> keys) : day(day), keys(std::move(keys)) {}

  // "id@start", the start as whole seconds since 1970 (truncated), so a moved
  // occurrence of the same event is not hidden by it.
  static std::string key(const DayEvent& event);

  std::vector<DayEvent> visible(std::vector<DayEvent> events, Date today, const Calendar& calendar) const;
  // Whether anything is hidden on the day of `today`: when not, every event is visible.
  bool hidesOn(Date today, const Calendar& calendar) const;
  // Meetings only; a hide on a new day starts a fresh set.
  void hide(const DayEvent& event, Date today, const Calendar& calendar);
  void unhide(const DayEvent& event);

  // The stored JSON: {"day": seconds since 2001-01-01 UTC, "keys": [...]}.
  std::string encoded() const;
  // Anything that does not read as that object gives the empty value.
  static HiddenMeetings decoded(std::string_view json);

  bool operator==(const HiddenMeetings&) const = default;
};

}  // namespace orvane
