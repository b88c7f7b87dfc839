#pragma once
// What every calendar source decides the same way about the events it reads: who the user is
// among an event's attendees, whether the user declined it, and which events a window of time
// can hold.
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace orvane::CalendarRules {

// An address as attendees and owners are compared: ASCII lower case, without "mailto:".
std::string address(std::string_view written);

// One attendee of an event: its address (as `address` gives it) and whether it declined.
struct Answer {
  std::string_view address;
  bool declined = false;
};

// Whether the user declined the event: the first attendee whose address is one of the user's
// answers for the user; an empty address is nobody's.
bool declinedByUser(std::span<const Answer> attendees, const std::set<std::string>& owners);

// Events longer than this are kept out of a source's index by start and looked at on every
// query: the index is searched from `longEvent` before a window's start.
inline constexpr double longEvent = 2 * 86400.0;

inline bool isLong(double start, double end) {
  return end - start > longEvent;
}

// The earliest start of an event in the index by start that can still reach `from`.
inline double earliestIndexedStart(double from) {
  return from - longEvent;
}

// A span overlaps [from, to) when it starts before `to` and ends after `from`; an instant
// (a zero-length event) counts when it lies inside, so one at midnight belongs to the day it
// starts.
inline bool overlaps(double start, double end, double from, double to) {
  return start < to && (end > from || (end == start && start >= from));
}

}  // namespace orvane::CalendarRules
