#pragma once
// What the parts of ICalendarFile (reading, zones and times, expansion, editing) share; for
// those files only.
#include <libical/ical.h>

#include <memory>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/calendar/ICalendarFile.h"

namespace orvane::platform::ics {

struct Zone {
  icaltimezone* zone = nullptr;
  std::string definition;
  Zone(icaltimezone* z, std::string d) : zone(z), definition(std::move(d)) {}
  ~Zone() { icaltimezone_free(zone, 1); }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
};

namespace detail {

constexpr double kDay = 86400;

struct Owned {
  icalcomponent* c;
  explicit Owned(icalcomponent* c) : c(c) {}
  ~Owned() {
    if (c) icalcomponent_free(c);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

inline std::string takeString(char* s) {
  std::string out = s ? s : "";
  free(s);
  return out;
}

inline icaltimezone* utc() {
  return icaltimezone_get_utc_timezone();
}

// A copy of a zone defined in a file that lives apart from the file's tree, shared with every
// file that defines it the same way; null when it cannot be made. `written` is the zone's
// VTIMEZONE as the file wrote it, when known: files that write it alike share it without
// libical writing each one out again.
std::shared_ptr<const Zone> sharedZone(icaltimezone* defined, std::string_view written = {});

// The shared copies of the zones one file defines, taken as its times are read: converting with
// a copy expands the zone's changes once for every file that defines it the same way, rather
// than once a file (under libical's one lock for all zones).
struct ZoneCopies {
  std::unordered_map<icaltimezone*, std::shared_ptr<const Zone>> byFileZone;
  // The text the file's tree was parsed from, and its VTIMEZONE blocks by TZID (found once,
  // when the first zone is looked for; a TZID written twice is not among them).
  std::string_view text;
  std::optional<std::unordered_map<std::string_view, std::string_view>> written;

  explicit ZoneCopies(std::string_view parsedText = {}) : text(parsedText) {}
  icaltimezone* copyOf(icaltimezone* fileZone);
  // The copy that owns `zone`; null for a system zone. `zone` is a file's own (and dies with
  // its tree) when the copy could not be made.
  std::shared_ptr<const Zone> owner(const icaltimezone* zone, bool& filesOwn) const;
};

// The zone a time property names through TZID: the file's own VTIMEZONE first (or its shared
// copy), then the system zone database; an unknown zone leaves the time floating (read as local).
icaltimezone* zoneOf(icalproperty* p, icalcomponent* cal, ZoneCopies* copies);
icaltimetype attachZone(icaltimetype t, icalproperty* p, icalcomponent* cal, ZoneCopies* copies = nullptr);
// The zone a time is wall time of: its own, none for UTC, the local one for dates and
// floating times.
const icaltimezone* wallZone(const icaltimetype& t, icaltimezone* local);
// Seconds since 1970 of a time: zoned as its zone, dates and floating times as local.
double toSeconds(icaltimetype t, icaltimezone* local);
// A time in the same form as `form` (its zone, UTC, floating or date).
icaltimetype fromSeconds(double seconds, const icaltimetype& form, icaltimezone* local);
std::string dateKey(const icaltimetype& t);
std::string keyOf(const icaltimetype& t, icaltimezone* local);
bool validTime(const icaltimetype& t);

// A daily or coarser rule whose hour, minute and second lists make more occurrences on one day
// than a day can show.
bool tooDenseForADay(const icalrecurrencetype& r);
// Rules libical cannot expand in bounded time.
bool expandable(const icalrecurrencetype& r);
// How long after its start a counted rule's last occurrence starts at the latest, when each of
// its periods (a day, week, month or year, times its interval) surely holds an occurrence: then
// its COUNT periods hold them all. Nothing when a period may hold none.
std::optional<double> countedReach(const icalrecurrencetype& r, const icaltimetype& start);

// The occurrences of a daily or coarser rule of the plainest kinds (no filters but the weekdays
// of a weekly rule, the one day of a monthly rule, nothing on a yearly one), in the wall time of
// `start`, found with date arithmetic: libical steps every rule through ICU's calendars, which
// made most of the cost of loading a large calendar. As libical does, a start the rule does not
// name is no occurrence of it (and not counted); the caller shows it all the same.
class PlainSteps {
 public:
  static std::optional<PlainSteps> of(const icalrecurrencetype& rule, const icaltimetype& start);
  // Goes on from the period that holds `day` (uncounted rules only; earlier days are left out).
  void skipTo(const icaltimetype& day);
  // The next occurrence; the null time after the last.
  icaltimetype next();

 private:
  PlainSteps() = default;
  static constexpr long kPastTheEnd = LONG_MAX;
  // The day (since 1970) of a period's index-th occurrence, or kPastTheEnd.
  long dayOf(long period, std::size_t index) const;
  icalrecurrencetype_frequency freq_ = ICAL_NO_RECURRENCE;
  int interval_ = 1;
  int count_ = 0;
  icaltimetype start_{};
  icaltimetype until_{};
  long startDay_ = 0;
  long base_ = 0;     // the first period's first day (daily, weekly), month since year 0, or year
  int monthDay_ = 0;  // a monthly rule's day of the month, 1..28; or its weekday (0 Sunday)
  int weekday_ = 0;   // at its place in the month, 1..4 from the start or -1..-4 from the end
  int position_ = 0;
  std::vector<int> weekdays_;  // a weekly rule's days, as days after its week's first
  long period_ = 0;
  std::size_t index_ = 0;
  int given_ = 0;
};

struct Found {
  icalcomponent* event;
  icalcomponent* calendar;  // the VCALENDAR holding it, or null
};

std::vector<Found> eventsOf(icalcomponent* root);
std::optional<std::string> recurrenceKeyOf(icalcomponent* ev, icalcomponent* cal, icaltimezone* local,
                                           ZoneCopies* copies = nullptr);
bool isRecurring(icalcomponent* ev);

// A VTIMEZONE taken out of the tree because expanding it would cost too much.
struct SetAside {
  icalcomponent* parent;
  icalcomponent* zone;
  std::string tzid;
};

// Takes the file's costly zones out of the tree (their TZIDs then name the system zone of that
// name); the caller frees them or puts them back.
std::vector<SetAside> setAsideCostlyZones(icalcomponent* root);
// The zones set aside, all with a system zone of their name; false (and `problem` set) otherwise.
bool replaceable(const std::vector<SetAside>& zones, std::string& problem);
// NUL never belongs in a calendar file; libical would stop reading at the first one.
std::string withoutNul(std::string_view text);

}  // namespace detail
}  // namespace orvane::platform::ics
