// Zones and times of iCalendar files: the zones files define, shared between files, converting
// times, and screening the zones a file defines before libical expands them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "Platform/calendar/ICalendarDetail.h"

namespace orvane::platform::ics {
using namespace detail;

namespace {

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

}  // namespace

// A copy of a zone defined in a file that lives apart from the file's tree, shared with every
// file that defines it the same way; null when it cannot be made.
std::shared_ptr<const Zone> detail::sharedZone(icaltimezone* defined, std::string_view written) {
  icalcomponent* component = icaltimezone_get_component(defined);
  if (!component) return nullptr;
  // The same text makes the same zone, whichever way it came: as written or written out.
  std::string definition =
      written.empty() ? takeString(icalcomponent_as_ical_string_r(component)) : std::string(written);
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

namespace {

// The VTIMEZONE blocks of a file's text by their TZID, as written: from a line BEGIN:VTIMEZONE
// to the next END:VTIMEZONE, named by a TZID line of its own before its first part. A TZID
// written in two blocks, folded, or a block without one is left out: libical writes those out.
std::unordered_map<std::string_view, std::string_view> writtenZones(std::string_view text) {
  std::unordered_map<std::string_view, std::string_view> out;
  std::set<std::string_view> twice;
  constexpr std::string_view begin = "BEGIN:VTIMEZONE", end = "END:VTIMEZONE", tzid = "\nTZID:";
  for (std::size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
    if (at > 0 && text[at - 1] != '\n') continue;
    std::size_t stop = text.find(end, at);
    if (stop == std::string_view::npos) break;
    std::string_view block = text.substr(at, stop + end.size() - at);
    std::size_t id = block.find(tzid);
    if (id == std::string_view::npos || id > block.find("\nBEGIN:")) continue;
    std::size_t from = id + tzid.size();
    std::size_t eol = block.find_first_of("\r\n", from);
    if (eol == std::string_view::npos) continue;
    std::size_t next = eol + (block.compare(eol, 2, "\r\n") == 0 ? 2 : 1);
    if (next < block.size() && (block[next] == ' ' || block[next] == '\t')) continue;
    std::string_view name = block.substr(from, eol - from);
    if (!out.emplace(name, block).second) twice.insert(name);
  }
  for (std::string_view name : twice) out.erase(name);
  return out;
}

}  // namespace

icaltimezone* ZoneCopies::copyOf(icaltimezone* fileZone) {
  auto it = byFileZone.find(fileZone);
  if (it == byFileZone.end()) {
    if (!written) written = writtenZones(text);
    std::string_view block;
    if (const char* id = icaltimezone_get_tzid(fileZone))
      if (auto w = written->find(id); w != written->end()) block = w->second;
    it = byFileZone.emplace(fileZone, sharedZone(fileZone, block)).first;
  }
  return it->second ? it->second->zone : fileZone;
}

std::shared_ptr<const Zone> ZoneCopies::owner(const icaltimezone* zone, bool& filesOwn) const {
  filesOwn = false;
  for (const auto& [fileZone, copy] : byFileZone) {
    if (copy && copy->zone == zone) return copy;
    if (!copy && fileZone == zone) filesOwn = true;
  }
  return nullptr;
}

// The zone a time property names through TZID: the file's own VTIMEZONE first (or its shared
// copy), then the system zone database; an unknown zone leaves the time floating (read as local).
icaltimezone* detail::zoneOf(icalproperty* p, icalcomponent* cal, ZoneCopies* copies) {
  icalparameter* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
  const char* id = param ? icalparameter_get_tzid(param) : nullptr;
  if (!id || !*id) return nullptr;
  if (cal && icalcomponent_isa(cal) == ICAL_VCALENDAR_COMPONENT)
    if (icaltimezone* z = icalcomponent_get_timezone(cal, id)) return copies ? copies->copyOf(z) : z;
  return EventTimes::systemZone(id);
}

icaltimetype detail::attachZone(icaltimetype t, icalproperty* p, icalcomponent* cal, ZoneCopies* copies) {
  if (t.is_date || icaltime_is_utc(t)) return t;
  t.zone = zoneOf(p, cal, copies);
  return t;
}

// The zone a time is wall time of: its own, none for UTC, the local one for dates and
// floating times.
const icaltimezone* detail::wallZone(const icaltimetype& t, icaltimezone* local) {
  if (t.is_date) return local;
  if (icaltime_is_utc(t)) return nullptr;
  return t.zone ? t.zone : local;
}

// Seconds since 1970 of a time: zoned as its zone, dates and floating times as local.
double detail::toSeconds(icaltimetype t, icaltimezone* local) {
  return EventTimes::seconds(t, wallZone(t, local));
}

// A time in the same form as `form` (its zone, UTC, floating or date).
icaltimetype detail::fromSeconds(double seconds, const icaltimetype& form, icaltimezone* local) {
  auto secs = time_t(std::llround(seconds));
  if (form.is_date) return icaltime_from_timet_with_zone(secs, 1, local);
  icaltimezone* zone = form.zone ? const_cast<icaltimezone*>(form.zone) : local;
  icaltimetype t = icaltime_from_timet_with_zone(secs, 0, zone);
  // libical marks the result UTC whatever zone it converted to.
  t.zone = form.zone;
  return t;
}

std::string detail::dateKey(const icaltimetype& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "d%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

std::string detail::keyOf(const icaltimetype& t, icaltimezone* local) {
  if (t.is_date) return dateKey(t);
  return std::to_string(std::llround(toSeconds(t, local)));
}

bool detail::validTime(const icaltimetype& t) {
  return !icaltime_is_null_time(t) && icaltime_is_valid_time(t);
}

namespace {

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

}  // namespace

// Takes the file's costly zones out of the tree (their TZIDs then name the system zone of that
// name); the caller frees them or puts them back.
std::vector<SetAside> detail::setAsideCostlyZones(icalcomponent* root) {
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
bool detail::replaceable(const std::vector<SetAside>& zones, std::string& problem) {
  for (const SetAside& z : zones)
    if (!EventTimes::systemZone(z.tzid.c_str())) {
      problem = "time zone too costly to expand and unknown to the system";
      return false;
    }
  return true;
}

// NUL never belongs in a calendar file; libical would stop reading at the first one.
std::string detail::withoutNul(std::string_view text) {
  std::string out(text);
  std::erase(out, '\0');
  return out;
}

}  // namespace orvane::platform::ics
