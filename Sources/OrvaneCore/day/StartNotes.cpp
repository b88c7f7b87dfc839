/*
 * Picks the events whose start, or whose start less a lead, fell in the window since the previous
 * check, and builds the note texts. due and headsUpDue share the same window test and the same
 * ordering. headsUpDue tests shifted copies but returns the original events, so callers still see
 * the real starts.
 */
#include "OrvaneCore/day/StartNotes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane::StartNotes {
namespace {

bool isDue(const DayEvent& e, Date moment, Date lastCheck, Date now, TimeInterval staleAfter) {
  // Example: lastCheck 9:00, now 9:05, staleAfter 600. A start at 9:03 is due, one at exactly 9:00
  // is not, and an event ending at or before its moment never is.
  return moment > lastCheck && moment <= now && (now - moment) < staleAfter && e.end > moment;
}

bool noteOrder(const DayEvent& a, const DayEvent& b) {
  if (a.start != b.start) return a.start < b.start;
  // At equal starts a block sorts before a meeting.
  if (a.kind != b.kind) return a.kind == DayEvent::Kind::block;
  return a.title < b.title;
}

}  // namespace

std::vector<DayEvent> due(const std::vector<DayEvent>& events, Date lastCheck, Date now,
                          TimeInterval staleAfter) {
  std::vector<DayEvent> out;
  for (const DayEvent& e : events) {
    if (isDue(e, e.start, lastCheck, now, staleAfter)) out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(), noteOrder);
  return out;
}

std::vector<DayEvent> headsUpDue(const std::vector<DayEvent>& events, Date lastCheck, Date now,
                                 TimeInterval lead, TimeInterval staleAfter) {
  std::vector<DayEvent> shifted;
  for (const DayEvent& e : events) {
    // An event that has already started gets no heads-up, even if its shifted moment lies in the
    // window.
    if (!(e.start > now)) continue;
    DayEvent copy = e;
    copy.start = e.start - lead;
    if (isDue(copy, copy.start, lastCheck, now, staleAfter)) shifted.push_back(std::move(copy));
  }
  std::stable_sort(shifted.begin(), shifted.end(), noteOrder);
  std::vector<DayEvent> out;
  for (const DayEvent& copy : shifted) {
    // Each sorted copy is traced back to the first event in the list that has the same id.
    auto original =
        std::find_if(events.begin(), events.end(), [&](const DayEvent& e) { return e.id == copy.id; });
    if (original != events.end()) out.push_back(*original);
  }
  return out;
}

std::string untilText(const DayEvent& event, ClockStyle style, const Calendar& calendar) {
  return "until " + Format::time(event.end, style, calendar);
}

std::string soonText(TimeInterval lead) {
  double minutes = std::trunc(lead / 60);
  std::int64_t whole = 0;
  // The literal rounds to 2^63, so this test catches every value past the int64 maximum.
  if (minutes >= 9223372036854775807.0) {  // 2^63: the first value past the range
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (minutes < -9223372036854775807.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else if (!std::isnan(minutes)) {
    whole = std::int64_t(minutes);
  }
  return "in " + std::to_string(whole) + " min";
}

}  // namespace orvane::StartNotes
