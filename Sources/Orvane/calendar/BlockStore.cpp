/*
 * Converts the calendar permission to and from its stored words, makes a day's sorted, shared
 * event list from any store's events(), and keeps an in-memory store whose writes edit its item
 * list, each failing with failWrites when set.
 */
#include "Orvane/calendar/BlockStore.h"

#include <algorithm>

namespace orvane {

// Any other word gives nullopt, so an unknown stored value is told apart from a real one.
std::optional<Access> accessFromRawValue(std::string_view raw) {
  if (raw == "asking") return Access::asking;
  if (raw == "granted") return Access::granted;
  if (raw == "denied") return Access::denied;
  return std::nullopt;
}

std::string_view rawValue(Access access) {
  switch (access) {
    case Access::asking:
      return "asking";
    case Access::granted:
      return "granted";
    case Access::denied:
      break;
  }
  return "denied";
}

// Each call moves the events into a new shared value, so this version hands out a fresh pointer
// every time.
BlockStore::Day BlockStore::day(DateInterval in) {
  std::vector<DayEvent> events = this->events(in);
  sortForDay(events);
  return std::make_shared<const std::vector<DayEvent>>(std::move(events));
}

void BlockStore::sortForDay(std::vector<DayEvent>& events) {
  auto earlier = [](const DayEvent& x, const DayEvent& y) {
    // By start, ties broken by end: 9:00–9:30 comes before 9:00–10:00.
    return x.start != y.start ? x.start < y.start : x.end < y.end;
  };
  // A source's answer comes sorted already.
  if (!std::is_sorted(events.begin(), events.end(), earlier))
    std::stable_sort(events.begin(), events.end(), earlier);
}

MemoryStore::MemoryStore(std::vector<DayEvent> items, Access access)
    : items(std::move(items)), access_(access) {}

Pending<Access> MemoryStore::requestAccess() {
  return access_;
}

std::vector<DayEvent> MemoryStore::events(DateInterval in) {
  std::vector<DayEvent> out;
  for (const DayEvent& e : items)
    if (e.end > in.start && e.start < in.end()) out.push_back(e);
  return out;
}

Pending<WriteResult> MemoryStore::addBlock(const std::string& title, DateInterval interval) {
  if (failWrites) return WriteResult::failed(*failWrites);
  // Ids run m1, m2, … and are never reused after a delete.
  std::string id = "m" + std::to_string(nextID_++);
  items.emplace_back(id, title, interval.start, interval.end(), DayEvent::Kind::block);
  return WriteResult::done(id);
}

Pending<WriteResult> MemoryStore::moveBlock(const std::string& id, DateInterval to) {
  if (failWrites) return WriteResult::failed(*failWrites);
  auto it = std::find_if(items.begin(), items.end(), [&](const DayEvent& e) { return e.id == id; });
  if (it == items.end()) return WriteResult::failed("Not found");
  it->start = to.start;
  it->end = to.end();
  return WriteResult::done();
}

Pending<WriteResult> MemoryStore::deleteBlock(const std::string& id) {
  if (failWrites) return WriteResult::failed(*failWrites);
  // An id that is not there still reports done.
  std::erase_if(items, [&](const DayEvent& e) { return e.id == id; });
  return WriteResult::done();
}

}  // namespace orvane
