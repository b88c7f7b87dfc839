/*
 * Drives the session's EDS through libecal directly as a second client. Calendars are created,
 * listed and removed through one shared source registry, while each event operation opens its own
 * calendar client with connect and releases it when done. Every GLib failure goes through check,
 * which frees the GError and throws std::runtime_error with a prefix naming the step. occurrences
 * turns EDS's own expansion into "SUMMARY@start-end" strings through onInstance and its Collect
 * record. Connection keeps one client open for repeated imports.
 */
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

// clang-format off
#include "EdsPeer.h"
// clang-format on

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvane::test {
namespace {

// When ok is true, error is left alone. On failure check owns error and frees it, and the message
// reads "what: failed" when there is none.
void check(gboolean ok, GError* error, const char* what) {
  if (ok) return;
  std::string message = std::string(what) + ": " + (error ? error->message : "failed");
  if (error) g_error_free(error);
  throw std::runtime_error(message);
}

ESourceRegistry* registry() {
  // The registry is made on the first call and never released. If creation throws, the static is
  // still uninitialised, and the next call tries again.
  static ESourceRegistry* r = [] {
    GError* error = nullptr;
    ESourceRegistry* made = e_source_registry_new_sync(nullptr, &error);
    check(made != nullptr, error, "registry");
    return made;
  }();
  return r;
}

ECalClient* connect(const std::string& uid) {
  ESource* source = e_source_registry_ref_source(registry(), uid.c_str());
  if (!source) throw std::runtime_error("no calendar " + uid);
  GError* error = nullptr;
  EClient* client =
      e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
  // The calendar factory learns of a calendar the registry has just made a moment later: until
  // then it knows no such source, and connecting is tried again.
  for (int attempt = 0; !client && attempt < 50 && error && std::strstr(error->message, "No such source");
       ++attempt) {
    g_clear_error(&error);
    g_usleep(200 * 1000);
    client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
  }
  // The source reference is dropped before check, so a throw leaks nothing.
  g_object_unref(source);
  check(client != nullptr, error, "connect");
  return E_CAL_CLIENT(client);
}

// Carries the caller's output vector and the zone for untimed values into onInstance through its
// gpointer.
struct Collect {
  std::vector<std::string>* out;
  ICalTimezone* local;  // for dates and floating times
};

// Returning TRUE lets generation continue. Times without a zone are converted in c->local. For
// example, summary Focus from 1000 to 2000 gives "Focus@1000-2000", and a missing summary leaves
// nothing before '@'.
gboolean onInstance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                    GError**) {
  auto* c = static_cast<Collect*>(data);
  const char* summary = i_cal_component_get_summary(comp);
  auto at = [&](ICalTime* t) {
    ICalTimezone* z = i_cal_time_get_timezone(t);
    return std::to_string(i_cal_time_as_timet_with_zone(t, z ? z : c->local));
  };
  c->out->push_back(std::string(summary ? summary : "") + "@" + at(start) + "-" + at(end));
  return TRUE;
}

}  // namespace

std::string EdsPeer::addCalendar(const std::string& title, const std::string& color) {
  GError* error = nullptr;
  // With no key file, the new source gets a fresh uid.
  ESource* source = e_source_new(nullptr, nullptr, &error);
  check(source != nullptr, error, "source");
  // The parent local-stub puts the calendar under EDS's local backend.
  e_source_set_parent(source, "local-stub");
  e_source_set_display_name(source, title.c_str());
  auto* ext = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(ext), "local");
  if (!color.empty()) e_source_selectable_set_color(E_SOURCE_SELECTABLE(ext), color.c_str());
  // The uid is read only after the commit has registered the source.
  check(e_source_registry_commit_source_sync(registry(), source, nullptr, &error), error, "commit");
  std::string uid = e_source_get_uid(source);
  g_object_unref(source);
  return uid;
}

void EdsPeer::removeCalendar(const std::string& sourceUid) {
  ESource* source = e_source_registry_ref_source(registry(), sourceUid.c_str());
  // An unknown uid is not an error: nothing is removed and nothing is thrown.
  if (!source) return;
  GError* error = nullptr;
  gboolean ok = e_source_remove_sync(source, nullptr, &error);
  g_object_unref(source);
  check(ok, error, "remove");
}

std::vector<std::string> EdsPeer::calendarTitles() {
  std::vector<std::string> out;
  GList* list = e_source_registry_list_sources(registry(), E_SOURCE_EXTENSION_CALENDAR);
  // Sorting keeps duplicate titles next to each other and the result independent of registry
  // order.
  for (GList* l = list; l; l = l->next) out.push_back(e_source_get_display_name(E_SOURCE(l->data)));
  g_list_free_full(list, g_object_unref);
  std::sort(out.begin(), out.end());
  return out;
}

std::string EdsPeer::calendarNamed(const std::string& title) {
  std::string uid;
  GList* list = e_source_registry_list_sources(registry(), E_SOURCE_EXTENSION_CALENDAR);
  // The loop stops at the first match in the registry's list order.
  for (GList* l = list; l && uid.empty(); l = l->next)
    if (title == e_source_get_display_name(E_SOURCE(l->data))) uid = e_source_get_uid(E_SOURCE(l->data));
  g_list_free_full(list, g_object_unref);
  return uid;
}

namespace {
void importWith(ECalClient* client, const std::string& ics) {
  ICalComponent* comp = i_cal_component_new_from_string(ics.c_str());
  GError* error = nullptr;
  // Unparseable text leaves comp null, so ok is false with no GError, and check throws "import:
  // failed".
  gboolean ok =
      comp && e_cal_client_receive_objects_sync(client, comp, E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
  if (comp) g_object_unref(comp);
  check(ok, error, "import");
}
}  // namespace

void EdsPeer::import(const std::string& sourceUid, const std::string& ics) {
  ECalClient* client = connect(sourceUid);
  // The client is released on any exception before it is rethrown.
  try {
    importWith(client, ics);
  } catch (...) {
    g_object_unref(client);
    throw;
  }
  g_object_unref(client);
}

// If connect throws, the constructor throws too and no destructor runs, so nothing is held.
EdsPeer::Connection::Connection(const std::string& sourceUid) : client_(connect(sourceUid)) {}

EdsPeer::Connection::~Connection() {
  g_object_unref(client_);
}

void EdsPeer::Connection::import(const std::string& ics) {
  // client_ is stored as void* so the header needs no GLib, and it is cast back here.
  importWith(static_cast<ECalClient*>(client_), ics);
}

void EdsPeer::remove(const std::string& sourceUid, const std::string& uid) {
  ECalClient* client = connect(sourceUid);
  GError* error = nullptr;
  // A null recurrence id with E_CAL_OBJ_MOD_ALL removes the event with every occurrence.
  gboolean ok = e_cal_client_remove_object_sync(client, uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                                E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
  g_object_unref(client);
  check(ok, error, "remove");
}

std::vector<std::string> EdsPeer::occurrences(const std::string& sourceUid, long long from, long long to,
                                              const std::string& zone) {
  ECalClient* client = connect(sourceUid);
  std::vector<std::string> out;
  // Dates and floating times count as UTC unless a known zone is given.
  Collect c{&out, i_cal_timezone_get_utc_timezone()};
  if (!zone.empty())
    if (ICalTimezone* z = i_cal_timezone_get_builtin_timezone(zone.c_str())) {
      e_cal_client_set_default_timezone(client, z);
      c.local = z;
    }
  // EDS's own time-range query (its time index) and expansion, as other calendar programs do.
  e_cal_client_generate_instances_sync(client, time_t(from), time_t(to), nullptr, &onInstance, &c);
  g_object_unref(client);
  // The sort is by string, so occurrences order by summary first.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<long long> EdsPeer::stamps(const std::string& sourceUid) {
  ECalClient* client = connect(sourceUid);
  GSList* comps = nullptr;
  GError* error = nullptr;
  // The expression "#t" matches every object in the calendar.
  gboolean ok = e_cal_client_get_object_list_as_comps_sync(client, "#t", &comps, nullptr, &error);
  g_object_unref(client);
  check(ok, error, "list");
  std::vector<long long> out;
  for (GSList* l = comps; l; l = l->next) {
    ICalComponent* ical = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(l->data));
    ICalTime* stamp = i_cal_component_get_dtstamp(ical);
    out.push_back((long long)i_cal_time_as_timet_with_zone(stamp, i_cal_timezone_get_utc_timezone()));
    // get_dtstamp returns a new reference, which is released here.
    g_object_unref(stamp);
  }
  // Frees both the list and the components it holds.
  e_util_free_nullable_object_slist(comps);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvane::test
