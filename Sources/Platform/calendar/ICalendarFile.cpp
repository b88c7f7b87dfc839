#include "Platform/calendar/ICalendarFile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "OrvaneCore/text/Text.h"

namespace orvane::platform::ics {

struct Zone {
  icaltimezone* zone = nullptr;
  std::string definition;
  Zone(icaltimezone* z, std::string d) : zone(z), definition(std::move(d)) {}
  ~Zone() { icaltimezone_free(zone, 1); }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
};

namespace {

// Expansion bounds: a rule that needs more steps, yields more occurrences in one window, or
// takes longer than this is given up (and logged by the caller) rather than hanging the day.
constexpr long kMaxSteps = 50000;
constexpr std::size_t kMaxPerWindow = 1000;
constexpr auto kMaxExpansionTime = std::chrono::milliseconds(200);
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

std::string takeString(char* s) {
  std::string out = s ? s : "";
  free(s);
  return out;
}

icaltimezone* utc() {
  return icaltimezone_get_utc_timezone();
}

// The zones files define, one per distinct definition, while anything refers to it; the last
// few used of an ordinary size stay even without a reference, as most files of a folder define
// the same zones. Never destroyed, so that it outlives every zone.
struct ZoneRegistry {
  static constexpr std::size_t kKeptRecent = 8;
  static constexpr std::size_t kKeptSize = 16u << 10;
  std::mutex lock;
  std::unordered_map<std::string, std::weak_ptr<const Zone>> zones;
  std::vector<std::shared_ptr<const Zone>> recent;  // most recent last

  // Marks `zone` used; returns the zone no longer kept, to be let go of outside the lock (its
  // deleter takes the lock).
  std::shared_ptr<const Zone> used(const std::shared_ptr<const Zone>& zone) {
    std::shared_ptr<const Zone> out;
    if (zone->definition.size() > kKeptSize) return out;
    auto it = std::find(recent.begin(), recent.end(), zone);
    if (it != recent.end()) recent.erase(it);
    recent.push_back(zone);
    if (recent.size() > kKeptRecent) {
      out = std::move(recent.front());
      recent.erase(recent.begin());
    }
    return out;
  }
};

ZoneRegistry& zoneRegistry() {
  static auto* registry = new ZoneRegistry;
  return *registry;
}

// A copy of a zone defined in a file that lives apart from the file's tree, shared with every
// file that defines it the same way; null when it cannot be made.
std::shared_ptr<const Zone> sharedZone(icaltimezone* defined) {
  icalcomponent* component = icaltimezone_get_component(defined);
  if (!component) return nullptr;
  std::string definition = takeString(icalcomponent_as_ical_string_r(component));
  ZoneRegistry& registry = zoneRegistry();
  std::shared_ptr<const Zone> dropped;  // destroyed after the lock is released
  std::lock_guard<std::mutex> hold(registry.lock);
  std::weak_ptr<const Zone>& slot = registry.zones[definition];
  std::shared_ptr<const Zone> zone = slot.lock();
  if (!zone) {
    icaltimezone* made = icaltimezone_new();
    if (!made || !icaltimezone_set_component(made, icalcomponent_new_clone(component))) {
      if (made) icaltimezone_free(made, 1);
      registry.zones.erase(definition);
      return nullptr;
    }
    zone.reset(new Zone(made, definition), [](const Zone* z) {
      {
        ZoneRegistry& r = zoneRegistry();
        std::lock_guard<std::mutex> held(r.lock);
        auto it = r.zones.find(z->definition);
        // A newer copy may have taken the place of this one already.
        if (it != r.zones.end() && it->second.expired()) r.zones.erase(it);
      }
      delete z;
    });
    slot = zone;
  }
  dropped = registry.used(zone);
  return zone;
}

// The shared copies of the zones one file defines, taken as its times are read: converting with
// a copy expands the zone's changes once for every file that defines it the same way, rather
// than once a file (under libical's one lock for all zones).
struct ZoneCopies {
  std::unordered_map<icaltimezone*, std::shared_ptr<const Zone>> byFileZone;

  icaltimezone* copyOf(icaltimezone* fileZone) {
    auto it = byFileZone.find(fileZone);
    if (it == byFileZone.end()) it = byFileZone.emplace(fileZone, sharedZone(fileZone)).first;
    return it->second ? it->second->zone : fileZone;
  }
  // The copy that owns `zone`; null for a system zone. `zone` is a file's own (and dies with
  // its tree) when the copy could not be made.
  std::shared_ptr<const Zone> owner(const icaltimezone* zone, bool& filesOwn) const {
    filesOwn = false;
    for (const auto& [fileZone, copy] : byFileZone) {
      if (copy && copy->zone == zone) return copy;
      if (!copy && fileZone == zone) filesOwn = true;
    }
    return nullptr;
  }
};

// The zone a time property names through TZID: the file's own VTIMEZONE first (or its shared
// copy), then the system zone database; an unknown zone leaves the time floating (read as local).
icaltimezone* zoneOf(icalproperty* p, icalcomponent* cal, ZoneCopies* copies) {
  icalparameter* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
  const char* id = param ? icalparameter_get_tzid(param) : nullptr;
  if (!id || !*id) return nullptr;
  if (cal && icalcomponent_isa(cal) == ICAL_VCALENDAR_COMPONENT)
    if (icaltimezone* z = icalcomponent_get_timezone(cal, id)) return copies ? copies->copyOf(z) : z;
  return EventTimes::systemZone(id);
}

icaltimetype attachZone(icaltimetype t, icalproperty* p, icalcomponent* cal, ZoneCopies* copies = nullptr) {
  if (t.is_date || icaltime_is_utc(t)) return t;
  t.zone = zoneOf(p, cal, copies);
  return t;
}

// The zone a time is wall time of: its own, none for UTC, the local one for dates and
// floating times.
const icaltimezone* wallZone(const icaltimetype& t, icaltimezone* local) {
  if (t.is_date) return local;
  if (icaltime_is_utc(t)) return nullptr;
  return t.zone ? t.zone : local;
}

// Seconds since 1970 of a time: zoned as its zone, dates and floating times as local.
double toSeconds(icaltimetype t, icaltimezone* local) {
  return EventTimes::seconds(t, wallZone(t, local));
}

// A time in the same form as `form` (its zone, UTC, floating or date).
icaltimetype fromSeconds(double seconds, const icaltimetype& form, icaltimezone* local) {
  auto secs = time_t(std::llround(seconds));
  if (form.is_date) return icaltime_from_timet_with_zone(secs, 1, local);
  icaltimezone* zone = form.zone ? const_cast<icaltimezone*>(form.zone) : local;
  icaltimetype t = icaltime_from_timet_with_zone(secs, 0, zone);
  // libical marks the result UTC whatever zone it converted to.
  t.zone = form.zone;
  return t;
}

std::string dateKey(const icaltimetype& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "d%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

std::string keyOf(const icaltimetype& t, icaltimezone* local) {
  if (t.is_date) return dateKey(t);
  return std::to_string(std::llround(toSeconds(t, local)));
}

bool validTime(const icaltimetype& t) {
  return !icaltime_is_null_time(t) && icaltime_is_valid_time(t);
}

PartStat partStat(icalproperty* p) {
  icalparameter* param = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
  if (!param) return PartStat::unknown;
  switch (icalparameter_get_partstat(param)) {
    case ICAL_PARTSTAT_NEEDSACTION:
      return PartStat::pending;
    case ICAL_PARTSTAT_ACCEPTED:
      return PartStat::accepted;
    case ICAL_PARTSTAT_DECLINED:
      return PartStat::declined;
    case ICAL_PARTSTAT_TENTATIVE:
      return PartStat::tentative;
    case ICAL_PARTSTAT_DELEGATED:
      return PartStat::delegated;
    case ICAL_PARTSTAT_COMPLETED:
      return PartStat::completed;
    case ICAL_PARTSTAT_INPROCESS:
      return PartStat::inProcess;
    default:
      return PartStat::unknown;
  }
}

bool has(const short* by) {
  return by[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

std::size_t count(const short* by, std::size_t size) {
  std::size_t n = 0;
  while (n < size && by[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
  return n;
}

// A daily or coarser rule whose hour, minute and second lists make more occurrences on one day
// than a day can show: it could never be shown on the day it falls on, so it is said at once,
// whichever day is looked at.
bool tooDenseForADay(const icalrecurrencetype& r) {
  if (r.freq == ICAL_SECONDLY_RECURRENCE || r.freq == ICAL_MINUTELY_RECURRENCE ||
      r.freq == ICAL_HOURLY_RECURRENCE)
    return false;
  std::size_t perDay = std::max<std::size_t>(1, count(r.by_hour, ICAL_BY_HOUR_SIZE)) *
                       std::max<std::size_t>(1, count(r.by_minute, ICAL_BY_MINUTE_SIZE)) *
                       std::max<std::size_t>(1, count(r.by_second, ICAL_BY_SECOND_SIZE));
  return perDay > kMaxPerWindow;
}

// Rules libical cannot expand in bounded time: a sub-daily frequency filtered by days or months
// makes a single step scan up to centuries; a month and day that never meet scan just as long.
bool expandable(const icalrecurrencetype& r) {
  bool dayFilters = has(r.by_day) || has(r.by_month_day) || has(r.by_year_day) || has(r.by_week_no) ||
                    has(r.by_month) || has(r.by_set_pos);
  switch (r.freq) {
    case ICAL_SECONDLY_RECURRENCE:
      if (dayFilters || has(r.by_hour)) return false;
      break;
    case ICAL_MINUTELY_RECURRENCE:
    case ICAL_HOURLY_RECURRENCE:
      if (has(r.by_month_day) || has(r.by_year_day) || has(r.by_week_no) || has(r.by_month) ||
          has(r.by_set_pos))
        return false;
      break;
    case ICAL_NO_RECURRENCE:
      return false;
    default:
      break;
  }
  if (has(r.by_month) && has(r.by_month_day)) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool any = false;
    for (int i = 0; i < ICAL_BY_MONTH_SIZE && r.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX && !any; ++i) {
      int m = icalrecurrencetype_month_month(r.by_month[i]);
      if (m < 1 || m > 12) continue;
      for (int j = 0; j < ICAL_BY_MONTHDAY_SIZE && r.by_month_day[j] != ICAL_RECURRENCE_ARRAY_MAX; ++j)
        if (r.by_month_day[j] != 0 && std::abs(r.by_month_day[j]) <= days[m - 1]) any = true;
    }
    if (!any) return false;
  }
  return true;
}

// ISO 8601 weeks, starting on `weekStart` (0 Sunday .. 6 Saturday): week 1 of a year is the
// one that holds its 4 January.
struct Weeks {
  int weekStart;

  std::chrono::sys_days firstWeek(int year) const {
    std::chrono::sys_days jan4{std::chrono::year(year) / 1 / 4};
    return jan4 - std::chrono::days((std::chrono::weekday(jan4).c_encoding() - weekStart + 7) % 7);
  }
  // Whether the day's week, counted in the year its week belongs to, is one of `numbers`
  // (negative ones count from that year's last week).
  bool holds(const icaltimetype& t, const short* numbers) const {
    std::chrono::sys_days day{std::chrono::year(t.year) / t.month / t.day};
    std::chrono::sys_days begins =
        day - std::chrono::days((std::chrono::weekday(day).c_encoding() - weekStart + 7) % 7);
    int year = int(std::chrono::year_month_day(begins + std::chrono::days(3)).year());
    int week = int((begins - firstWeek(year)).count() / 7) + 1;
    int weeks = int((firstWeek(year + 1) - firstWeek(year)).count() / 7);
    for (int i = 0; i < ICAL_BY_WEEKNO_SIZE && numbers[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
      if (numbers[i] == week || numbers[i] == week - weeks - 1) return true;
    return false;
  }
};

// How libical steps through a rule, and which of its steps are occurrences.
// Daily and coarser rules step on the calendar, in wall time without a zone: each occurrence is
// then the series' clock time on its own day, read in the zone for that day alone (libical would
// step a zoned time through its zone, so a time a gap moved forward stayed moved on later days).
// Their UNTIL is taken into the same wall time; a date UNTIL of a timed series ends with its day.
// A yearly rule by week numbers steps through its weeks and keeps the days of the weeks named:
// libical misplaces the last weeks of a year (negative BYWEEKNO).
struct Stepping {
  icalrecurrencetype rule;
  icaltimetype start;
  int firstYear = 0;
  std::optional<Weeks> weekNumbers;

  Stepping(const icalrecurrencetype& given, const icaltimetype& dtstart, icaltimezone* local)
      : rule(given), start(dtstart), firstYear(dtstart.year) {
    if (rule.freq < ICAL_DAILY_RECURRENCE || rule.freq == ICAL_NO_RECURRENCE) return;
    // A series in UTC steps as it is: UTC has no gaps.
    bool utcStart = !dtstart.is_date && icaltime_is_utc(dtstart);
    icaltimezone* zone = utcStart ? utc() : const_cast<icaltimezone*>(wallZone(dtstart, local));
    if (!utcStart) start.zone = nullptr;
    icaltimetype& until = rule.until;
    if (!icaltime_is_null_time(until)) {
      if (!until.is_date && (icaltime_is_utc(until) || until.zone)) {
        until = icaltime_convert_to_zone(until, zone);
        until.zone = start.zone;
      }
      if (dtstart.is_date && !until.is_date) {
        until.is_date = 1;
        until.hour = until.minute = until.second = 0;
      } else if (!dtstart.is_date && until.is_date) {
        until.is_date = 0;
        until.hour = 23;
        until.minute = until.second = 59;
        until.zone = start.zone;
      }
    }
    if (rule.freq == ICAL_YEARLY_RECURRENCE && has(rule.by_week_no) && !has(rule.by_year_day) &&
        !has(rule.by_month_day) && !has(rule.by_set_pos) && !anyPositioned(rule.by_day)) {
      int weekStart = rule.week_start == ICAL_NO_WEEKDAY ? 1 : int(rule.week_start) - 1;
      weekNumbers = Weeks{weekStart};
      if (!has(rule.by_day))  // the weekday of DTSTART, as the rule leaves it open
        rule.by_day[0] = short(icaltime_day_of_week(dtstart));
      rule.freq = ICAL_WEEKLY_RECURRENCE;
      rule.interval = 1;
      rule.count = 0;
      std::copy(std::begin(rule.by_week_no), std::end(rule.by_week_no), keptNumbers.begin());
      keptInterval = given.interval;
      rule.by_week_no[0] = ICAL_RECURRENCE_ARRAY_MAX;
    }
  }

  bool keeps(const icaltimetype& t) const {
    if (!weekNumbers) return true;
    if (keptInterval > 1 && (t.year - firstYear) % keptInterval != 0) return false;
    return weekNumbers->holds(t, keptNumbers.data());
  }

 private:
  static bool anyPositioned(const short* days) {
    for (int i = 0; i < ICAL_BY_DAY_SIZE && days[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
      if (icalrecurrencetype_day_position(days[i]) != 0) return true;
    return false;
  }
  std::array<short, ICAL_BY_WEEKNO_SIZE> keptNumbers{};
  int keptInterval = 1;
};

struct Found {
  icalcomponent* event;
  icalcomponent* calendar;  // the VCALENDAR holding it, or null
};

void collectEvents(icalcomponent* c, icalcomponent* calendar, std::vector<Found>& out) {
  switch (icalcomponent_isa(c)) {
    case ICAL_VEVENT_COMPONENT:
      out.push_back({c, calendar});
      return;
    case ICAL_VCALENDAR_COMPONENT:
      calendar = c;
      break;
    case ICAL_XROOT_COMPONENT:
      break;
    default:
      return;
  }
  for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
       k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
    collectEvents(k, calendar, out);
}

std::vector<Found> eventsOf(icalcomponent* root) {
  std::vector<Found> out;
  collectEvents(root, nullptr, out);
  return out;
}

struct Times {
  icaltimetype start{};
  double startSeconds = 0;
  double endSeconds = 0;
};

// Start and end of a VEVENT: DTEND, else DURATION, else one day for a date and none for a time.
std::optional<Times> timesOf(icalcomponent* ev, icalcomponent* cal, icaltimezone* local, ZoneCopies& copies) {
  icalproperty* ps = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY);
  if (!ps) return std::nullopt;
  Times t;
  t.start = attachZone(icalproperty_get_dtstart(ps), ps, cal, &copies);
  if (!validTime(t.start)) return std::nullopt;
  t.startSeconds = toSeconds(t.start, local);
  if (icalproperty* pe = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY)) {
    icaltimetype e = attachZone(icalproperty_get_dtend(pe), pe, cal, &copies);
    t.endSeconds = validTime(e) ? toSeconds(e, local) : t.startSeconds;
  } else if (icalproperty* pd = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
    icaldurationtype d = icalproperty_get_duration(pd);
    t.endSeconds = icaldurationtype_is_bad_duration(d)
                       ? t.startSeconds
                       : EventTimes::end(t.start, t.startSeconds, d, wallZone(t.start, local));
  } else if (t.start.is_date) {
    icaltimetype e = t.start;
    icaltime_adjust(&e, 1, 0, 0, 0);
    t.endSeconds = toSeconds(e, local);
  } else {
    t.endSeconds = t.startSeconds;
  }
  t.endSeconds = std::max(t.endSeconds, t.startSeconds);
  return t;
}

std::optional<std::string> recurrenceKeyOf(icalcomponent* ev, icalcomponent* cal, icaltimezone* local,
                                           ZoneCopies* copies = nullptr) {
  icalproperty* p = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
  if (!p) return std::nullopt;
  icaltimetype t = attachZone(icalproperty_get_recurrenceid(p), p, cal, copies);
  if (!validTime(t)) return std::nullopt;
  return keyOf(t, local);
}

bool isRecurring(icalcomponent* ev) {
  return icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY) ||
         icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY);
}

std::unique_ptr<Recurrence> recurrenceOf(icalcomponent* ev, icalcomponent* cal, const Times& times,
                                         icaltimezone* local, ZoneCopies& copies,
                                         std::vector<std::string>& problems) {
  auto r = std::make_unique<Recurrence>();
  r->dtstart = times.start;
  bool filesOwn = false;
  r->zone = copies.owner(times.start.zone, filesOwn);
  // Without a copy the zone dies with the tree: the series is expanded in local time then.
  if (filesOwn) r->dtstart.zone = nullptr;
  r->duration = times.endSeconds - times.startSeconds;
  if (!icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY))
    if (icalproperty* pd = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
      icaldurationtype d = icalproperty_get_duration(pd);
      if (!icaldurationtype_is_bad_duration(d) && (d.days || d.weeks)) r->nominal = d;
    }
  r->startSeconds = r->firstStart = times.startSeconds;
  double lastEnd = times.endSeconds;
  bool endless = false;
  bool counted = false;
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_RRULE_PROPERTY)) {
    icalrecurrencetype rule = icalproperty_get_rrule(p);
    if (!expandable(rule)) {
      problems.push_back("recurrence rule not supported, only the first occurrence is shown");
      continue;
    }
    if (tooDenseForADay(rule)) {
      problems.push_back(
          "recurrence rule makes more occurrences a day than can be shown, only the first one is shown");
      continue;
    }
    if (!icaltime_is_null_time(rule.until))
      lastEnd = std::max(lastEnd, toSeconds(rule.until, local) + r->duration + kDay);
    else
      endless = true;
    if (rule.count > 0) counted = true;
    r->rules.push_back(takeString(icalrecurrencetype_as_string_r(&rule)));
  }
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
    icaldatetimeperiodtype dp = icalproperty_get_rdate(p);
    Occurrence o;
    if (!icaltime_is_null_time(dp.time)) {
      icaltimetype t = attachZone(dp.time, p, cal, &copies);
      if (!validTime(t)) continue;
      o.start = toSeconds(t, local);
      o.end = r->nominal ? std::max(o.start, EventTimes::end(t, o.start, *r->nominal, wallZone(t, local)))
                         : o.start + r->duration;
      o.key = keyOf(t, local);
      o.recurs = o.start;
    } else {
      icaltimetype s = attachZone(dp.period.start, p, cal, &copies);
      if (!validTime(s)) continue;
      o.start = toSeconds(s, local);
      if (!icaltime_is_null_time(dp.period.end))
        o.end = toSeconds(attachZone(dp.period.end, p, cal, &copies), local);
      else
        o.end = o.start + icaldurationtype_as_int(dp.period.duration);
      o.end = std::max(o.end, o.start);
      o.key = keyOf(s, local);
      o.recurs = o.start;
    }
    lastEnd = std::max(lastEnd, o.end);
    r->firstStart = std::min(r->firstStart, o.start);
    r->rdates.push_back(o);
  }
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
    icaltimetype t = attachZone(icalproperty_get_exdate(p), p, cal, &copies);
    if (!validTime(t)) continue;
    r->excluded.insert(keyOf(t, local));
    if (t.is_date) r->excludedDates.insert(dateKey(t));
  }
  // COUNT rules have no end we can know without expanding.
  r->lastEnd = endless || counted ? std::numeric_limits<double>::infinity() : lastEnd;
  return r;
}

icaltimetype utcForm() {
  icaltimetype t = icaltime_null_time();
  t.zone = utc();
  return t;
}

// Writes a date-time property at `seconds` in the form of `form`; a zoned form keeps (or takes)
// the TZID parameter `tz`.
void writeTime(icalcomponent* ev, icalproperty_kind kind, double seconds, const icaltimetype& form,
               icalparameter* tz, icaltimezone* local) {
  icalproperty* p = icalcomponent_get_first_property(ev, kind);
  if (!p) {
    p = icalproperty_new(kind);
    icalcomponent_add_property(ev, p);
  }
  icalproperty_set_value(p, icalvalue_new_datetime(fromSeconds(seconds, form, local)));
  icalproperty_remove_parameter_by_kind(p, ICAL_VALUE_PARAMETER);
  bool zoned = form.zone && !icaltime_is_utc(form) && tz;
  if (zoned && icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER) == tz) return;
  icalproperty_remove_parameter_by_kind(p, ICAL_TZID_PARAMETER);
  if (zoned) icalproperty_add_parameter(p, icalparameter_new_clone(tz));
}

// Sets DTSTART and the end (DTEND, or DURATION when the event uses one) in the forms the event
// already uses, so its zone stays; an all-day event becomes a timed one in UTC.
void setTimes(icalcomponent* ev, icalcomponent* cal, double start, double end, icaltimezone* local) {
  icaltimetype startForm = utcForm();
  icalparameter* startTz = nullptr;
  if (icalproperty* ps = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY)) {
    icaltimetype t = attachZone(icalproperty_get_dtstart(ps), ps, cal);
    if (validTime(t) && !t.is_date) {
      startForm = t;
      startTz = icalproperty_get_first_parameter(ps, ICAL_TZID_PARAMETER);
    }
  }
  // Copied first: rewriting DTSTART may replace the parameter it points to.
  icalparameter* tzCopy = startTz ? icalparameter_new_clone(startTz) : nullptr;
  writeTime(ev, ICAL_DTSTART_PROPERTY, start, startForm, startTz, local);
  if (icalproperty* pe = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY)) {
    icaltimetype t = attachZone(icalproperty_get_dtend(pe), pe, cal);
    if (validTime(t) && !t.is_date)
      writeTime(ev, ICAL_DTEND_PROPERTY, end, t, icalproperty_get_first_parameter(pe, ICAL_TZID_PARAMETER),
                local);
    else
      writeTime(ev, ICAL_DTEND_PROPERTY, end, startForm, tzCopy, local);
  } else if (icalproperty* pd = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
    icalproperty_set_duration(pd, icaldurationtype_from_int(int(std::llround(std::max(0.0, end - start)))));
  } else {
    writeTime(ev, ICAL_DTEND_PROPERTY, end, startForm, tzCopy, local);
  }
  if (tzCopy) icalparameter_free(tzCopy);
}

void touch(icalcomponent* ev, double now) {
  icaltimetype stamp = icaltime_from_timet_with_zone(time_t(now), 0, utc());
  if (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_DTSTAMP_PROPERTY))
    icalproperty_set_dtstamp(p, stamp);
  else
    icalcomponent_add_property(ev, icalproperty_new_dtstamp(stamp));
  if (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_LASTMODIFIED_PROPERTY))
    icalproperty_set_lastmodified(p, stamp);
}

// The occurrence instant of a recurrence key, in the form of the master's DTSTART.
icaltimetype instantOf(const std::string& key, const icaltimetype& form, icaltimezone* local) {
  if (!key.empty() && key[0] == 'd') {
    icaltimetype t = icaltime_null_date();
    if (std::sscanf(key.c_str(), "d%4d%2d%2d", &t.year, &t.month, &t.day) != 3) return icaltime_null_time();
    return t;
  }
  return fromSeconds(std::strtod(key.c_str(), nullptr), form, local);
}

// A time property (EXDATE, RECURRENCE-ID) for an occurrence of the master, zoned like DTSTART.
icalproperty* occurrenceProperty(icalproperty_kind kind, icalcomponent* master, icalcomponent* cal,
                                 const std::string& key, icaltimezone* local) {
  icalproperty* ps = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
  icaltimetype form = attachZone(icalproperty_get_dtstart(ps), ps, cal);
  icaltimetype t = instantOf(key, form, local);
  if (!validTime(t)) throw EditError("The event is gone.");
  icalproperty* p = icalproperty_new(kind);
  icalproperty_set_value(p, t.is_date ? icalvalue_new_date(t) : icalvalue_new_datetime(t));
  if (t.is_date) icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATE));
  if (!t.is_date && t.zone && !icaltime_is_utc(t))
    if (icalparameter* tz = icalproperty_get_first_parameter(ps, ICAL_TZID_PARAMETER))
      icalproperty_add_parameter(p, icalparameter_new_clone(tz));
  return p;
}

// --- zones defined by the file -------------------------------------------------------------------
// libical expands a VTIMEZONE's rules from their DTSTART to the year asked for, in one go and
// without a bound. Zones are therefore screened first: their rules must be sparse (real zones
// change a few times a year at most) and the file's zones together may only bring a bounded
// number of changes up to the latest year the file's events name.
constexpr int kMaxZoneChangesPerYear = 6;
constexpr int kZoneDensityYears = 3;
constexpr double kMaxZoneChanges = 20000;
constexpr int kZoneHorizonYear = 2100;

int latestYear(icalcomponent* c, int year) {
  if (icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT) return year;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    switch (icalproperty_isa(p)) {
      case ICAL_DTSTART_PROPERTY:
        year = std::max(year, icalproperty_get_dtstart(p).year);
        break;
      case ICAL_DTEND_PROPERTY:
        year = std::max(year, icalproperty_get_dtend(p).year);
        break;
      case ICAL_RECURRENCEID_PROPERTY:
        year = std::max(year, icalproperty_get_recurrenceid(p).year);
        break;
      case ICAL_EXDATE_PROPERTY:
        year = std::max(year, icalproperty_get_exdate(p).year);
        break;
      case ICAL_RDATE_PROPERTY: {
        icaldatetimeperiodtype dp = icalproperty_get_rdate(p);
        year = std::max({year, dp.time.year, dp.period.start.year, dp.period.end.year});
        break;
      }
      case ICAL_RRULE_PROPERTY:
        year = std::max(year, icalproperty_get_rrule(p).until.year);
        break;
      default:
        break;
    }
  }
  for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
       k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
    year = latestYear(k, year);
  return year;
}

// What the first years of a zone's rule bring: how many changes, and whether it ends in them.
struct FirstYears {
  int count = 0;
  bool ended = false;
};

// Stepping a rule costs libical many calendar computations, and nearly every file of a tree
// carries the same few zones: each worker keeps what it counted, by the rule and its start.
std::optional<FirstYears> firstYears(icalrecurrencetype& rule, icaltimetype start, int limit) {
  thread_local std::unordered_map<std::string, FirstYears> counted;
  std::string key =
      takeString(icalrecurrencetype_as_string_r(&rule)) + '@' + takeString(icaltime_as_ical_string_r(start));
  if (auto it = counted.find(key); it != counted.end()) return it->second;
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  if (!it) return std::nullopt;
  FirstYears out;
  for (;;) {
    icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t)) {
      out.ended = true;
      break;
    }
    if (t.year >= start.year + kZoneDensityYears || out.count > limit) break;
    ++out.count;
  }
  icalrecur_iterator_free(it);
  if (counted.size() >= 256) counted.clear();  // hostile files cannot grow it without bound
  counted.emplace(std::move(key), out);
  return out;
}

// The changes one observance (STANDARD or DAYLIGHT) adds up to `horizon`, or nothing when its
// rule is too dense or too costly to step through.
std::optional<double> observanceCost(icalcomponent* observance, int horizon) {
  icalproperty* ps = icalcomponent_get_first_property(observance, ICAL_DTSTART_PROPERTY);
  if (!ps) return 0.0;
  icaltimetype start = icalproperty_get_dtstart(ps);
  if (!validTime(start)) return 0.0;
  double cost = 1;
  for (icalproperty* p = icalcomponent_get_first_property(observance, ICAL_RDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(observance, ICAL_RDATE_PROPERTY))
    ++cost;
  for (icalproperty* p = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
    icalrecurrencetype rule = icalproperty_get_rrule(p);
    if (!expandable(rule)) return std::nullopt;
    const int limit = kMaxZoneChangesPerYear * kZoneDensityYears;
    std::optional<FirstYears> first = firstYears(rule, start, limit);
    if (!first) continue;
    if (first->count > limit) return std::nullopt;
    if (first->ended) {
      cost += first->count;
    } else {
      double perYear = std::max(1.0, std::ceil(double(first->count) / kZoneDensityYears));
      cost += perYear * std::max(1, horizon - start.year + 1);
    }
  }
  return cost;
}

std::string tzidOf(icalcomponent* zone) {
  icalproperty* p = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
  const char* id = p ? icalproperty_get_tzid(p) : nullptr;
  return id ? id : "";
}

// A VTIMEZONE taken out of the tree because expanding it would cost too much.
struct SetAside {
  icalcomponent* parent;
  icalcomponent* zone;
  std::string tzid;
};

// Takes the file's costly zones out of the tree (their TZIDs then name the system zone of that
// name); the caller frees them or puts them back.
std::vector<SetAside> setAsideCostlyZones(icalcomponent* root) {
  std::vector<icalcomponent*> calendars;
  if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) calendars.push_back(root);
  if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT)
    for (icalcomponent* k = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); k;
         k = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
      calendars.push_back(k);
  std::vector<SetAside> out;
  if (calendars.empty()) return out;
  int horizon = std::max(kZoneHorizonYear, std::min(latestYear(root, 0), 10000));
  double total = 0;
  for (icalcomponent* cal : calendars) {
    std::vector<icalcomponent*> zones;
    for (icalcomponent* z = icalcomponent_get_first_component(cal, ICAL_VTIMEZONE_COMPONENT); z;
         z = icalcomponent_get_next_component(cal, ICAL_VTIMEZONE_COMPONENT))
      zones.push_back(z);
    for (icalcomponent* z : zones) {
      std::optional<double> cost = 0.0;
      for (icalcomponent* o = icalcomponent_get_first_component(z, ICAL_ANY_COMPONENT); o && cost;
           o = icalcomponent_get_next_component(z, ICAL_ANY_COMPONENT)) {
        std::optional<double> c = observanceCost(o, horizon);
        cost = c ? std::optional<double>(*cost + *c) : std::nullopt;
      }
      if (cost && total + *cost <= kMaxZoneChanges) {
        total += *cost;
        continue;
      }
      icalcomponent_remove_component(cal, z);
      out.push_back({cal, z, tzidOf(z)});
    }
  }
  return out;
}

// The zones set aside, all with a system zone of their name; false (and `problem` set) otherwise.
bool replaceable(const std::vector<SetAside>& zones, std::string& problem) {
  for (const SetAside& z : zones)
    if (!EventTimes::systemZone(z.tzid.c_str())) {
      problem = "time zone too costly to expand and unknown to the system";
      return false;
    }
  return true;
}

// NUL never belongs in a calendar file; libical would stop reading at the first one.
std::string withoutNul(std::string_view text) {
  std::string out(text);
  std::erase(out, '\0');
  return out;
}

// The text of a tree. Several VCALENDARs (held by an XROOT when read) are written one after the
// other, as a calendar stream; nothing reads an XROOT.
std::string textOf(icalcomponent* root) {
  if (icalcomponent_isa(root) != ICAL_XROOT_COMPONENT)
    return takeString(icalcomponent_as_ical_string_r(root));
  std::string out;
  for (icalcomponent* k = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); k;
       k = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT))
    out += takeString(icalcomponent_as_ical_string_r(k));
  return out;
}

struct Located {
  Found single{};  // the single event or the override of the target
  Found master{};  // the recurring event the target occurrence belongs to
};

Located locate(const std::vector<Found>& events, const Target& target, icaltimezone* local) {
  Located out{};
  int seen = 0;
  for (const Found& f : events) {
    const char* uid = icalcomponent_get_uid(f.event);
    if ((uid ? uid : "") != target.uid) continue;
    std::optional<std::string> rid = recurrenceKeyOf(f.event, f.calendar, local);
    if (target.recurrenceKey.empty()) {
      if (!rid && seen++ == target.ordinal) out.single = f;
    } else if (rid) {
      if (*rid == target.recurrenceKey && !out.single.event) out.single = f;
    } else if (isRecurring(f.event) && !out.master.event) {
      out.master = f;
    }
  }
  return out;
}

// A file being edited: its tree, with costly zones set aside until it is written again.
struct Editing {
  std::unique_ptr<Owned> tree;
  std::vector<SetAside> aside;
  std::vector<Found> events;

  Editing(const std::string& text, icaltimezone* local) : local_(local) {
    std::string clean = withoutNul(Text::repairedUTF8(text));
    tree = std::make_unique<Owned>(icalparser_parse_string(clean.c_str()));
    if (!tree->c) throw EditError("The calendar file can't be read.");
    aside = setAsideCostlyZones(tree->c);
    std::string problem;
    if (!replaceable(aside, problem)) {
      // No destructor runs for a constructor that throws.
      for (const SetAside& z : aside) icalcomponent_free(z.zone);
      throw EditError("The calendar file can't be read.");
    }
    events = eventsOf(tree->c);
  }
  ~Editing() {
    for (const SetAside& z : aside) icalcomponent_free(z.zone);
  }
  Editing(const Editing&) = delete;
  Editing& operator=(const Editing&) = delete;

  // The new text; refused unless it reads back as a calendar.
  std::string text() {
    for (const SetAside& z : aside) icalcomponent_add_component(z.parent, z.zone);
    aside.clear();
    std::string out = textOf(tree->c);
    std::string problem;
    if (!parse(out, local_, problem)) throw EditError("The calendar file can't be changed.");
    return out;
  }

 private:
  icaltimezone* local_;
};

bool holdsMoreThanZones(icalcomponent* c) {
  icalcomponent_kind kind = icalcomponent_isa(c);
  if (kind == ICAL_VTIMEZONE_COMPONENT) return false;
  if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT) return true;
  for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
       k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
    if (holdsMoreThanZones(k)) return true;
  return false;
}

void detach(const Found& f, icalcomponent* root) {
  icalcomponent* parent = f.calendar ? f.calendar : root;
  if (f.event == root) return;
  icalcomponent_remove_component(parent, f.event);
  icalcomponent_free(f.event);
}

// The instant of an override's RECURRENCE-ID when it holds for this and future occurrences.
std::optional<double> rangeStart(icalcomponent* ev, icalcomponent* cal, icaltimezone* local,
                                 ZoneCopies& copies) {
  icalproperty* p = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
  icalparameter* range = p ? icalproperty_get_first_parameter(p, ICAL_RANGE_PARAMETER) : nullptr;
  if (!range || icalparameter_get_range(range) != ICAL_RANGE_THISANDFUTURE) return std::nullopt;
  icaltimetype t = attachZone(icalproperty_get_recurrenceid(p), p, cal, &copies);
  if (!validTime(t)) return std::nullopt;
  return toSeconds(t, local);
}

// A range moves occurrences by at most this much; one that would move them further is not a
// calendar program's doing and is left out.
constexpr double kMaxRangeShift = 366 * kDay;

void addRange(Recurrence& r, const Event& o, double from, icaltimezone* local) {
  // The shift in the series' wall time, so that a move from 09:00 to 10:00 stays at 10:00
  // across a change of the clock.
  double shift = EventTimes::wallSeconds(fromSeconds(o.start, r.dtstart, local)) -
                 EventTimes::wallSeconds(fromSeconds(from, r.dtstart, local));
  double duration = o.end - o.start;
  if (std::abs(shift) > kMaxRangeShift || duration > kMaxRangeShift) return;
  r.ranges.push_back(Range{from, shift, duration, o.title, o.status});
  r.rangeReach = std::max(r.rangeReach, std::abs(shift) + duration + kDay);
  r.firstStart = std::min(r.firstStart, from - std::abs(shift));
  if (std::isfinite(r.lastEnd)) r.lastEnd += r.rangeReach;
}

// Moves an occurrence as the last range at or before it says.
void follow(const Recurrence& r, Occurrence& o, icaltimezone* local) {
  auto at = std::upper_bound(r.ranges.begin(), r.ranges.end(), o.recurs,
                             [](double t, const Range& x) { return t < x.from; });
  if (at == r.ranges.begin()) return;
  const Range& range = *--at;
  icaltimetype wall = fromSeconds(o.recurs, r.dtstart, local);
  if (wall.is_date)
    icaltime_adjust(&wall, int(std::lround(range.shift / kDay)), 0, 0, 0);
  else
    icaltime_adjust(&wall, 0, 0, 0, int(std::lround(range.shift)));
  o.start = toSeconds(wall, local);
  o.end = o.start + range.duration;
  o.range = int(at - r.ranges.begin());
}

}  // namespace

std::optional<File> parse(const std::string& text, icaltimezone* local, std::string& problem) {
  Owned tree(icalparser_parse_string(withoutNul(text).c_str()));
  if (!tree.c) {
    problem = "not a complete calendar file";
    return std::nullopt;
  }
  icalcomponent_kind kind = icalcomponent_isa(tree.c);
  if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT && kind != ICAL_VEVENT_COMPONENT) {
    problem = "not a calendar file";
    return std::nullopt;
  }
  File file;
  {
    std::vector<SetAside> costly = setAsideCostlyZones(tree.c);
    bool usable = replaceable(costly, problem);
    for (const SetAside& z : costly) icalcomponent_free(z.zone);
    if (!usable) return std::nullopt;
    if (!costly.empty())
      file.problems.push_back("time zone too costly to expand, the system's zone of the same name is used");
  }
  std::map<std::pair<std::string, std::string>, int> ordinals;
  ZoneCopies copies;
  for (const Found& f : eventsOf(tree.c)) {
    std::optional<Times> times = timesOf(f.event, f.calendar, local, copies);
    if (!times) {
      file.problems.push_back("an event without a readable start was skipped");
      continue;
    }
    Event e;
    const char* uid = icalcomponent_get_uid(f.event);
    e.uid = uid ? uid : "";
    const char* summary = icalcomponent_get_summary(f.event);
    e.title = Text::withoutControls(summary ? summary : "");  // shown on one line
    switch (icalcomponent_get_status(f.event)) {
      case ICAL_STATUS_CANCELLED:
        e.status = Status::canceled;
        break;
      case ICAL_STATUS_TENTATIVE:
        e.status = Status::tentative;
        break;
      case ICAL_STATUS_CONFIRMED:
        e.status = Status::confirmed;
        break;
      default:
        break;
    }
    e.allDay = times->start.is_date;
    e.start = times->startSeconds;
    e.end = times->endSeconds;
    e.recurrenceKey = recurrenceKeyOf(f.event, f.calendar, local, &copies).value_or("");
    if (!e.recurrenceKey.empty()) e.thisAndFuture = rangeStart(f.event, f.calendar, local, copies);
    for (icalproperty* p = icalcomponent_get_first_property(f.event, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(f.event, ICAL_ATTENDEE_PROPERTY)) {
      const char* who = icalproperty_get_attendee(p);
      e.attendees.push_back({CalendarRules::address(who ? who : ""), partStat(p)});
    }
    if (e.recurrenceKey.empty() && isRecurring(f.event)) {
      e.recurrence = recurrenceOf(f.event, f.calendar, *times, local, copies, file.problems);
    }
    e.ordinal = ordinals[{e.uid, e.recurrenceKey}]++;
    file.events.push_back(std::move(e));
  }
  // An override replaces the occurrence it names; one for this and future ones also changes the
  // later occurrences.
  for (const Event& o : file.events)
    if (!o.recurrenceKey.empty())
      for (Event& m : file.events)
        if (m.recurrence && m.uid == o.uid) {
          m.recurrence->excluded.insert(o.recurrenceKey);
          if (o.thisAndFuture) addRange(*m.recurrence, o, *o.thisAndFuture, local);
        }
  for (Event& m : file.events)
    if (m.recurrence)
      std::stable_sort(m.recurrence->ranges.begin(), m.recurrence->ranges.end(),
                       [](const Range& a, const Range& b) { return a.from < b.from; });
  return file;
}

const std::vector<Occurrence>& occurrences(Recurrence& r, double from, double to, icaltimezone* local,
                                           std::string& problem) {
  static const std::vector<Occurrence> none;
  if (r.gaveUp) return none;
  if (r.cachedFrom == from && r.cachedTo == to) return r.cached;
  r.cached.clear();
  r.cachedFrom = from;
  r.cachedTo = to;
  if (to <= r.firstStart || from >= r.lastEnd) return r.cached;

  std::map<std::string, Occurrence> found;
  // Occurrences a range may move into the window are looked for too.
  double lo = from - r.rangeReach, hi = to + r.rangeReach;
  auto consider = [&](const icaltimetype& t, double start, double end) {
    if (!overlaps(start, end, lo, hi)) return;
    std::string key = keyOf(t, local);
    if (r.excluded.count(key) ||
        (!t.is_date && !r.excludedDates.empty() && r.excludedDates.count(dateKey(t))))
      return;
    found.emplace(key, Occurrence{start, end, key, start});
  };
  consider(r.dtstart, r.startSeconds, r.startSeconds + r.duration);

  auto began = std::chrono::steady_clock::now();
  bool tooMuch = false;
  for (const std::string& text : r.rules) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str());
    if (rule.freq == ICAL_NO_RECURRENCE) continue;
    if (!icaltime_is_null_time(rule.until) && toSeconds(rule.until, local) + r.duration < from - kDay)
      continue;
    Stepping stepping(rule, r.dtstart, local);
    icalrecur_iterator* it = icalrecur_iterator_new(stepping.rule, stepping.start);
    if (!it) continue;
    // Jump close to the window; libical does this correctly for daily and coarser rules only.
    double jumpTo = lo - r.duration - 2 * kDay;
    if (rule.count == 0 && rule.freq >= ICAL_DAILY_RECURRENCE && jumpTo > r.startSeconds) {
      icaltimetype start = fromSeconds(jumpTo, r.dtstart, local);
      start.zone = stepping.start.zone;
      if (r.dtstart.is_date) start.is_date = 1;
      icalrecur_iterator_set_start(it, start);
    }
    int counted = 0;
    for (long steps = 1;; ++steps) {
      icaltimetype t = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(t)) break;
      if (stepping.keeps(t)) {
        if (stepping.weekNumbers && rule.count > 0 && ++counted > rule.count) break;
        t.zone = r.dtstart.zone;
        // A counted rule is walked from its first occurrence. Steps ending two days before the
        // window whatever their zone (no offset reaches a day and a half) need no exact reading,
        // which costs most of a step.
        if (EventTimes::wallSeconds(t) + r.duration + 2 * kDay >= lo) {
          double s = toSeconds(t, local);
          if (s >= hi) break;
          consider(t, s,
                   r.nominal ? std::max(s, EventTimes::end(t, s, *r.nominal, wallZone(t, local)))
                             : s + r.duration);
        }
      } else if (EventTimes::wallSeconds(t) - 2 * kDay >= hi) {
        break;
      }
      if (steps > kMaxSteps || found.size() > kMaxPerWindow ||
          (steps % 256 == 0 && std::chrono::steady_clock::now() - began > kMaxExpansionTime)) {
        tooMuch = true;
        break;
      }
    }
    icalrecur_iterator_free(it);
    if (tooMuch) break;
  }
  if (tooMuch) {
    r.gaveUp = true;
    problem = "recurrence too dense or too long to expand; the event is skipped";
    return none;
  }
  for (const Occurrence& o : r.rdates) {
    if (!overlaps(o.start, o.end, lo, hi) || r.excluded.count(o.key)) continue;
    found.emplace(o.key, o);
  }
  for (auto& [key, o] : found) {
    if (!r.ranges.empty()) follow(r, o, local);
    if (overlaps(o.start, o.end, from, to)) r.cached.push_back(o);
  }
  std::sort(r.cached.begin(), r.cached.end(),
            [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
  return r.cached;
}

std::string newEvent(const std::string& uid, const std::string& title, double start, double end, double now) {
  Owned cal(icalcomponent_new_vcalendar());
  icalcomponent_add_property(cal.c, icalproperty_new_version("2.0"));
  icalcomponent_add_property(cal.c, icalproperty_new_prodid("-//Vantor//Vantor//EN"));
  icalcomponent* ev = icalcomponent_new_vevent();
  icalcomponent_add_property(ev, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(ev,
                             icalproperty_new_dtstamp(icaltime_from_timet_with_zone(time_t(now), 0, utc())));
  icaltimetype form = icaltime_null_time();
  form.zone = utc();
  icalcomponent_add_property(ev, icalproperty_new_dtstart(fromSeconds(start, form, utc())));
  icalcomponent_add_property(ev, icalproperty_new_dtend(fromSeconds(std::max(start, end), form, utc())));
  icalcomponent_add_property(ev, icalproperty_new_summary(title.c_str()));
  icalcomponent_add_component(cal.c, ev);
  return takeString(icalcomponent_as_ical_string_r(cal.c));
}

std::string retime(const std::string& text, const Target& target, double start, double end, double now,
                   icaltimezone* local) {
  Editing file(text, local);
  Located at = locate(file.events, target, local);
  if (at.single.event) {
    setTimes(at.single.event, at.single.calendar, start, end, local);
    touch(at.single.event, now);
  } else if (!target.recurrenceKey.empty() && at.master.event) {
    icalcomponent* parent = at.master.calendar ? at.master.calendar : file.tree->c;
    if (parent == at.master.event) throw EditError("The calendar file can't be changed.");
    // This occurrence only: an override that copies the event without its recurrence.
    icalcomponent* o = icalcomponent_new_clone(at.master.event);
    icalcomponent_add_component(parent, o);
    for (icalproperty_kind k : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                ICAL_EXRULE_PROPERTY, ICAL_RECURRENCEID_PROPERTY})
      while (icalproperty* p = icalcomponent_get_first_property(o, k)) {
        icalcomponent_remove_property(o, p);
        icalproperty_free(p);
      }
    icalcomponent_add_property(o, occurrenceProperty(ICAL_RECURRENCEID_PROPERTY, at.master.event,
                                                     at.master.calendar, target.recurrenceKey, local));
    setTimes(o, at.master.calendar, start, end, local);
    touch(o, now);
  } else {
    throw EditError("The event is gone.");
  }
  return file.text();
}

std::optional<std::string> removeOccurrence(const std::string& text, const Target& target, double now,
                                            icaltimezone* local) {
  Editing file(text, local);
  Located at = locate(file.events, target, local);
  if (!at.single.event && !(at.master.event && !target.recurrenceKey.empty()))
    throw EditError("The event is gone.");
  if (!target.recurrenceKey.empty() && at.master.event) {
    icalcomponent_add_property(at.master.event,
                               occurrenceProperty(ICAL_EXDATE_PROPERTY, at.master.event, at.master.calendar,
                                                  target.recurrenceKey, local));
    touch(at.master.event, now);
  }
  if (at.single.event) {
    if (at.single.event == file.tree->c) return std::nullopt;
    detach(at.single, file.tree->c);
  }
  if (!holdsMoreThanZones(file.tree->c)) return std::nullopt;
  return file.text();
}

}  // namespace orvane::platform::ics
