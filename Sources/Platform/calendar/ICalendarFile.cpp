/*
 * Turns iCalendar text into a File of Events using libical. The text is parsed and non-calendar
 * roots are rejected. Embedded zones too costly to expand are removed and freed. Every VEVENT
 * under a VCALENDAR or XROOT root is then read for its times, status, attendees and, for a
 * recurring master, a Recurrence built from its RRULE, RDATE and EXDATE properties. A second pass
 * links overrides to masters with the same uid, excluding the keys they replace and adding
 * THISANDFUTURE ranges. One ZoneCopies, built from the parsed text, is passed to every step that
 * attaches a zone to a time.
 */
#include "Platform/calendar/ICalendarFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "OrvaneCore/text/Text.h"
#include "Platform/calendar/ICalendarDetail.h"

namespace orvane::platform::ics {
using namespace detail;

namespace {

// A missing PARTSTAT parameter or any value not listed below gives unknown.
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

// Recursive walk that keeps document order. A VEVENT is recorded with the nearest enclosing
// VCALENDAR, or null when there is none. A VCALENDAR becomes the calendar for its subtree, and
// XROOT is passed through. Any other component is skipped together with its children, so events
// nested under it are never found.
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

}  // namespace

// Starts with no calendar, so a VEVENT that is itself the root gets a null calendar.
std::vector<Found> detail::eventsOf(icalcomponent* root) {
  std::vector<Found> out;
  collectEvents(root, nullptr, out);
  return out;
}

// Gives nullopt both when there is no RECURRENCE-ID and when its time is invalid. parse turns
// either case into an empty key, which means the event is not treated as an override.
std::optional<std::string> detail::recurrenceKeyOf(icalcomponent* ev, icalcomponent* cal, icaltimezone* local,
                                                   ZoneCopies* copies) {
  icalproperty* p = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
  if (!p) return std::nullopt;
  icaltimetype t = attachZone(icalproperty_get_recurrenceid(p), p, cal, copies);
  if (!validTime(t)) return std::nullopt;
  return keyOf(t, local);
}

// An EXDATE alone does not make an event recurring.
bool detail::isRecurring(icalcomponent* ev) {
  return icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY) ||
         icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY);
}

namespace {

// start keeps the zone-attached time for later recurrence use. The two seconds fields are UTC
// instants.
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
    // An unreadable DTEND collapses the event to zero length rather than dropping it.
    t.endSeconds = validTime(e) ? toSeconds(e, local) : t.startSeconds;
  } else if (icalproperty* pd = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
    icaldurationtype d = icalproperty_get_duration(pd);
    // The end is computed in the start's wall zone, so a DURATION in days keeps the clock time
    // across a clock change.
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
  // An end before the start, e.g. DTEND an hour before DTSTART, becomes a zero-length event.
  t.endSeconds = std::max(t.endSeconds, t.startSeconds);
  return t;
}

std::unique_ptr<Recurrence> recurrenceOf(icalcomponent* ev, icalcomponent* cal, const Times& times,
                                         icaltimezone* local, ZoneCopies& copies,
                                         std::vector<std::string>& problems) {
  auto r = std::make_unique<Recurrence>();
  r->dtstart = times.start;
  bool filesOwn = false;
  // owner reports through filesOwn whether the zone is a copy made from the file's own definition.
  r->zone = copies.owner(times.start.zone, filesOwn);
  // Without a copy the zone dies with the tree: the series is expanded in local time then.
  if (filesOwn) r->dtstart.zone = nullptr;
  // Elapsed length in seconds, used for every occurrence unless nominal is set.
  r->duration = times.endSeconds - times.startSeconds;
  // nominal is taken only from a DURATION without DTEND that has days or weeks. A DURATION of
  // hours alone stays an exact elapsed length.
  if (!icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY))
    if (icalproperty* pd = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
      icaldurationtype d = icalproperty_get_duration(pd);
      if (!icaldurationtype_is_bad_duration(d) && (d.days || d.weeks)) r->nominal = d;
    }
  // firstStart starts at DTSTART and is lowered by any earlier RDATE below.
  r->startSeconds = r->firstStart = times.startSeconds;
  double lastEnd = times.endSeconds;
  bool endless = false;
  // A rule that is unsupported or too dense is reported and dropped. The series then keeps DTSTART
  // and its RDATEs only. Kept rules are stored as text and do not change startSeconds.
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
    // With UNTIL, the bound is UNTIL plus one occurrence plus a day. For example, an occurrence of
    // 3600 seconds gives UNTIL + 3600 + 86400.
    if (!icaltime_is_null_time(rule.until))
      lastEnd = std::max(lastEnd, toSeconds(rule.until, local) + r->duration + kDay);
    else if (std::optional<double> reach = countedReach(rule, times.start))
      // Two days more: a zone or a change of the clock moves an occurrence by less.
      lastEnd = std::max(lastEnd, r->startSeconds + *reach + r->duration + 2 * kDay);
    else
      endless = true;
    r->rules.push_back(takeString(icalrecurrencetype_as_string_r(&rule)));
  }
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
    // An RDATE is either a date-time, whose length comes from nominal or duration, or a PERIOD,
    // whose length comes from its own end or duration.
    icaldatetimeperiodtype dp = icalproperty_get_rdate(p);
    Occurrence o;
    if (!icaltime_is_null_time(dp.time)) {
      icaltimetype t = attachZone(dp.time, p, cal, &copies);
      if (!validTime(t)) continue;
      o.start = toSeconds(t, local);
      o.end = r->nominal ? std::max(o.start, EventTimes::end(t, o.start, *r->nominal, wallZone(t, local)))
                         : o.start + r->duration;
      o.key = keyOf(t, local);
      // recurs equals start because an RDATE is never moved by an override.
      o.recurs = o.start;
    } else {
      icaltimetype s = attachZone(dp.period.start, p, cal, &copies);
      if (!validTime(s)) continue;
      o.start = toSeconds(s, local);
      // A PERIOD with no end uses its duration in elapsed seconds.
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
    // A date EXDATE is also stored by day so it can exclude timed occurrences falling on that
    // date.
    r->excluded.insert(keyOf(t, local));
    if (t.is_date) r->excludedDates.insert(dateKey(t));
  }
  // Only some COUNT rules have an end known without expanding them.
  r->lastEnd = endless ? std::numeric_limits<double>::infinity() : lastEnd;
  return r;
}

// The instant of an override's RECURRENCE-ID when it holds for this and future occurrences.
std::optional<double> rangeStart(icalcomponent* ev, icalcomponent* cal, icaltimezone* local,
                                 ZoneCopies& copies) {
  // Returns nullopt when there is no RANGE parameter, when the range is not THISANDFUTURE, or when
  // the time is invalid.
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
  // A shift or length beyond a year drops the range entirely.
  if (std::abs(shift) > kMaxRangeShift || duration > kMaxRangeShift) return;
  r.ranges.push_back(Range{from, shift, duration, o.title, o.status});
  // rangeReach holds the largest |shift| + duration + one day over all ranges. For example, a
  // shift of 3600 with a duration of 1800 gives 5400 + 86400.
  r.rangeReach = std::max(r.rangeReach, std::abs(shift) + duration + kDay);
  // A backward shift can pull a later occurrence before its recurrence instant, so the earliest
  // start is lowered.
  r.firstStart = std::min(r.firstStart, from - std::abs(shift));
  // Each accepted range extends a finite lastEnd by the current rangeReach. An infinite lastEnd
  // stays infinite.
  if (std::isfinite(r.lastEnd)) r.lastEnd += r.rangeReach;
}

}  // namespace

std::optional<File> parse(const std::string& text, icaltimezone* local, std::string& problem) {
  std::string parsed = withoutNul(text);
  Owned tree(icalparser_parse_string(parsed.c_str()));
  // A null tree means libical found no complete component.
  if (!tree.c) {
    problem = "not a complete calendar file";
    return std::nullopt;
  }
  // A lone VEVENT is accepted as a root, alongside VCALENDAR and XROOT.
  icalcomponent_kind kind = icalcomponent_isa(tree.c);
  if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT && kind != ICAL_VEVENT_COMPONENT) {
    problem = "not a calendar file";
    return std::nullopt;
  }
  File file;
  {
    // Costly zones are removed from the tree and freed here. replaceable decides whether the file
    // can still be read and sets problem when it cannot.
    std::vector<SetAside> costly = setAsideCostlyZones(tree.c);
    bool usable = replaceable(costly, problem);
    for (const SetAside& z : costly) icalcomponent_free(z.zone);
    if (!usable) return std::nullopt;
    if (!costly.empty())
      file.problems.push_back("time zone too costly to expand, the system's zone of the same name is used");
  }
  // Numbers events sharing a uid and recurrence key as 0, 1, 2 in file order, so a Target can tell
  // duplicates apart.
  std::map<std::pair<std::string, std::string>, int> ordinals;
  ZoneCopies copies(parsed);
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
    // An empty key marks the event as not being an override.
    e.recurrenceKey = recurrenceKeyOf(f.event, f.calendar, local, &copies).value_or("");
    if (!e.recurrenceKey.empty()) e.thisAndFuture = rangeStart(f.event, f.calendar, local, copies);
    for (icalproperty* p = icalcomponent_get_first_property(f.event, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(f.event, ICAL_ATTENDEE_PROPERTY)) {
      const char* who = icalproperty_get_attendee(p);
      e.attendees.push_back({CalendarRules::address(who ? who : ""), partStat(p)});
    }
    // Only non-overrides get a Recurrence, so an override carrying an RRULE is treated as a single
    // event.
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
  // Ranges are sorted by their start. The stable sort keeps file order for ranges with equal from
  // values.
  for (Event& m : file.events)
    if (m.recurrence)
      std::stable_sort(m.recurrence->ranges.begin(), m.recurrence->ranges.end(),
                       [](const Range& a, const Range& b) { return a.from < b.from; });
  return file;
}

}  // namespace orvane::platform::ics
