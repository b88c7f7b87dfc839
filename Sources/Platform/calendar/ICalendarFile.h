#pragma once
// Reading, expanding and editing the events of one iCalendar file with libical. Used by the
// event store only; all times are seconds since 1970 (UTC). Dates (all-day) and times without a
// zone (floating) are read in the store's local zone.
#include <libical/ical.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/day/CalendarRules.h"
#include "Platform/calendar/EventTimes.h"
#include "Platform/system/Expected.h"

namespace orvane::platform::ics {

enum class Status { none, tentative, confirmed, canceled };
enum class PartStat { unknown, pending, accepted, declined, tentative, delegated, completed, inProcess };

struct Attendee {
  std::string address;  // lower case, without "mailto:"
  PartStat status = PartStat::unknown;
};

// One occurrence. `key` names it within its event: empty for a single event, otherwise the
// recurrence instant (seconds, or "dYYYYMMDD" for a date).
struct Occurrence {
  double start = 0;
  double end = 0;
  std::string key;
  double recurs = 0;  // the instant it recurs at (its key's), before an override moved it
  int range = -1;     // the Range it follows, if any
};

// An override with RANGE=THISANDFUTURE: its start shift (wall time of the series' zone), length,
// title and status hold for its occurrence and every later one, until a later such override.
struct Range {
  double from = 0;  // the instant of the occurrence it overrides
  double shift = 0;
  double duration = 0;
  std::string title;
  Status status = Status::none;
};

// A time zone defined in a file, shared by every file that defines it the same way, so that
// recurrences can refer to it without keeping their parsed files.
struct Zone;

// The repeating part of an event, fixed once the file is read.
struct Rules {
  icaltimetype dtstart{};
  std::shared_ptr<const Zone> zone;  // keeps dtstart's zone alive when a file defines it
  double duration = 0;
  // A DURATION of whole days or weeks: each occurrence ends at its own clock time, so the
  // elapsed length differs across a change of the clock.
  std::optional<icaldurationtype> nominal;
  std::vector<std::string> rules;  // RRULE values; a parsed rule is large, so it is parsed when expanded
  std::vector<Occurrence> rdates;
  std::set<std::string> excluded;       // EXDATE keys and keys replaced by overrides
  std::set<std::string> excludedDates;  // EXDATE dates against timed occurrences
  std::vector<Range> ranges;            // by `from`
  double rangeReach = 0;                // how far a range may move an occurrence, either way
  double startSeconds = 0;              // DTSTART's
  double firstStart = 0;                // the earliest occurrence's: an RDATE may come before DTSTART
  double lastEnd = std::numeric_limits<double>::infinity();  // known when every rule ends
};

// The repeating part of an event and the last window it was expanded for.
struct Recurrence : Rules {
  // Expansion cache and the give-up mark (too dense or too costly; kept until the file changes).
  double cachedFrom = std::numeric_limits<double>::quiet_NaN();
  double cachedTo = std::numeric_limits<double>::quiet_NaN();
  std::vector<Occurrence> cached;
  bool gaveUp = false;
};

// One VEVENT of a file: a single event, an override (recurrenceKey set) or a recurring master.
struct Event {
  std::string uid;
  int ordinal = 0;  // among events of the file with the same uid and recurrence key
  std::string title;
  Status status = Status::none;
  bool allDay = false;
  double start = 0;
  double end = 0;
  std::string recurrenceKey;
  std::optional<double> thisAndFuture;  // an override's recurrence instant, with RANGE=THISANDFUTURE
  std::vector<Attendee> attendees;
  std::unique_ptr<Recurrence> recurrence;
};

struct File {
  std::vector<Event> events;
  std::vector<std::string> problems;
};

// Where a write goes: the event (uid, ordinal) and, for a recurring one, the occurrence.
struct Target {
  std::string uid;
  int ordinal = 0;
  std::string recurrenceKey;
};

// The events of a file, or nothing (with the reason in `problem`) when it is not a calendar.
std::optional<File> parse(const std::string& text, icaltimezone* local, std::string& problem);

using CalendarRules::overlaps;

// The occurrences of a recurring event that overlap [from, to), cached for the last window.
// Empty, with `problem` set once, when the rule is too dense or too costly to expand.
const std::vector<Occurrence>& occurrences(Recurrence& recurrence, double from, double to,
                                           icaltimezone* local, std::string& problem);

// A new file's text holding one event.
std::string newEvent(const std::string& uid, const std::string& title, double start, double end, double now);
// The file's text with the target occurrence at new times; a recurring event gets an override.
// Fails, in the user's words, when the file cannot be read or changed or the target is gone.
Expected<std::string> retime(const std::string& text, const Target& target, double start, double end,
                             double now, icaltimezone* local);
// The file's text without the target occurrence, or nothing when no other content is left;
// fails as retime does.
Expected<std::optional<std::string>> removeOccurrence(const std::string& text, const Target& target,
                                                      double now, icaltimezone* local);

}  // namespace orvane::platform::ics
