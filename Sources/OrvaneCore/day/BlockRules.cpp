/*
 * Applies the booking rules for a day's blocks. Times snap to multiples of `step` from the start
 * of their calendar day, and `gap` finds the free room around a point or a block among occupied
 * intervals inside bounds. newBlock, move and resize clamp a snapped drag into that room.
 * mergePlan collects same-named blocks that touch a target end to end, and validateRequest checks
 * a requested start and end against today and the other events, answering with a Refusal whose
 * message() is the text the user sees.
 */
#include "OrvaneCore/day/BlockRules.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "OrvaneCore/text/Text.h"

namespace orvane {

std::string Refusal::message() const {
  // Only overlap and failed use payload_: overlap quotes it, failed appends it.
  switch (kind_) {
    case Kind::overlap:
      return "It overlaps \"" + payload_ + "\". Pick a free time.";
    case Kind::failed:
      return "Calendar didn't save it. " + payload_;
    case Kind::outsideToday:
      return "Vantor only books blocks for today.";
    case Kind::tooShort:
      return "Blocks are at least 15 minutes.";
    case Kind::endBeforeStart:
      return "The end has to be after the start.";
    case Kind::notABlock:
      return "That is a meeting. Meetings are read only here.";
    case Kind::notFound:
      return "No block with that id today.";
    case Kind::emptyTitle:
      return "Give the block a name.";
  }
  return {};
}

namespace BlockRules {
namespace {

// Trimmed of white space and line breaks and lower-cased the same way in every locale.
std::string nameKey(const std::string& title) {
  std::string_view trimmed = Text::trimmed(title, Text::Spaces::unicode);
  // Pure ASCII takes the cheap path; anything else is lower-cased by ICU's root locale, so the key
  // never depends on the user's language.
  bool ascii = std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return (unsigned char)c < 0x80; });
  if (ascii) return Text::lowerASCII(trimmed);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(trimmed);
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

Date snap(Date date, const Calendar& calendar) {
  Date dayStart = calendar.startOfDay(date);
  // std::round sends halves away from zero: with a 15-minute step and a day starting at 0:00, 9:07
  // becomes 9:00 and 9:08 becomes 9:15.
  return dayStart + std::round((date - dayStart) / step) * step;
}

// Example: bounds 8:00–18:00, occupied 9–10 and 12–13, p at 11:00 gives low 10:00, high 12:00,
// room 10–12.
std::optional<DateInterval> gap(Date p, const std::vector<DateInterval>& occupied, DateInterval bounds) {
  Date low = bounds.start;
  Date high = bounds.end();
  for (const DateInterval& o : occupied) {
    Date end = o.end();
    // A point inside an occupied interval has no room; a point exactly at an interval's end counts
    // as free.
    if (o.start <= p && p < end) return std::nullopt;
    if (end <= p) low = std::max(low, end);
    if (o.start > p) high = std::min(high, o.start);
  }
  if (high > low) return DateInterval(low, high);
  return std::nullopt;
}

DateInterval gap(DateInterval s, const std::vector<DateInterval>& occupied, DateInterval bounds) {
  Date low = bounds.start;
  Date high = bounds.end();
  for (const DateInterval& o : occupied) {
    Date end = o.end();
    // Intervals that overlap s move neither edge, so the block's own entry in occupied does not
    // shrink its room, and the result always covers s.
    if (end <= s.start) low = std::max(low, end);
    if (o.start >= s.end()) high = std::min(high, o.start);
  }
  return DateInterval(std::min(s.start, low), std::max(s.end(), high));
}

std::optional<DateInterval> newBlock(Date anchor, Date current, const std::vector<DateInterval>& occupied,
                                     DateInterval bounds, const Calendar& calendar) {
  if (!bounds.contains(anchor)) return std::nullopt;
  std::optional<DateInterval> room = gap(anchor, occupied, bounds);
  if (!room) return std::nullopt;
  Date s = snap(std::min(anchor, current), calendar);
  Date e = snap(std::max(anchor, current), calendar);
  // A click or a drag shorter than one step still gives one step, extended from the anchor in the
  // drag's direction.
  if (e - s < step) {
    if (current < anchor) {
      s = e - step;
    } else {
      e = s + step;
    }
  }
  s = std::max(s, room->start);
  e = std::min(e, room->end());
  // Clamping to the room can cut it below one step, for example in a narrow slot; then there is no
  // block.
  if (e - s >= step) return DateInterval(s, e);
  return std::nullopt;
}

DateInterval move(DateInterval block, TimeInterval by, const std::vector<DateInterval>& occupied,
                  DateInterval bounds, const Calendar& calendar) {
  DateInterval room = gap(block, occupied, bounds);
  Date latest = room.end() - block.duration;
  if (latest < room.start) return block;
  // Only the new start is snapped, then clamped so the whole unchanged duration stays inside the
  // room.
  Date start = std::min(std::max(snap(block.start + by, calendar), room.start), latest);
  return DateInterval::withDuration(start, block.duration);
}

DateInterval resize(DateInterval block, Edge edge, Date to, const std::vector<DateInterval>& occupied,
                    DateInterval bounds, const Calendar& calendar) {
  DateInterval room = gap(block, occupied, bounds);
  Date t = snap(to, calendar);
  // The end stays at least one step after the start even when that passes the room's end; the
  // start edge likewise stays one step before the end.
  if (edge == Edge::end)
    return DateInterval(block.start, std::max(std::min(room.end(), t), block.start + step));
  return DateInterval(std::min(std::max(room.start, t), block.end() - step), block.end());
}

std::optional<MergePlan> mergePlan(const std::string& id, const std::vector<DayEvent>& events) {
  auto target = std::find_if(events.begin(), events.end(), [&](const DayEvent& e) { return e.id == id; });
  if (target == events.end() || target->kind != DayEvent::Kind::block) return std::nullopt;
  const std::string name = nameKey(target->title);
  Date mergedStart = target->start;
  // Taking the max keeps the span from running backwards when the target's end lies before its
  // start.
  Date mergedEnd = std::max(target->start, target->end);
  std::vector<std::string> absorbed;

  // Passes repeat until one absorbs nothing. An event drops out of later passes as soon as it
  // is known never to merge: not a block, the target's id, another name, or an id already
  // absorbed. Ids are compared by hash first.
  struct Candidate {
    Date start, end;
    std::size_t idHash;
    const DayEvent* event;
    bool alive;
  };
  std::hash<std::string> hash;
  const std::size_t targetHash = hash(target->id);
  std::vector<Candidate> candidates;
  candidates.reserve(events.size());
  for (const DayEvent& e : events) {
    if (e.kind != DayEvent::Kind::block) continue;
    std::size_t h = hash(e.id);
    if (h == targetHash && e.id == target->id) continue;
    candidates.push_back({e.start, e.end, h, &e, true});
  }

  bool absorbedAny = true;
  while (absorbedAny) {
    absorbedAny = false;
    for (Candidate& c : candidates) {
      // Only exact touching merges; a gap or an overlap never does. A touching block with another
      // name is dropped for good.
      if (!c.alive || !(c.end == mergedStart || c.start == mergedEnd)) continue;
      if (nameKey(c.event->title) != name) {
        c.alive = false;
        continue;
      }
      mergedStart = std::min(mergedStart, c.start);
      mergedEnd = std::max(mergedEnd, c.end);
      absorbed.push_back(c.event->id);
      // Other events with the same id are dropped, so each id is absorbed once.
      for (Candidate& other : candidates) {
        if (other.alive && other.idHash == c.idHash && other.event->id == c.event->id) other.alive = false;
      }
      absorbedAny = true;
    }
    std::erase_if(candidates, [](const Candidate& c) { return !c.alive; });
  }
  if (absorbed.empty()) return std::nullopt;
  // Passes absorb in event order; sorting gives the same list for any order.
  std::sort(absorbed.begin(), absorbed.end());
  return MergePlan{id, DateInterval(mergedStart, mergedEnd), std::move(absorbed)};
}

Result<DateInterval> validateRequest(Date start, Date end, const std::optional<std::string>& excluding,
                                     const std::vector<DayEvent>& events, DateInterval today,
                                     const Calendar& calendar) {
  // Checked before snapping and again after it: 9:01–9:06 snaps to 9:00–9:00 with a 15-minute step
  // and is refused as too short.
  if (!(end > start)) return Refusal::endBeforeStart();
  Date s = snap(start, calendar);
  Date e = snap(end, calendar);
  if (e - s < step) return Refusal::tooShort();
  if (s < today.start || e > today.end()) return Refusal::outsideToday();
  for (const DayEvent& event : events) {
    if (excluding && event.id == *excluding) continue;
    // Every kind of event counts, meetings too, compared against the snapped times; ends that only
    // touch do not overlap. The first overlapping title found is reported.
    if (event.start < e && event.end > s) return Refusal::overlap(event.title);
  }
  return DateInterval(s, e);
}

}  // namespace BlockRules
}  // namespace orvane
