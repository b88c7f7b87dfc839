// An event component of arbitrary text, read the way the desktop calendar store reads what EDS
// hands it (libical-glib, then the time rule every calendar shares): never a crash, and times
// that are numbers. Runs on libical alone, without EDS.
#include <libecal/libecal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/calendar/EventTimes.h"

namespace {

using orvane::platform::EventTimes::end;
using orvane::platform::EventTimes::seconds;

// Aborting turns any broken expectation into a crash that the fuzzer records.
void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
T* native(gpointer object) {
  // Unwraps a libical-glib object to the plain libical struct it wraps, so the shared time rule,
  // which takes libical types, can read it; the result is used only while the wrapper is still
  // held.
  return static_cast<T*>(i_cal_object_get_native(I_CAL_OBJECT(object)));
}

ICalTimezone* local() {
  // The zone is looked up once. Making libical errors non-fatal first means malformed input is
  // reported as an error instead of aborting the run.
  static ICalTimezone* zone = [] {
    icalerror_set_errors_are_fatal(0);
    return i_cal_timezone_get_builtin_timezone("Europe/Berlin");
  }();
  return zone;
}

// The zone a time is wall time of, as the store picks it.
ICalTimezone* zoneOf(ICalComponent* comp, ICalTime* t, ICalPropertyKind kind) {
  // The zone is chosen in this order: a zone attached to the time, then UTC, then the builtin zone
  // named by the property's TZID, then the local zone. For example, TZID=Unknown/Zone matches no
  // builtin zone, so the time is read as local wall time.
  if (ICalTimezone* z = i_cal_time_get_timezone(t)) return z;
  if (i_cal_time_is_utc(t)) return i_cal_timezone_get_utc_timezone();
  ICalTimezone* z = nullptr;
  if (ICalProperty* p = i_cal_component_get_first_property(comp, kind)) {
    if (ICalParameter* tzid = i_cal_property_get_first_parameter(p, I_CAL_TZID_PARAMETER)) {
      if (const char* id = i_cal_parameter_get_tzid(tzid)) z = i_cal_timezone_get_builtin_timezone(id);
      // The property and parameter getters hand out references, and each one is released once
      // read.
      g_object_unref(tzid);
    }
    g_object_unref(p);
  }
  return z ? z : local();
}

void readEvent(ICalComponent* comp) {
  // Copying and freeing the summary reads every byte of it, as the store does.
  g_free(g_strdup(i_cal_component_get_summary(comp)));
  (void)i_cal_component_get_status(comp);
  // The walk uses the component's own property cursor, and each attendee is released before moving
  // to the next. A missing attendee value reads as an empty string.
  for (ICalProperty* p = i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY); p;) {
    std::string who = i_cal_property_get_attendee(p) ? i_cal_property_get_attendee(p) : "";
    if (ICalParameter* ps = i_cal_property_get_first_parameter(p, I_CAL_PARTSTAT_PARAMETER)) {
      (void)i_cal_parameter_get_partstat(ps);
      g_object_unref(ps);
    }
    g_object_unref(p);
    p = i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY);
  }
  // The count is checked first, so the start is never fetched from an event that has none.
  if (i_cal_component_count_properties(comp, I_CAL_DTSTART_PROPERTY) == 0) return;
  ICalTime* dtstart = i_cal_component_get_dtstart(comp);
  if (!dtstart) return;
  // Null or invalid starts are skipped; only times the store would use must come out finite.
  if (i_cal_time_is_null_time(dtstart) || !i_cal_time_is_valid_time(dtstart)) {
    g_object_unref(dtstart);
    return;
  }
  ICalTimezone* zone = zoneOf(comp, dtstart, I_CAL_DTSTART_PROPERTY);
  double start = seconds(*native<icaltimetype>(dtstart), native<icaltimezone>(zone));
  check(std::isfinite(start));
  // DTEND takes precedence over DURATION. An invalid end is not checked but is still released.
  if (i_cal_component_count_properties(comp, I_CAL_DTEND_PROPERTY) > 0) {
    ICalTime* dtend = i_cal_component_get_dtend(comp);
    if (dtend && i_cal_time_is_valid_time(dtend))
      check(std::isfinite(seconds(*native<icaltimetype>(dtend),
                                  native<icaltimezone>(zoneOf(comp, dtend, I_CAL_DTEND_PROPERTY)))));
    if (dtend) g_object_unref(dtend);
  } else if (i_cal_component_count_properties(comp, I_CAL_DURATION_PROPERTY) > 0) {
    ICalDuration* d = i_cal_component_get_duration(comp);
    if (d) {
      // The end is derived from the raw start, its seconds and the duration, in the start's zone.
      check(std::isfinite(end(*native<icaltimetype>(dtstart), start, *native<icaldurationtype>(d),
                              native<icaltimezone>(zone))));
      g_object_unref(d);
    }
  }
  g_object_unref(dtstart);
}

}  // namespace

// libical's ring of temporary strings, emptied after each input so the leak check stays quiet
// (see CalendarFile.cpp).
struct RingEmptied {
  ~RingEmptied() { icalmemory_free_ring(); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RingEmptied emptied;
  if (size > (64u << 10)) return 0;
  // Called before any parsing so that errors are already non-fatal when the first input is read.
  local();
  // The copy gives the parser a NUL-terminated buffer; any bytes after an embedded NUL are never
  // seen.
  std::string text(reinterpret_cast<const char*>(data), size);
  ICalComponent* top = i_cal_component_new_from_string(text.c_str());
  if (!top) return 0;
  // A bare top-level VEVENT is read on its own; the loop then reads the VEVENTs directly inside
  // top, such as those in a VCALENDAR.
  if (i_cal_component_isa(top) == I_CAL_VEVENT_COMPONENT) readEvent(top);
  for (ICalComponent* c = i_cal_component_get_first_component(top, I_CAL_VEVENT_COMPONENT); c;) {
    readEvent(c);
    g_object_unref(c);
    c = i_cal_component_get_next_component(top, I_CAL_VEVENT_COMPONENT);
  }
  g_object_unref(top);
  return 0;
}
