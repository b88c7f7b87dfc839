// Editing iCalendar files: a new event, an occurrence at new times, an occurrence removed; the
// rest of the file is kept as it was.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "OrvaneCore/text/Text.h"
#include "Platform/calendar/ICalendarDetail.h"

namespace orvane::platform::ics {
using namespace detail;

namespace {

// The user's sentences for an edit that cannot be made.
constexpr const char* kGone = "The event is gone.";
constexpr const char* kCannotRead = "The calendar file can't be read.";
constexpr const char* kCannotChange = "The calendar file can't be changed.";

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

// A time property (EXDATE, RECURRENCE-ID) for an occurrence of the master, zoned like DTSTART;
// null when the key names no instant.
icalproperty* occurrenceProperty(icalproperty_kind kind, icalcomponent* master, icalcomponent* cal,
                                 const std::string& key, icaltimezone* local) {
  icalproperty* ps = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
  icaltimetype form = attachZone(icalproperty_get_dtstart(ps), ps, cal);
  icaltimetype t = instantOf(key, form, local);
  if (!validTime(t)) return nullptr;
  icalproperty* p = icalproperty_new(kind);
  icalproperty_set_value(p, t.is_date ? icalvalue_new_date(t) : icalvalue_new_datetime(t));
  if (t.is_date) icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATE));
  if (!t.is_date && t.zone && !icaltime_is_utc(t))
    if (icalparameter* tz = icalproperty_get_first_parameter(ps, ICAL_TZID_PARAMETER))
      icalproperty_add_parameter(p, icalparameter_new_clone(tz));
  return p;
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

  // The file's tree; null when the text is not a calendar this store can edit.
  static std::unique_ptr<Editing> read(const std::string& text, icaltimezone* local) {
    std::unique_ptr<Editing> out(new Editing(local));
    std::string clean = withoutNul(Text::repairedUTF8(text));
    out->tree = std::make_unique<Owned>(icalparser_parse_string(clean.c_str()));
    if (!out->tree->c) return nullptr;
    out->aside = setAsideCostlyZones(out->tree->c);
    std::string problem;
    if (!replaceable(out->aside, problem)) return nullptr;
    out->events = eventsOf(out->tree->c);
    return out;
  }
  ~Editing() {
    for (const SetAside& z : aside) icalcomponent_free(z.zone);
  }
  Editing(const Editing&) = delete;
  Editing& operator=(const Editing&) = delete;

  // The new text; refused unless it reads back as a calendar.
  Expected<std::string> text() {
    for (const SetAside& z : aside) icalcomponent_add_component(z.parent, z.zone);
    aside.clear();
    std::string out = textOf(tree->c);
    std::string problem;
    if (!parse(out, local_, problem)) return Failure::said(kCannotChange);
    return out;
  }

 private:
  explicit Editing(icaltimezone* local) : local_(local) {}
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

}  // namespace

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

Expected<std::string> retime(const std::string& text, const Target& target, double start, double end,
                             double now, icaltimezone* local) {
  std::unique_ptr<Editing> file = Editing::read(text, local);
  if (!file) return Failure::said(kCannotRead);
  Located at = locate(file->events, target, local);
  if (at.single.event) {
    setTimes(at.single.event, at.single.calendar, start, end, local);
    touch(at.single.event, now);
  } else if (!target.recurrenceKey.empty() && at.master.event) {
    icalcomponent* parent = at.master.calendar ? at.master.calendar : file->tree->c;
    if (parent == at.master.event) return Failure::said(kCannotChange);
    icalproperty* recurrenceID = occurrenceProperty(ICAL_RECURRENCEID_PROPERTY, at.master.event,
                                                    at.master.calendar, target.recurrenceKey, local);
    if (!recurrenceID) return Failure::said(kGone);
    // This occurrence only: an override that copies the event without its recurrence.
    icalcomponent* o = icalcomponent_new_clone(at.master.event);
    icalcomponent_add_component(parent, o);
    for (icalproperty_kind k : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                ICAL_EXRULE_PROPERTY, ICAL_RECURRENCEID_PROPERTY})
      while (icalproperty* p = icalcomponent_get_first_property(o, k)) {
        icalcomponent_remove_property(o, p);
        icalproperty_free(p);
      }
    icalcomponent_add_property(o, recurrenceID);
    setTimes(o, at.master.calendar, start, end, local);
    touch(o, now);
  } else {
    return Failure::said(kGone);
  }
  return file->text();
}

Expected<std::optional<std::string>> removeOccurrence(const std::string& text, const Target& target,
                                                      double now, icaltimezone* local) {
  std::unique_ptr<Editing> file = Editing::read(text, local);
  if (!file) return Failure::said(kCannotRead);
  Located at = locate(file->events, target, local);
  if (!at.single.event && !(at.master.event && !target.recurrenceKey.empty())) return Failure::said(kGone);
  if (!target.recurrenceKey.empty() && at.master.event) {
    icalproperty* exdate = occurrenceProperty(ICAL_EXDATE_PROPERTY, at.master.event, at.master.calendar,
                                              target.recurrenceKey, local);
    if (!exdate) return Failure::said(kGone);
    icalcomponent_add_property(at.master.event, exdate);
    touch(at.master.event, now);
  }
  if (at.single.event) {
    if (at.single.event == file->tree->c) return std::optional<std::string>();
    detach(at.single, file->tree->c);
  }
  if (!holdsMoreThanZones(file->tree->c)) return std::optional<std::string>();
  Expected<std::string> out = file->text();
  if (!out) return out.failure();
  return std::optional<std::string>(std::move(*out));
}

}  // namespace orvane::platform::ics
