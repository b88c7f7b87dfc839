/*
 * Gives every source the same event order: by start, then end, then id.
 */
#include "Platform/calendar/CalendarSource.h"

#include <algorithm>

namespace orvane::platform {

bool CalendarSource::earlier(const Event& a, const Event& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.id < b.id;
}

void CalendarSource::sortByStart(std::vector<Event>& events) {
  std::sort(events.begin(), events.end(), earlier);
}

}  // namespace orvane::platform
