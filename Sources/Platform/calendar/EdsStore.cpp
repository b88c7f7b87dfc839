// GLib's headers use `signals` as a struct member, which Qt's keywords would break: they come
// before any Qt header.
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

// clang-format off
#include "Platform/calendar/EdsStore.h"
// clang-format on

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "OrvaneCore/day/CalendarRules.h"
#include "OrvaneCore/text/Text.h"
#include "OrvaneCore/time/Calendar.h"
#include "Platform/calendar/EventTimes.h"
#include "Platform/calendar/ICalendarFile.h"
#include "Platform/system/SystemLog.h"
#include "Platform/system/UUID.h"

namespace orvane::platform {

namespace {

constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
constexpr const char* kRegistryPath = "/org/gnome/evolution/dataserver/SourceManager";
constexpr int kRetryMs = 5000;
// The longest the first load counts as under way, for an EDS that connects but never finishes.
constexpr int kFirstLoadMs = 10000;
// One line for all calendars of a factory that died; again after it came back.
constexpr const char* kBackendDied = "Desktop calendars: the calendar service stopped";
// A series' bounds are widened by a day on each side, for floating and all-day times, which
// EDS may place in another zone than ours.
constexpr double kSeriesSlack = 86400.0;
// How long EDS may take to open a calendar and its view.
constexpr int kOpenMs = 30000;
// The longest one slice of what the views reported holds the main thread.
constexpr int kSliceMs = 4;
// What the views reported is shown at most this often: a large calendar arrives over seconds,
// and reading the day again after every slice would double each slice's time.
constexpr int kShowReportedMs = 250;
// Windows whose occurrences a series keeps.
constexpr std::size_t kWindowsKept = 4;
// Series handed to the expanding thread at once.
constexpr std::size_t kSeriesPerBatch = 200;

// Cancels registered GCancellables when their deadline passes.
class Watchdog {
 public:
  static Watchdog& shared() {
    static Watchdog w;
    return w;
  }
  void arm(GCancellable* c, int ms) {
    std::lock_guard lock(m_);
    g_object_ref(c);
    items_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), c);
    cv_.notify_one();
  }
  void disarm(GCancellable* c) {
    std::lock_guard lock(m_);
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->second == c) {
        g_object_unref(c);
        items_.erase(it);
        return;
      }
  }
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_one();
    }
    thread_.join();
    for (auto& [when, c] : items_) g_object_unref(c);
  }

 private:
  Watchdog() : thread_([this] { run(); }) {}
  void run() {
    std::unique_lock lock(m_);
    while (!stop_) {
      if (items_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // A copy: the item may be disarmed (and its node freed) while this waits.
      const auto when = items_.begin()->first;
      if (cv_.wait_until(lock, when) == std::cv_status::timeout) {
        auto now = std::chrono::steady_clock::now();
        std::vector<GCancellable*> due;
        while (!items_.empty() && items_.begin()->first <= now) {
          due.push_back(items_.begin()->second);
          items_.erase(items_.begin());
        }
        // Cancelling runs handlers, which may arm or disarm: not under the lock.
        lock.unlock();
        for (GCancellable* c : due) {
          g_cancellable_cancel(c);
          g_object_unref(c);
        }
        lock.lock();
      }
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, GCancellable*> items_;
  bool stop_ = false;
  std::thread thread_;
};

// An owned reference to a GObject.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* adopt) : p(adopt) {}
  Ref(const Ref& o) : p(o.p) {
    if (p) g_object_ref(p);
  }
  Ref& operator=(Ref o) {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string errorText(const GError* e) {
  return e && e->message ? e->message : "unknown error";
}

struct GErrorHolder {
  GError* e = nullptr;
  ~GErrorHolder() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  bool cancelled() const { return e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
};

// Keeps [A-Za-z0-9._@+-]; the rest as %XX, so identifiers hold no '/' and split on '~'.
std::string escape(const std::string& s) {
  return Text::percentEncoded(s, "._@+-");
}

std::string unescape(const std::string& s) {
  return Text::percentDecoded(s).value_or(s);
}

std::string str(const char* s) {
  return s ? s : "";
}

std::string address(const char* value) {
  return CalendarRules::address(str(value));
}

// libical-glib's handle on one of the system's zones.
ICalTimezone* glibZone(icaltimezone* z) {
  if (z == icaltimezone_get_utc_timezone()) return i_cal_timezone_get_utc_timezone();
  return i_cal_timezone_get_builtin_timezone(icaltimezone_get_location(z));
}

// The TZID parameter of a property, as written.
std::string tzidOf(ICalComponent* comp, ICalPropertyKind kind) {
  ICalProperty* prop = i_cal_component_get_first_property(comp, kind);
  if (!prop) return {};
  std::string out;
  if (ICalParameter* param = i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER)) {
    out = str(i_cal_parameter_get_tzid(param));
    g_object_unref(param);
  }
  g_object_unref(prop);
  return out;
}

// libical's own values behind libical-glib's, for the time rules all calendars share.
const icaltimetype& native(ICalTime* t) {
  return *static_cast<const icaltimetype*>(i_cal_object_get_native(I_CAL_OBJECT(t)));
}
const icaltimezone* native(ICalTimezone* z) {
  return static_cast<const icaltimezone*>(i_cal_object_get_native(I_CAL_OBJECT(z)));
}

bool hasProperty(ICalComponent* comp, ICalPropertyKind kind) {
  return i_cal_component_count_properties(comp, kind) > 0;
}

bool isRecurring(ICalComponent* comp) {
  return hasProperty(comp, I_CAL_RRULE_PROPERTY) || hasProperty(comp, I_CAL_RDATE_PROPERTY);
}

void removeAll(ICalComponent* comp, ICalPropertyKind kind) {
  while (ICalProperty* p = i_cal_component_get_first_property(comp, kind)) {
    i_cal_component_remove_property(comp, p);
    g_object_unref(p);
  }
}

// A date-time property holding `t` as wall time of `zone` labelled with the TZID as written
// (`tzid`), or in UTC when there is no zone. libical's own zones would write their internal
// prefix into the TZID, which other programs do not read.
ICalProperty* timeProperty(ICalPropertyKind kind, double t, ICalTimezone* zone, const std::string& tzid,
                           bool floating) {
  ICalTimezone* utc = i_cal_timezone_get_utc_timezone();
  bool zoned = zone && (!tzid.empty() || floating);
  ICalTime* tt = i_cal_time_new_from_timet_with_zone(time_t(t), FALSE, zoned ? zone : utc);
  i_cal_time_set_timezone(tt, zoned ? nullptr : utc);
  ICalProperty* prop = i_cal_property_new(kind);
  i_cal_property_set_value(prop, i_cal_value_new_datetime(tt));
  if (zoned && !floating) i_cal_property_take_parameter(prop, i_cal_parameter_new_tzid(tzid.c_str()));
  g_object_unref(tt);
  return prop;
}

void setTime(ICalComponent* comp, ICalPropertyKind kind, double t, ICalTimezone* zone, const std::string& tzid,
             bool floating) {
  removeAll(comp, kind);
  i_cal_component_take_property(comp, timeProperty(kind, t, zone, tzid, floating));
}

}  // namespace

struct EdsStore::Impl : std::enable_shared_from_this<Impl> {
  using Weak = std::weak_ptr<Impl>;
  using Event = CalendarSource::Event;

  EdsStore* q = nullptr;
  int deadlineMs = 3000;
  std::string zoneID;
  ICalTimezone* local = nullptr;  // builtin: never freed
  std::set<std::string> fallbackOwners;

  enum class State { idle, connecting, connected, absent };
  State state = State::idle;
  bool settled = false;
  bool everConnected = false;
  GDBusConnection* bus = nullptr;
  ESourceRegistry* registry = nullptr;
  QTimer retry;
  QTimer coalesce;
  LogOnce logOnce;
  unsigned long generation = 0;

  // The ICalComponents of one UID: the master and its detached occurrences, keyed by the
  // occurrence's original start.
  struct Detached {
    ICalComponent* comp = nullptr;
    std::string rid;  // as EDS names it
  };
  struct Entry;
  // One single event or detached occurrence in the time index, with its times worked out.
  struct Slot {
    Entry* entry = nullptr;
    const std::string* uid = nullptr;
    ICalComponent* comp = nullptr;
    std::optional<long long> rid;
    double start = 0, end = 0;
    // Made on its first read; a day of a large calendar is read again after every change.
    std::optional<Event> made;
  };
  using ByStart = std::multimap<double, Slot>;
  // A series' occurrences for the last window asked for, worked out by a worker thread.
  struct Expanded {
    double from = 0, to = 0;
    std::vector<std::pair<double, double>> spans;
    std::optional<std::vector<Event>> made;  // on its first read, until a detached one changes
  };
  struct Entry {
    ICalComponent* master = nullptr;
    std::map<long long, Detached> detached;
    std::vector<ByStart::iterator> indexed;
    bool inLong = false;
    bool inSeries = false;
    // Counts the master's changes, so that an expansion of an older master is dropped.
    unsigned long version = 0;
    // The last few windows: the day, the next day and the panel's days are asked in turn.
    std::deque<Expanded> expanded;
    bool tooDense = false;  // given up on until the master changes
  };

  struct Source {
    std::string uid;
    std::string title;
    std::string color;
    bool readOnly = true;
    ESource* source = nullptr;
    ECalClient* client = nullptr;
    ECalClientView* view = nullptr;
    GCancellable* connecting = nullptr;
    std::set<std::string> owners;  // from its account
    std::map<std::string, Entry> objects;
    // The time index over `objects`: singles and detached occurrences by start, the long ones
    // apart, recurring masters with the bounds of their series.
    ByStart byStart;
    std::vector<Slot> longEvents;
    struct Series {
      const std::string* uid;
      double first, last;
    };
    std::map<Entry*, Series> series;
    // Entries whose times wait for a zone being fetched; indexed when it arrives.
    std::set<std::string> waitingForZone;
    std::map<std::string, ICalTimezone*> zones;  // fetched from EDS; owned
    std::map<std::string, bool> askedZones;  // asked EDS for, and whether still in flight
    // Its view reported everything it held, or connecting or watching it failed.
    bool read = false;
  };
  // Until EDS's calendars have joined and been read once (or that failed, or took too long),
  // the store is on its first load.
  bool firstLoadDone = false;
  QTimer firstLoadLimit;

  void endFirstLoad() {
    if (firstLoadDone) return;
    firstLoadDone = true;
    firstLoadLimit.stop();
    touch();
  }

  void checkFirstLoad() {
    if (firstLoadDone || state != State::connected) return;
    for (auto& [uid, src] : sources)
      if (!src->read) return;
    endFirstLoad();
  }

  // Set when a read met a zone still being fetched: that event waits for it.
  bool unresolved = false;
  std::map<std::string, std::unique_ptr<Source>> sources;  // by source uid

  LastEventsAnswer last;

  ~Impl() {
    stopExpansion();
    retry.stop();
    disconnectAll();
    if (bus) g_object_unref(bus);
  }

  void touch() {
    ++generation;
    if (!coalesce.isActive()) coalesce.start();
  }

  // --- connecting -----------------------------------------------------------------------------

  template <typename T>
  static std::pair<Weak, T>* carry(const std::shared_ptr<Impl>& self, T extra) {
    return new std::pair<Weak, T>(self, std::move(extra));
  }

  void start() {
    if (state == State::connecting || state == State::connected) return;
    state = State::connecting;
    retry.stop();
    if (bus) {
      ping();
      return;
    }
    GCancellable* c = g_cancellable_new();
    Watchdog::shared().arm(c, deadlineMs);
    g_bus_get(G_BUS_TYPE_SESSION, c, &Impl::onBus, carry(shared_from_this(), c));
  }

  void giveUp(const std::string& why, bool tryAgain) {
    logOnce("Desktop calendars not reached: " + why);
    state = State::absent;
    settle();
    endFirstLoad();
    if (tryAgain) retry.start();
    touch();
  }

  static void onBus(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::pair<Weak, GCancellable*>> ctx(static_cast<std::pair<Weak, GCancellable*>*>(data));
    Watchdog::shared().disarm(ctx->second);
    g_object_unref(ctx->second);
    GErrorHolder err;
    GDBusConnection* conn = g_bus_get_finish(res, err.out());
    auto self = ctx->first.lock();
    if (!self) {
      if (conn) g_object_unref(conn);
      return;
    }
    if (!conn) return self->giveUp("no session bus (" + self->why(err) + ")", false);
    self->bus = conn;
    // The shared bus connection would end the whole program when the bus goes.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    self->ping();
  }

  // The program watches the registry's name; it calls start() when the name appears.
  void serviceVanished() {
    if (state != State::connected) return;
    logOnce("Desktop calendars: the source registry went away");
    disconnectAll();
    state = State::absent;
    touch();
  }

  // Creating the registry ignores cancellation for 25 s when nothing answers; a ping under
  // the deadline first (which also starts EDS by D-Bus activation) keeps a hung or missing EDS
  // from holding us.
  void ping() {
    GCancellable* c = g_cancellable_new();
    Watchdog::shared().arm(c, deadlineMs);
    g_dbus_connection_call(bus, kRegistryName, kRegistryPath, "org.freedesktop.DBus.Peer", "Ping", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, deadlineMs, c, &Impl::onPing,
                           carry(shared_from_this(), c));
  }

  static void onPing(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::pair<Weak, GCancellable*>> ctx(static_cast<std::pair<Weak, GCancellable*>*>(data));
    Watchdog::shared().disarm(ctx->second);
    g_object_unref(ctx->second);
    GErrorHolder err;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, err.out());
    if (reply) g_variant_unref(reply);
    auto self = ctx->first.lock();
    if (!self) return;
    if (!reply) {
      gchar* remote = err.e ? g_dbus_error_get_remote_error(err.e) : nullptr;
      bool unknown = remote && std::string(remote) == "org.freedesktop.DBus.Error.ServiceUnknown";
      g_free(remote);
      // Not installed: only its name appearing brings it back. Hung or slow: try again later.
      return self->giveUp(unknown ? "Evolution Data Server is not installed" : self->why(err), !unknown);
    }
    GCancellable* c = g_cancellable_new();
    Watchdog::shared().arm(c, self->deadlineMs);
    e_source_registry_new(c, &Impl::onRegistry, carry(self, c));
  }

  static void onRegistry(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::pair<Weak, GCancellable*>> ctx(static_cast<std::pair<Weak, GCancellable*>*>(data));
    Watchdog::shared().disarm(ctx->second);
    g_object_unref(ctx->second);
    GErrorHolder err;
    ESourceRegistry* registry = e_source_registry_new_finish(res, err.out());
    auto self = ctx->first.lock();
    if (!self) {
      if (registry) g_object_unref(registry);
      return;
    }
    if (!registry) return self->giveUp(self->why(err), true);
    self->registry = registry;
    for (const char* name : {"source-added", "source-changed", "source-enabled"})
      g_signal_connect(registry, name, G_CALLBACK(&Impl::onSourceChanged), self.get());
    for (const char* name : {"source-removed", "source-disabled"})
      g_signal_connect(registry, name, G_CALLBACK(&Impl::onSourceRemoved), self.get());
    self->state = State::connected;
    self->everConnected = true;
    self->settle();
    self->logOnce.forgetAll();
    self->loadSources();
    self->checkFirstLoad();
    self->touch();
  }

  void loadSources() {
    GList* list = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_CALENDAR);
    std::set<std::string> seen;
    for (GList* l = list; l; l = l->next) {
      ESource* s = E_SOURCE(l->data);
      if (!e_source_registry_check_enabled(registry, s)) continue;
      seen.insert(str(e_source_get_uid(s)));
      addSource(s);
    }
    g_list_free_full(list, g_object_unref);
    for (auto it = sources.begin(); it != sources.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      dropClient(*it->second);
      it = sources.erase(it);
    }
  }

  static void onSourceChanged(ESourceRegistry*, ESource* s, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!e_source_has_extension(s, E_SOURCE_EXTENSION_CALENDAR)) return;
    if (!e_source_registry_check_enabled(self->registry, s)) return onSourceRemoved(nullptr, s, data);
    self->addSource(s);
    self->touch();
  }

  static void onSourceRemoved(ESourceRegistry*, ESource* s, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto it = self->sources.find(str(e_source_get_uid(s)));
    if (it == self->sources.end()) return;
    self->dropClient(*it->second);
    self->sources.erase(it);
    self->touch();
  }

  void readMetadata(Source& src, ESource* s) {
    src.title = str(e_source_get_display_name(s));
    src.color.clear();
    auto* ext = E_SOURCE_SELECTABLE(e_source_get_extension(s, E_SOURCE_EXTENSION_CALENDAR));
    if (const gchar* color = e_source_selectable_get_color(ext)) src.color = color;
  }

  // Known sources are refreshed; new ones start connecting.
  void addSource(ESource* s) {
    std::string uid = str(e_source_get_uid(s));
    auto& slot = sources[uid];
    if (!slot) {
      slot = std::make_unique<Source>();
      slot->uid = uid;
      slot->source = E_SOURCE(g_object_ref(s));
    }
    readMetadata(*slot, s);
    if (!slot->client && !slot->connecting) connect(*slot);
  }

  void connect(Source& src) {
    src.connecting = g_cancellable_new();
    // Opening a large calendar takes EDS a while, and nothing waits on it meanwhile; cut off
    // at the call deadline, it would start over and never open.
    Watchdog::shared().arm(src.connecting, std::max(deadlineMs, kOpenMs));
    // 0 would wait forever, and local calendars never report "connected".
    e_cal_client_connect(src.source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), src.connecting,
                         &Impl::onClient, carry(shared_from_this(), std::pair(src.uid, src.connecting)));
  }

  using ConnectCtx = std::pair<Weak, std::pair<std::string, GCancellable*>>;

  static void onClient(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<ConnectCtx> ctx(static_cast<ConnectCtx*>(data));
    GCancellable* c = ctx->second.second;
    Watchdog::shared().disarm(c);
    GErrorHolder err;
    EClient* client = e_cal_client_connect_finish(res, err.out());
    auto self = ctx->first.lock();
    auto it = self ? self->sources.find(ctx->second.first) : decltype(self->sources.end()){};
    if (!self || it == self->sources.end() || it->second->connecting != c) {
      g_object_unref(c);
      if (client) g_object_unref(client);
      return;
    }
    Source& src = *it->second;
    src.connecting = nullptr;
    g_object_unref(c);
    if (!client) {
      self->logOnce("Desktop calendar not connected: " + src.title + ": " + self->why(err));
      src.read = true;
      self->checkFirstLoad();
      self->retry.start();
      return;
    }
    self->adopt(src, E_CAL_CLIENT(client));
  }

  void adopt(Source& src, ECalClient* client) {
    src.client = client;
    logOnce.forget(kBackendDied);
    src.readOnly = e_client_is_readonly(E_CLIENT(client));
    e_cal_client_set_default_timezone(client, local);
    g_signal_connect(client, "backend-died", G_CALLBACK(&Impl::onBackendDied), this);
    g_signal_connect(client, "notify::readonly", G_CALLBACK(&Impl::onReadOnly), this);
    readOwners(src);
    GCancellable* c = g_cancellable_new();
    Watchdog::shared().arm(c, std::max(deadlineMs, kOpenMs));
    e_cal_client_get_view(client, "#t", c, &Impl::onView, carry(shared_from_this(), std::pair(src.uid, c)));
    touch();
  }

  void readOwners(Source& src) {
    src.owners.clear();
    gchar* value = nullptr;
    // A cached property of the client: no call into EDS.
    if (e_client_get_backend_property_sync(E_CLIENT(src.client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &value,
                                           nullptr, nullptr) &&
        value && *value)
      src.owners.insert(address(value));
    g_free(value);
    if (e_source_has_extension(src.source, E_SOURCE_EXTENSION_WEBDAV_BACKEND)) {
      auto* webdav = E_SOURCE_WEBDAV(e_source_get_extension(src.source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
      if (const gchar* mail = e_source_webdav_get_email_address(webdav); mail && *mail)
        src.owners.insert(address(mail));
    }
  }

  Source* sourceOf(gpointer client) {
    for (auto& [uid, src] : sources)
      if (src->client == client || src->view == client) return src.get();
    return nullptr;
  }

  static void onReadOnly(GObject* client, GParamSpec*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (Source* src = self->sourceOf(client)) {
      src->readOnly = e_client_is_readonly(E_CLIENT(client));
      self->touch();
    }
  }

  static void onBackendDied(EClient* client, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Source* src = self->sourceOf(client);
    if (!src) return;
    self->logOnce(kBackendDied);
    self->dropClient(*src);
    self->retry.start();
    self->touch();
  }

  using ViewCtx = std::pair<Weak, std::pair<std::string, GCancellable*>>;

  static void onView(GObject* client, GAsyncResult* res, gpointer data) {
    std::unique_ptr<ViewCtx> ctx(static_cast<ViewCtx*>(data));
    Watchdog::shared().disarm(ctx->second.second);
    g_object_unref(ctx->second.second);
    GErrorHolder err;
    ECalClientView* view = nullptr;
    bool ok = e_cal_client_get_view_finish(E_CAL_CLIENT(client), res, &view, err.out());
    auto self = ctx->first.lock();
    auto it = self ? self->sources.find(ctx->second.first) : decltype(self->sources.end()){};
    if (!self || it == self->sources.end() || it->second->client != static_cast<gpointer>(client)) {
      if (view) g_object_unref(view);
      return;
    }
    Source& src = *it->second;
    if (!ok || !view) {
      self->logOnce("Desktop calendar not watched: " + src.title + ": " + self->why(err));
      self->dropClient(src);
      src.read = true;
      self->checkFirstLoad();
      self->retry.start();
      return;
    }
    src.view = view;
    g_signal_connect(view, "objects-added", G_CALLBACK(&Impl::onObjects), self.get());
    g_signal_connect(view, "objects-modified", G_CALLBACK(&Impl::onObjects), self.get());
    g_signal_connect(view, "objects-removed", G_CALLBACK(&Impl::onRemoved), self.get());
    g_signal_connect(view, "complete", G_CALLBACK(&Impl::onComplete), self.get());
    GErrorHolder startErr;
    e_cal_client_view_start(view, startErr.out());
    if (startErr.e) self->logOnce("Desktop calendar view not started: " + src.title + ": " + errorText(startErr.e));
  }

  void dropClient(Source& src) {
    if (src.connecting) {
      g_cancellable_cancel(src.connecting);
      src.connecting = nullptr;  // the callback sees it no longer belongs and drops it
    }
    if (src.view) {
      g_signal_handlers_disconnect_by_data(src.view, this);
      e_cal_client_view_stop(src.view, nullptr);
      g_object_unref(src.view);
      src.view = nullptr;
    }
    if (src.client) {
      g_signal_handlers_disconnect_by_data(src.client, this);
      g_object_unref(src.client);
      src.client = nullptr;
    }
    clearObjects(src);
  }

  void clearObjects(Source& src) {
    for (auto& [uid, entry] : src.objects) clearEntry(entry);
    src.objects.clear();
    src.byStart.clear();
    src.longEvents.clear();
    src.series.clear();
    src.waitingForZone.clear();
    for (auto& [tzid, zone] : src.zones) g_object_unref(zone);
    src.zones.clear();
    src.askedZones.clear();
  }

  static void clearEntry(Entry& entry) {
    if (entry.master) g_object_unref(entry.master);
    entry.master = nullptr;
    for (auto& [key, d] : entry.detached) g_object_unref(d.comp);
    entry.detached.clear();
  }

  void disconnectAll() {
    for (auto& [uid, src] : sources) {
      dropClient(*src);
      g_object_unref(src->source);
    }
    sources.clear();
    if (registry) {
      g_signal_handlers_disconnect_by_data(registry, this);
      g_object_unref(registry);
      registry = nullptr;
    }
  }

  // --- the view's objects ---------------------------------------------------------------------

  // What the views reported, taken in slices so that a calendar of tens of thousands of
  // events arriving at once never holds this thread for long; in the order it came.
  struct Reported {
    std::string source;
    const void* view = nullptr;  // a view since replaced reports nothing
    Ref<ICalComponent> comp;     // added or changed
    std::string uid, rid;        // removed
    bool complete = false;       // the view's first population ended
    bool again = false;          // `uid` is worked out anew (the user's zone changed)
  };
  std::deque<Reported> reported;
  QTimer takeReported;
  QTimer showReported;          // a change taken from the views waits for it
  QElapsedTimer reportedShown;  // since the last change taken from the views was shown

  void report(Reported r) {
    reported.push_back(std::move(r));
    if (!takeReported.isActive()) takeReported.start();
  }

  void takeSlice() {
    auto began = std::chrono::steady_clock::now();
    bool changed = false;
    for (int n = 0; !reported.empty(); ++n) {
      if (n % 16 == 0 && std::chrono::steady_clock::now() - began > std::chrono::milliseconds(kSliceMs))
        break;
      Reported r = std::move(reported.front());
      reported.pop_front();
      auto it = sources.find(r.source);
      if (it == sources.end() || it->second->view != r.view) continue;
      Source& src = *it->second;
      if (r.complete) {
        src.read = true;
        checkFirstLoad();
      } else if (r.again) {
        if (auto e = src.objects.find(r.uid); e != src.objects.end()) reindex(src, e->first, e->second);
        changed = true;
      } else if (r.comp) {
        store(src, I_CAL_COMPONENT(g_object_ref(r.comp.get())));
        changed = true;
      } else {
        forget(src, r.uid, r.rid);
        changed = true;
      }
    }
    if (changed) showTaken();
    if (!reported.empty()) takeReported.start();
  }

  // The first change after a quiet spell shows at once, the rest of a burst at a steady pace.
  void showTaken() {
    if (showReported.isActive()) return;
    qint64 since = reportedShown.isValid() ? reportedShown.elapsed() : kShowReportedMs;
    if (since >= kShowReportedMs) return showTakenNow();
    showReported.start(int(kShowReportedMs - since));
  }

  void showTakenNow() {
    reportedShown.start();
    touch();
  }

  static void onObjects(ECalClientView* view, const GSList* objects, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Source* src = self->sourceOf(view);
    if (!src) return;
    // Kept as the view made them: they are not changed afterwards, so no copy is needed.
    for (const GSList* l = objects; l; l = l->next)
      self->report(
          {src->uid, view, Ref<ICalComponent>(I_CAL_COMPONENT(g_object_ref(l->data))), {}, {}, false});
  }

  static void onComplete(ECalClientView* view, const GError*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (Source* src = self->sourceOf(view)) self->report({src->uid, view, {}, {}, {}, true});
  }

  static void onRemoved(ECalClientView* view, const GSList* ids, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Source* src = self->sourceOf(view);
    if (!src) return;
    for (const GSList* l = ids; l; l = l->next) {
      auto* id = static_cast<ECalComponentId*>(l->data);
      self->report({src->uid,
                    view,
                    {},
                    str(e_cal_component_id_get_uid(id)),
                    str(e_cal_component_id_get_rid(id)),
                    false});
    }
  }

  void forget(Source& src, const std::string& uid, const std::string& rid) {
    auto it = src.objects.find(uid);
    if (it == src.objects.end()) return;
    unindex(src, it->second);
    if (rid.empty()) {
      clearEntry(it->second);
      src.objects.erase(it);
      src.waitingForZone.erase(uid);
      return;
    }
    for (auto d = it->second.detached.begin(); d != it->second.detached.end(); ++d)
      if (d->second.rid == rid) {
        g_object_unref(d->second.comp);
        it->second.detached.erase(d);
        break;
      }
    if (!it->second.master && it->second.detached.empty()) {
      src.objects.erase(it);
      src.waitingForZone.erase(uid);
      return;
    }
    index(src, it->first, it->second);
  }

  // Takes `comp` (a VEVENT) into the cache, replacing what it replaces.
  void store(Source& src, ICalComponent* comp) {
    if (i_cal_component_isa(comp) != I_CAL_VEVENT_COMPONENT) {
      g_object_unref(comp);
      return;
    }
    std::string uid = str(i_cal_component_get_uid(comp));
    auto it = src.objects.try_emplace(uid).first;
    Entry& entry = it->second;
    unindex(src, entry);
    if (!hasProperty(comp, I_CAL_RECURRENCEID_PROPERTY)) {
      if (entry.master) g_object_unref(entry.master);
      entry.master = comp;
      ++entry.version;
      entry.expanded.clear();
      entry.tooDense = false;
    } else {
      ICalTime* rid = i_cal_component_get_recurrenceid(comp);
      long long key = static_cast<long long>(toTime(src, rid, tzidOf(comp, I_CAL_RECURRENCEID_PROPERTY)));
      gchar* ridText = i_cal_time_as_ical_string(rid);
      g_object_unref(rid);
      auto& slot = entry.detached[key];
      if (slot.comp) g_object_unref(slot.comp);
      slot.comp = comp;
      slot.rid = str(ridText);
      g_free(ridText);
    }
    index(src, it->first, entry);
  }

  // Who the user is decides whether an invitation was declined: events are made anew.
  void forgetMade() {
    for (auto& [uid, src] : sources) {
      for (auto& [start, slot] : src->byStart) slot.made.reset();
      for (Slot& slot : src->longEvents) slot.made.reset();
      for (auto& [entry, bounds] : src->series)
        for (Expanded& x : entry->expanded) x.made.reset();
    }
  }

  // --- the time index -------------------------------------------------------------------------

  void unindex(Source& src, Entry& entry) {
    for (Expanded& x : entry.expanded) x.made.reset();
    for (auto it : entry.indexed) src.byStart.erase(it);
    entry.indexed.clear();
    if (entry.inLong) std::erase_if(src.longEvents, [&](const Slot& s) { return s.entry == &entry; });
    entry.inLong = false;
    if (entry.inSeries) src.series.erase(&entry);
    entry.inSeries = false;
  }

  // Works out the entry's times once; an entry whose zone is still being fetched waits for it.
  void index(Source& src, const std::string& uid, Entry& entry) {
    unresolved = false;
    std::vector<Slot> singles;
    std::optional<Source::Series> bounds;
    auto single = [&](ICalComponent* comp, std::optional<long long> rid) {
      auto [s, e] = span(src, comp);
      singles.push_back(Slot{&entry, &uid, comp, rid, s, e});
    };
    if (entry.master && isRecurring(entry.master))
      bounds = seriesBounds(src, uid, entry.master);
    else if (entry.master)
      single(entry.master, std::nullopt);
    for (auto& [key, d] : entry.detached) single(d.comp, key);
    if (unresolved) {
      src.waitingForZone.insert(uid);
      return;
    }
    src.waitingForZone.erase(uid);
    if (bounds) {
      src.series.emplace(&entry, *bounds);
      entry.inSeries = true;
    }
    for (const Slot& slot : singles) {
      if (CalendarRules::isLong(slot.start, slot.end)) {
        src.longEvents.push_back(slot);
        entry.inLong = true;
      } else {
        entry.indexed.push_back(src.byStart.emplace(slot.start, slot));
      }
    }
  }

  // From the first occurrence's start to the last one's end, read from the rules without
  // stepping through them: endless when a rule has no UNTIL (a COUNT may reach far) or dates
  // are added, so a rule that would take long to step through is never stepped here.
  Source::Series seriesBounds(Source& src, const std::string& uid, ICalComponent* master) {
    auto [start, end] = span(src, master);
    double lo = start - kSeriesSlack;
    double hi = hasProperty(master, I_CAL_RDATE_PROPERTY) ? HUGE_VAL : lo;
    // Read before the walk: looking up any other property moves the component's one property
    // cursor, and the walk over its rules would then start again from there, for ever.
    const std::string startZone = tzidOf(master, I_CAL_DTSTART_PROPERTY);
    for (ICalProperty* p = i_cal_component_get_first_property(master, I_CAL_RRULE_PROPERTY); p;) {
      ICalRecurrence* rule = i_cal_property_get_rrule(p);
      ICalTime* until = rule ? i_cal_recurrence_get_until(rule) : nullptr;
      if (!until || i_cal_time_is_null_time(until))
        hi = HUGE_VAL;
      else
        hi = std::max(hi, toTime(src, until, startZone) + (end - start) + kSeriesSlack);
      if (until) g_object_unref(until);
      if (rule) g_object_unref(rule);
      g_object_unref(p);
      p = i_cal_component_get_next_property(master, I_CAL_RRULE_PROPERTY);
    }
    return {&uid, lo, std::max(lo, hi)};
  }

  // Floating times, dates and the occurrences replaced by detached ones are read in the user's
  // zone: after it changed, an entry is worked out anew and its series expanded again.
  void reindex(Source& src, const std::string& uid, Entry& entry) {
    unindex(src, entry);
    std::map<long long, Detached> rekeyed;
    for (auto& [key, d] : entry.detached) {
      ICalTime* rid = i_cal_component_get_recurrenceid(d.comp);
      long long at = static_cast<long long>(toTime(src, rid, tzidOf(d.comp, I_CAL_RECURRENCEID_PROPERTY)));
      g_object_unref(rid);
      // Two floating occurrences may meet where the clock skips an hour: one is kept, as on load.
      if (!rekeyed.emplace(at, d).second) g_object_unref(d.comp);
    }
    entry.detached = std::move(rekeyed);
    ++entry.version;
    entry.expanded.clear();
    entry.tooDense = false;
    index(src, uid, entry);
  }

  // All entries are worked out anew in slices, in turn with what the views report.
  void setTimeZone(const std::string& id) {
    if (id == zoneID) return;
    zoneID = id;
    local = glibZone(EventTimes::userZone(id));
    for (auto& [sourceUid, src] : sources) {
      if (src->client) e_cal_client_set_default_timezone(src->client, local);
      for (auto& [uid, entry] : src->objects) report({sourceUid, src->view, {}, uid, {}, false, true});
    }
  }

  // Entries that waited for a zone of this calendar.
  void indexWaiting(Source& src) {
    std::set<std::string> waiting = std::move(src.waitingForZone);
    src.waitingForZone.clear();
    for (const std::string& uid : waiting)
      if (auto it = src.objects.find(uid); it != src.objects.end()) index(src, it->first, it->second);
  }

  // --- time zones -----------------------------------------------------------------------------

  // libical's own zones by Olson name (also with its prefix), else those EDS keeps for the
  // calendar, fetched in the background the first time they are asked for.
  ICalTimezone* zone(Source& src, const std::string& tzid) {
    if (tzid.empty()) return nullptr;
    if (icaltimezone* z = EventTimes::systemZone(tzid.c_str())) return glibZone(z);
    if (auto it = src.zones.find(tzid); it != src.zones.end()) return it->second;
    if (auto it = src.askedZones.find(tzid); it != src.askedZones.end()) {
      unresolved = unresolved || it->second;
      return nullptr;
    }
    if (src.client) {
      src.askedZones[tzid] = true;
      unresolved = true;
      GCancellable* c = g_cancellable_new();
      Watchdog::shared().arm(c, deadlineMs);
      e_cal_client_get_timezone(src.client, tzid.c_str(), c, &Impl::onZone,
                                new ZoneCtx{shared_from_this(), src.uid, tzid, c});
    }
    return nullptr;
  }

  struct ZoneCtx {
    Weak self;
    std::string uid, tzid;
    GCancellable* cancellable;
  };

  static void onZone(GObject* client, GAsyncResult* res, gpointer data) {
    std::unique_ptr<ZoneCtx> ctx(static_cast<ZoneCtx*>(data));
    Watchdog::shared().disarm(ctx->cancellable);
    g_object_unref(ctx->cancellable);
    ICalTimezone* zone = nullptr;
    GErrorHolder err;
    bool ok = e_cal_client_get_timezone_finish(E_CAL_CLIENT(client), res, &zone, err.out());
    auto self = ctx->self.lock();
    if (!self) return;
    auto it = self->sources.find(ctx->uid);
    if (it == self->sources.end() || it->second->client != static_cast<gpointer>(client)) return;
    it->second->askedZones[ctx->tzid] = false;
    const char* tzid = ok && zone ? i_cal_timezone_get_tzid(zone) : nullptr;
    if (tzid && !it->second->zones.count(ctx->tzid)) {
      // The client owns the zone it returns; ours is made anew from its definition.
      ICalComponent* definition = i_cal_timezone_get_component(zone);
      ICalTimezone* own = i_cal_timezone_new();
      if (definition && i_cal_timezone_set_component(own, i_cal_component_clone(definition))) {
        it->second->zones[ctx->tzid] = own;
      } else {
        g_object_unref(own);
      }
      if (definition) g_object_unref(definition);
    } else if (!ok) {
      self->logOnce("Desktop calendar time zone not found: " + it->second->title + ": " + self->why(err));
    }
    // Events waiting for it are read now (in the user's zone when EDS has none).
    self->indexWaiting(*it->second);
    self->touch();
  }

  // Seconds since the epoch: a zoned time in its zone, UTC as UTC, a floating time or date in
  // the user's zone.
  ICalTimezone* wallZone(Source& src, ICalTime* t, const std::string& tzid) {
    ICalTimezone* z = i_cal_time_get_timezone(t);
    if (!z && i_cal_time_is_utc(t)) z = i_cal_timezone_get_utc_timezone();
    if (!z) z = zone(src, tzid);
    if (!z) z = local;
    return z;
  }
  double toTime(Source& src, ICalTime* t, const std::string& tzid) {
    return EventTimes::seconds(native(t), native(wallZone(src, t, tzid)));
  }
  // The end of a component that lasts its DURATION from `start`.
  double endAfter(Source& src, ICalComponent* comp, ICalTime* start, double startSeconds,
                  const std::string& tzid) {
    ICalDuration* d = i_cal_component_get_duration(comp);
    double end =
        EventTimes::end(native(start), startSeconds,
                        *static_cast<const icaldurationtype*>(i_cal_object_get_native(I_CAL_OBJECT(d))),
                        native(wallZone(src, start, tzid)));
    g_object_unref(d);
    return end;
  }

  // --- reading --------------------------------------------------------------------------------

  Event makeEvent(Source& src, ICalComponent* comp, double start, double end, const std::string& uid,
                  std::optional<long long> rid) {
    Event e;
    e.id = eventID(src.uid, uid, rid);
    e.calendarID = escape(src.uid);
    e.title = str(i_cal_component_get_summary(comp));
    e.start = Date(start);
    e.end = Date(end);
    ICalTime* dtstart = i_cal_component_get_dtstart(comp);
    e.allDay = dtstart && i_cal_time_is_date(dtstart);
    if (dtstart) g_object_unref(dtstart);
    e.cancelled = i_cal_component_get_status(comp) == I_CAL_STATUS_CANCELLED;
    // The attendees' addresses stay here while the answers view them.
    std::vector<std::string> who(
        std::size_t(i_cal_component_count_properties(comp, I_CAL_ATTENDEE_PROPERTY)));
    std::vector<CalendarRules::Answer> answers;
    ICalProperty* p = i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY);
    for (std::size_t i = 0; p && i < who.size(); ++i) {
      who[i] = address(i_cal_property_get_attendee(p));
      bool declined = false;
      if (ICalParameter* ps = i_cal_property_get_first_parameter(p, I_CAL_PARTSTAT_PARAMETER)) {
        declined = i_cal_parameter_get_partstat(ps) == I_CAL_PARTSTAT_DECLINED;
        g_object_unref(ps);
      }
      answers.push_back({who[i], declined});
      g_object_unref(p);
      p = i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY);
    }
    if (p) g_object_unref(p);
    e.declined = CalendarRules::declinedByUser(answers, src.owners.empty() ? fallbackOwners : src.owners);
    return e;
  }

  // Start and end of a single (not recurring) component.
  std::pair<double, double> span(Source& src, ICalComponent* comp) {
    ICalTime* dtstart = i_cal_component_get_dtstart(comp);
    std::string tzid = tzidOf(comp, I_CAL_DTSTART_PROPERTY);
    double start = toTime(src, dtstart, tzid);
    bool date = i_cal_time_is_date(dtstart);
    double end = start;
    if (hasProperty(comp, I_CAL_DTEND_PROPERTY)) {
      ICalTime* dtend = i_cal_component_get_dtend(comp);
      end = toTime(src, dtend, tzidOf(comp, I_CAL_DTEND_PROPERTY));
      g_object_unref(dtend);
    } else if (hasProperty(comp, I_CAL_DURATION_PROPERTY)) {
      end = endAfter(src, comp, dtstart, start, tzid);
    } else if (date) {
      end = start + 86400;
    }
    g_object_unref(dtstart);
    return {start, std::max(start, end)};
  }

  // A series to expand, as iCalendar text with the definition of a zone only this calendar
  // knows, so that a worker thread reads it without touching anything of this thread.
  struct Job {
    std::string source, uid;
    unsigned long version = 0;
    std::string text;
  };
  struct JobResult {
    std::string source, uid;
    unsigned long version = 0;
    std::vector<std::pair<double, double>> spans;
    bool tooDense = false;
    std::string problem;
  };
  struct Expansion {
    std::thread thread;
    std::atomic<bool> cancelled{false};
  };
  std::unique_ptr<Expansion> expansion;
  std::vector<Job> jobs;      // collected by one read
  bool moreToExpand = false;  // series a read left out beyond the batch

  void read(Source& src, double from, double to, std::vector<Event>& out) {
    auto add = [&](Slot& slot) {
      if (!CalendarRules::overlaps(slot.start, slot.end, from, to)) return;
      if (!slot.made) slot.made = makeEvent(src, slot.comp, slot.start, slot.end, *slot.uid, slot.rid);
      out.push_back(*slot.made);
    };
    for (auto it = src.byStart.lower_bound(CalendarRules::earliestIndexedStart(from));
         it != src.byStart.end() && it->first < to; ++it)
      add(it->second);
    for (Slot& slot : src.longEvents) add(slot);
    // Series are expanded by a worker thread under the calendar folders' bounds; until it is
    // done they are left out, and the store says it is still loading.
    for (auto& [entry, bounds] : src.series) {
      if (bounds.last <= from || bounds.first >= to || entry->tooDense) continue;
      auto known = std::find_if(entry->expanded.begin(), entry->expanded.end(),
                                [&](const Expanded& x) { return x.from == from && x.to == to; });
      if (known != entry->expanded.end()) {
        if (!known->made) {
          known->made.emplace();
          for (auto [s, e] : known->spans)
            // A detached occurrence stands in for the one it replaces; it is read on its own.
            if (!entry->detached.count((long long)s))
              known->made->push_back(makeEvent(src, entry->master, s, e, *bounds.uid, (long long)s));
        }
        out.insert(out.end(), known->made->begin(), known->made->end());
        continue;
      }
      // Asked for again once the running batch is done; a batch is kept small so that writing
      // its series out is one short step of this thread.
      if (!expansion && jobs.size() < kSeriesPerBatch)
        jobs.push_back({src.uid, *bounds.uid, entry->version, seriesText(src, entry->master)});
      else
        moreToExpand = true;
    }
  }

  std::string seriesText(Source& src, ICalComponent* master) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vantor//Vantor//EN\r\n";
    std::string tzid = tzidOf(master, I_CAL_DTSTART_PROPERTY);
    if (auto z = src.zones.find(tzid); !tzid.empty() && z != src.zones.end())
      if (ICalComponent* definition = i_cal_timezone_get_component(z->second)) {
        gchar* zoneText = i_cal_component_as_ical_string(definition);
        text += str(zoneText);
        g_free(zoneText);
        g_object_unref(definition);
      }
    gchar* masterText = i_cal_component_as_ical_string(master);
    text += str(masterText);
    g_free(masterText);
    return text + "END:VCALENDAR\r\n";
  }

  // Expands what the last read found missing, one batch at a time; the next read after it is
  // done asks for what is still missing.
  void startExpansion(double from, double to) {
    if (jobs.empty() || expansion) {
      jobs.clear();
      return;
    }
    expansion = std::make_unique<Expansion>();
    Expansion* running = expansion.get();
    Weak weak = shared_from_this();
    std::thread worker([this, weak, running, work = std::move(jobs), from, to, zone = zoneID]() mutable {
      std::vector<JobResult> results = expand(std::move(work), from, to, zone, running->cancelled);
      if (running->cancelled) return;
      QMetaObject::invokeMethod(
          q,
          [weak, running, results = std::move(results), from, to]() mutable {
            if (auto self = weak.lock()) self->finishExpansion(running, results, from, to);
          },
          Qt::QueuedConnection);
    });
    running->thread = std::move(worker);
    jobs.clear();
  }

  static std::vector<JobResult> expand(std::vector<Job> work, double from, double to,
                                       const std::string& zoneID, const std::atomic<bool>& cancelled) {
    icaltimezone* local = EventTimes::userZone(zoneID);
    std::vector<JobResult> out;
    for (Job& job : work) {
      if (cancelled) break;
      JobResult r{std::move(job.source), std::move(job.uid), job.version, {}, false, {}};
      std::optional<ics::File> file = ics::parse(job.text, local, r.problem);
      if (file)
        for (ics::Event& e : file->events) {
          if (!e.recurrence) continue;
          for (const ics::Occurrence& o : ics::occurrences(*e.recurrence, from, to, local, r.problem))
            r.spans.emplace_back(o.start, o.end);
          r.tooDense = e.recurrence->gaveUp;
          break;
        }
      out.push_back(std::move(r));
    }
    return out;
  }

  void finishExpansion(Expansion* running, std::vector<JobResult>& results, double from, double to) {
    if (expansion.get() != running) return;
    if (expansion->thread.joinable()) expansion->thread.join();
    expansion.reset();
    for (JobResult& r : results) {
      auto src = sources.find(r.source);
      if (src == sources.end()) continue;
      auto it = src->second->objects.find(r.uid);
      if (it == src->second->objects.end() || it->second.version != r.version || !it->second.master) continue;
      Entry& entry = it->second;
      if (entry.expanded.size() >= kWindowsKept) entry.expanded.pop_front();
      entry.expanded.push_back(Expanded{from, to, std::move(r.spans)});
      entry.tooDense = r.tooDense;
      if (!r.problem.empty())
        logOnce("Desktop calendar " + src->second->title + ", event \"" +
                str(i_cal_component_get_summary(entry.master)) + "\": " + r.problem);
    }
    touch();
  }

  void stopExpansion() {
    if (!expansion) return;
    expansion->cancelled = true;
    if (expansion->thread.joinable()) expansion->thread.join();
    expansion.reset();
  }

  // --- identifiers ----------------------------------------------------------------------------

  static std::string eventID(const std::string& source, const std::string& uid, std::optional<long long> rid) {
    std::string id = escape(source) + "~" + escape(uid);
    if (rid) id += "~" + std::to_string(*rid);
    return id;
  }

  struct Target {
    Source* src = nullptr;
    std::string uid;
    std::optional<long long> rid;
    Entry* entry = nullptr;
  };

  Target find(const std::string& id) {
    Target t;
    const std::string& rest = id;
    std::size_t a = rest.find('~');
    if (a == std::string::npos) return t;
    std::size_t b = rest.find('~', a + 1);
    auto it = sources.find(unescape(rest.substr(0, a)));
    if (it == sources.end()) return t;
    t.uid = unescape(rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
    if (b != std::string::npos) {
      char* endp = nullptr;
      std::string digits = rest.substr(b + 1);
      long long v = std::strtoll(digits.c_str(), &endp, 10);
      if (digits.empty() || *endp) return t;
      t.rid = v;
    }
    auto e = it->second->objects.find(t.uid);
    if (e == it->second->objects.end()) return t;
    t.src = it->second.get();
    t.entry = &e->second;
    return t;
  }

  // --- writes -------------------------------------------------------------------------------

  // One write into EDS. Its answer comes from EDS's reply, or from the deadline when that comes
  // first; this thread never waits for it. A reply after the deadline finds the write reported
  // as failed, and what EDS did is undone, so that a failure never lands later.
  struct Call {
    std::function<bool(GObject*, GAsyncResult*, Call&, GError**)> finish;
    std::function<void(Call&)> undo;  // for a write that succeeded after it was reported failed
    std::function<void(Call&)> then;  // the answer: runs once, with the reply or at the deadline
    bool done = false, ok = false, late = false;
    // A write to one event: its undo waits for the event's other writes (see `replied`).
    std::string event;
    unsigned long seq = 0;
    Weak owner;
    GErrorHolder err;
    gchar* made = nullptr;
    GSList* comps = nullptr;
    EClient* client = nullptr;
    ~Call() {
      g_free(made);
      g_slist_free_full(comps, g_object_unref);
      if (client) g_object_unref(client);
    }
    void answer() {
      if (!then) return;
      auto next = std::move(then);
      then = nullptr;
      next(*this);
    }
  };
  using CallPtr = std::shared_ptr<Call>;

  static CallPtr newCall(std::function<bool(GObject*, GAsyncResult*, Call&, GError**)> finish) {
    auto c = std::make_shared<Call>();
    c->finish = std::move(finish);
    return c;
  }

  static gpointer carry(const CallPtr& c) { return new CallPtr(c); }

  // The writes to one event that EDS has not replied to yet. EDS takes an event's writes in the
  // order they were sent, so a write answered as done supersedes every earlier one: their undos
  // would put back what it replaced. Undos wait until the event has no write on its way, and
  // then only those of writes after the last one answered as done run, the latest first, so
  // that the event ends as that answer left it.
  struct Track {
    unsigned long sent = 0, acknowledged = 0;
    int waiting = 0;
    std::vector<CallPtr> undos;
  };
  std::map<std::string, Track> tracks;

  void track(Call& c, const std::string& source, const std::string& uid) {
    c.event = source + '\n' + uid;
    Track& t = tracks[c.event];
    c.seq = ++t.sent;
    ++t.waiting;
    c.owner = weak_from_this();
  }

  static void undo(Call& c) {
    logError(
        "Desktop calendars: a change the calendar service made after it was reported as failed is undone");
    c.undo(c);
  }

  void replied(const CallPtr& call) {
    Call& c = *call;
    auto it = tracks.find(c.event);
    if (it == tracks.end()) return;
    Track& t = it->second;
    if (c.ok && !c.late) t.acknowledged = std::max(t.acknowledged, c.seq);
    if (c.ok && c.late && c.undo) t.undos.push_back(call);
    if (--t.waiting > 0) return;
    std::vector<CallPtr> undos = std::move(t.undos);
    unsigned long acknowledged = t.acknowledged;
    tracks.erase(it);
    std::sort(undos.begin(), undos.end(), [](const CallPtr& a, const CallPtr& b) { return a->seq > b->seq; });
    for (const CallPtr& u : undos)
      if (u->seq > acknowledged) undo(*u);
  }

  static void onCallDone(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<CallPtr> holder(static_cast<CallPtr*>(data));
    Call& c = **holder;
    c.ok = c.finish(source, res, c, c.err.out());
    c.done = true;
    auto self = c.owner.lock();
    if (self && !c.event.empty())
      self->replied(*holder);
    else if (c.late && c.ok && c.undo)
      undo(c);
    if (!c.late) c.answer();
  }

  // `then` gets the call once EDS replied, or once the deadline passed without a reply (the call
  // is then late). Nothing runs once the store is gone.
  void whenDone(const CallPtr& c, std::function<void(Call&)> then) {
    QPointer<EdsStore> store(q);
    c->then = [store, then = std::move(then)](Call& call) {
      if (store) then(call);
    };
    if (c->done) return c->answer();
    QTimer::singleShot(deadlineMs, q, [c] {
      if (c->done) return;
      c->late = true;
      c->answer();
    });
  }

  static WriteResult failure(const Call& c) {
    if (!c.done) return WriteResult::failed("The calendar didn't answer in time.");
    return failure(c.err);
  }

  // The master and detached occurrences as they are now, as one message that replaces them.
  static ICalComponent* messageOf(Entry& entry) {
    ICalComponent* message = i_cal_component_new_vcalendar();
    i_cal_component_set_method(message, I_CAL_METHOD_PUBLISH);
    if (entry.master) i_cal_component_take_component(message, i_cal_component_clone(entry.master));
    for (auto& [key, d] : entry.detached)
      i_cal_component_take_component(message, i_cal_component_clone(d.comp));
    return message;
  }

  static void fireAndForget(GObject*, GAsyncResult*, gpointer) {}

  // EDS's name for an occurrence: its start as wall time in the master's zone.
  std::string ridText(Source& src, ICalComponent* master, long long rid) {
    std::string tzid = tzidOf(master, I_CAL_DTSTART_PROPERTY);
    ICalTime* dt = i_cal_component_get_dtstart(master);
    bool floating = !i_cal_time_is_utc(dt) && tzid.empty();
    g_object_unref(dt);
    ICalProperty* p = timeProperty(I_CAL_RECURRENCEID_PROPERTY, double(rid),
                                   floating ? local : zone(src, tzid), tzid, floating);
    ICalTime* tt = i_cal_property_get_recurrenceid(p);
    gchar* text = i_cal_time_as_ical_string(tt);
    std::string out = str(text);
    g_free(text);
    g_object_unref(tt);
    g_object_unref(p);
    return out;
  }

  Source* connectedSource(const std::string& uid) {
    auto it = sources.find(uid);
    return it != sources.end() && it->second->client ? it->second.get() : nullptr;
  }

  // What went wrong, in the user's words: a call cut off at its deadline says so.
  std::string why(const GErrorHolder& err) const {
    if (err.cancelled() || g_error_matches(err.e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      return "the calendar service didn't answer within " + std::to_string((deadlineMs + 999) / 1000) + " s";
    return errorText(err.e);
  }

  static WriteResult failure(const GErrorHolder& err) {
    if (err.cancelled()) return WriteResult::failed("The calendar didn't answer in time.");
    return WriteResult::failed(errorText(err.e));
  }

  std::vector<std::function<void()>> waiting;  // access requests until the attempt ends

  void settle() {
    settled = true;
    if (waiting.empty()) return;
    auto done = std::move(waiting);
    waiting.clear();
    QTimer::singleShot(0, q, [done = std::move(done)] {
      for (const auto& f : done)
        if (f) f();
    });
  }
};

EdsStore::EdsStore(std::string timeZoneID, int deadlineMs) : d_(std::make_shared<Impl>()) {
  d_->q = this;
  d_->deadlineMs = deadlineMs;
  if (timeZoneID.empty()) timeZoneID = orvane::Calendar::current().timeZoneID();
  d_->zoneID = timeZoneID;
  d_->local = glibZone(EventTimes::userZone(timeZoneID));
  d_->retry.setSingleShot(true);
  d_->retry.setInterval(kRetryMs);
  QObject::connect(&d_->retry, &QTimer::timeout, this, [this] {
    if (d_->state == Impl::State::connected) {
      // Calendars that failed or died connect again.
      for (auto& [uid, src] : d_->sources)
        if (!src->client && !src->connecting) d_->connect(*src);
    } else {
      d_->start();
    }
  });
  d_->firstLoadLimit.setSingleShot(true);
  d_->firstLoadLimit.setInterval(kFirstLoadMs);
  QObject::connect(&d_->firstLoadLimit, &QTimer::timeout, this, [this] { d_->endFirstLoad(); });
  d_->takeReported.setSingleShot(true);
  d_->takeReported.setInterval(0);
  QObject::connect(&d_->takeReported, &QTimer::timeout, this, [this] { d_->takeSlice(); });
  d_->showReported.setSingleShot(true);
  QObject::connect(&d_->showReported, &QTimer::timeout, this, [this] { d_->showTakenNow(); });
  d_->coalesce.setSingleShot(true);
  d_->coalesce.setInterval(0);
  QObject::connect(&d_->coalesce, &QTimer::timeout, this, &EdsStore::changed);
}

EdsStore::~EdsStore() = default;

void EdsStore::serviceVanished() {
  d_->serviceVanished();
}

void EdsStore::start() {
  if (!d_->firstLoadDone && !d_->firstLoadLimit.isActive()) d_->firstLoadLimit.start();
  d_->start();
}

bool EdsStore::loading() const {
  return !d_->firstLoadDone || d_->expansion != nullptr || d_->moreToExpand;
}

bool EdsStore::connected() const {
  return d_->state == Impl::State::connected;
}

CalendarSource::AuthorizationStatus EdsStore::authorizationStatus() const {
  // Once EDS has answered, a later outage is not a change of permission.
  if (d_->everConnected) return AuthorizationStatus::fullAccess;
  return d_->settled ? AuthorizationStatus::denied : AuthorizationStatus::notDetermined;
}

void EdsStore::requestFullAccess(std::function<void()> completion) {
  d_->waiting.push_back(std::move(completion));
  if (d_->settled) return d_->settle();
  d_->start();
}

void EdsStore::reset() {}

std::vector<CalendarSource::Calendar> EdsStore::calendars() {
  std::vector<Calendar> out;
  for (auto& [uid, src] : d_->sources)
    if (src->client) out.push_back({escape(uid), src->title, !src->readOnly, src->color});
  std::sort(out.begin(), out.end(), [](const Calendar& a, const Calendar& b) { return a.id < b.id; });
  return out;
}

CalendarSource::Presence EdsStore::presence(const std::string& calendarID) {
  std::string uid = unescape(calendarID);
  if (d_->connectedSource(uid)) return Presence::here;
  if (d_->state == Impl::State::connected && d_->registry) {
    Ref<ESource> listed(e_source_registry_ref_source(d_->registry, uid.c_str()));
    if (!listed) return Presence::gone;
  }
  return Presence::joining;
}

void EdsStore::setTimeZone(const std::string& zoneID) {
  d_->setTimeZone(zoneID.empty() ? orvane::Calendar::current().timeZoneID() : zoneID);
}

void EdsStore::setFallbackOwners(std::set<std::string> addresses) {
  if (addresses == d_->fallbackOwners) return;
  d_->fallbackOwners = std::move(addresses);
  d_->forgetMade();
  d_->touch();
}

std::vector<CalendarSource::Event> EdsStore::events(DateInterval interval, const std::optional<std::string>& calendarID) {
  double from = interval.start.seconds, to = interval.end().seconds;
  if (const std::vector<Event>* known = d_->last.find(from, to, calendarID, d_->generation)) return *known;
  std::vector<Event> out;
  d_->moreToExpand = false;
  for (auto& [uid, src] : d_->sources) {
    if (!src->client || (calendarID && *calendarID != escape(uid))) continue;
    d_->read(*src, from, to, out);
  }
  d_->startExpansion(from, to);
  sortByStart(out);
  d_->last.keep(from, to, calendarID, d_->generation, out);
  return out;
}

Pending<WriteResult> EdsStore::saveCalendar(const std::string& title) {
  std::shared_ptr<Impl> d = d_;  // the store may go while a write waits
  if (!d->registry) return WriteResult::failed("The desktop's calendars can't be reached right now.");
  GErrorHolder err;
  Ref<ESource> scratch(e_source_new(nullptr, nullptr, err.out()));
  if (!scratch) return Impl::failure(err);
  e_source_set_parent(scratch.get(), "local-stub");
  e_source_set_display_name(scratch.get(), title.c_str());
  auto* backend = E_SOURCE_BACKEND(e_source_get_extension(scratch.get(), E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(backend, "local");
  auto commit = Impl::newCall([](GObject* registry, GAsyncResult* res, Impl::Call&, GError** error) {
    return e_source_registry_commit_source_finish(E_SOURCE_REGISTRY(registry), res, error);
  });
  commit->undo = [scratch](Impl::Call&) {
    e_source_remove(scratch.get(), nullptr, &Impl::fireAndForget, nullptr);
  };
  e_source_registry_commit_source(d->registry, scratch.get(), nullptr, &Impl::onCallDone,
                                  Impl::carry(commit));
  Pending<WriteResult> answer;
  d->whenDone(commit, [d, scratch, answer](Impl::Call& committed) {
    if (!committed.done || !committed.ok) return answer.resolve(Impl::failure(committed));
    if (!d->registry)
      return answer.resolve(WriteResult::failed("The desktop's calendars can't be reached right now."));
    std::string uid = str(e_source_get_uid(scratch.get()));
    Ref<ESource> source(e_source_registry_ref_source(d->registry, uid.c_str()));
    if (!source) source = scratch;
    auto connect = Impl::newCall([](GObject*, GAsyncResult* res, Impl::Call& c, GError** error) {
      c.client = e_cal_client_connect_finish(res, error);
      return c.client != nullptr;
    });
    e_cal_client_connect(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr,
                         &Impl::onCallDone, Impl::carry(connect));
    // The calendar exists either way; it joins through the registry when this gives up. A
    // service slow to open it (a new backend starting on a busy machine) has still made it: its
    // id is the answer, so that no second blocks calendar is made anywhere else.
    d->whenDone(connect, [d, uid, source, answer](Impl::Call& connected) {
      if (!connected.done) return answer.resolve(WriteResult::done(escape(uid)));
      if (!connected.ok) return answer.resolve(Impl::failure(connected));
      auto& slot = d->sources[uid];
      if (!slot) {
        slot = std::make_unique<Impl::Source>();
        slot->uid = uid;
        slot->source = E_SOURCE(g_object_ref(source.get()));
      }
      d->dropClient(*slot);
      d->readMetadata(*slot, source.get());
      d->adopt(*slot, E_CAL_CLIENT(std::exchange(connected.client, nullptr)));
      answer.resolve(WriteResult::done(escape(uid)));
    });
  });
  return answer;
}

namespace {
const char* const kReadOnly = "The calendar is read-only.";
const char* const kGone = "That event is gone from the calendar.";

// One more reference, for the store to keep as its own.
ICalComponent* share(const Ref<ICalComponent>& comp) {
  return I_CAL_COMPONENT(g_object_ref(comp.get()));
}
}  // namespace

Pending<WriteResult> EdsStore::addEvent(const std::string& calendarID, const std::string& title,
                                        DateInterval interval) {
  std::shared_ptr<Impl> d = d_;
  const std::string sourceUid = unescape(calendarID);
  Impl::Source* src = d->connectedSource(sourceUid);
  if (!src) return WriteResult::failed("That calendar can't be reached right now.");
  // EDS would keep it in memory only, and lose it when it restarts.
  if (src->readOnly) return WriteResult::failed(kReadOnly);
  // New events are written in UTC: every program reads that without a zone definition.
  Ref<ICalComponent> comp(i_cal_component_new_vevent());
  std::string uid = newUUID();
  i_cal_component_set_uid(comp.get(), uid.c_str());
  i_cal_component_set_summary(comp.get(), title.c_str());
  ICalTime* now =
      i_cal_time_new_from_timet_with_zone(time_t(this->now().seconds), 0, i_cal_timezone_get_utc_timezone());
  i_cal_component_set_dtstamp(comp.get(), now);
  g_object_unref(now);
  setTime(comp.get(), I_CAL_DTSTART_PROPERTY, interval.start.seconds, nullptr, {}, false);
  setTime(comp.get(), I_CAL_DTEND_PROPERTY, interval.end().seconds, nullptr, {}, false);
  auto call = Impl::newCall([](GObject* client, GAsyncResult* res, Impl::Call& c, GError** error) {
    return e_cal_client_create_object_finish(E_CAL_CLIENT(client), res, &c.made, error);
  });
  Ref<ECalClient> client(E_CAL_CLIENT(g_object_ref(src->client)));
  call->undo = [client, uid](Impl::Call& c) {
    std::string made = c.made && *c.made ? c.made : uid;
    e_cal_client_remove_object(client.get(), made.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                               E_CAL_OPERATION_FLAG_NONE, nullptr, &Impl::fireAndForget, nullptr);
  };
  d->track(*call, sourceUid, uid);
  e_cal_client_create_object(src->client, comp.get(), E_CAL_OPERATION_FLAG_NONE, nullptr, &Impl::onCallDone,
                             Impl::carry(call));
  Pending<WriteResult> answer;
  d->whenDone(call, [d, comp, uid, sourceUid, answer](Impl::Call& c) mutable {
    if (!c.done || !c.ok) return answer.resolve(Impl::failure(c));
    if (c.made && *c.made) {
      uid = c.made;
      i_cal_component_set_uid(comp.get(), c.made);
    }
    // The calendar may have gone while this waited; its view brings the event otherwise.
    if (Impl::Source* still = d->connectedSource(sourceUid)) {
      d->store(*still, share(comp));
      d->touch();
    }
    answer.resolve(WriteResult::done(Impl::eventID(sourceUid, uid, std::nullopt)));
  });
  return answer;
}

Pending<WriteResult> EdsStore::moveEvent(const std::string& eventID, DateInterval to) {
  std::shared_ptr<Impl> d = d_;
  double start = to.start.seconds, end = to.end().seconds;
  Impl::Target t = d->find(eventID);
  if (!t.src || !t.src->client) return WriteResult::failed(kGone);
  Impl::Source& src = *t.src;
  if (src.readOnly) return WriteResult::failed(kReadOnly);
  const std::string sourceUid = src.uid;
  ICalComponent* master = t.entry->master;
  Ref<ECalClient> client(E_CAL_CLIENT(g_object_ref(src.client)));
  // New times in the zone the event was written in, labelled as it was.
  auto moved = [&](ICalComponent* comp, ICalComponent* zoneFrom) {
    std::string tzid = tzidOf(zoneFrom, I_CAL_DTSTART_PROPERTY);
    ICalTime* dt = i_cal_component_get_dtstart(zoneFrom);
    bool floating = !i_cal_time_is_utc(dt) && tzid.empty();
    g_object_unref(dt);
    ICalTimezone* z = floating ? d->local : d->zone(src, tzid);
    setTime(comp, I_CAL_DTSTART_PROPERTY, start, z, tzid, floating);
    removeAll(comp, I_CAL_DURATION_PROPERTY);
    setTime(comp, I_CAL_DTEND_PROPERTY, end, z, tzid, floating);
  };
  Pending<WriteResult> answer;
  // Once EDS took it, the store keeps it too.
  auto keep = [d, sourceUid, answer](Ref<ICalComponent> comp) {
    return [d, sourceUid, answer, comp](Impl::Call& c) {
      if (!c.done || !c.ok) return answer.resolve(Impl::failure(c));
      if (Impl::Source* still = d->connectedSource(sourceUid)) {
        d->store(*still, share(comp));
        d->touch();
      }
      answer.resolve(WriteResult::done());
    };
  };
  if (!t.rid) {
    if (!master) return WriteResult::failed(kGone);
    Ref<ICalComponent> comp(i_cal_component_clone(master));
    moved(comp.get(), master);
    auto call = Impl::newCall([](GObject* c, GAsyncResult* res, Impl::Call&, GError** error) {
      return e_cal_client_modify_object_finish(E_CAL_CLIENT(c), res, error);
    });
    Ref<ICalComponent> before(i_cal_component_clone(master));
    call->undo = [client, before](Impl::Call&) {
      e_cal_client_modify_object(client.get(), before.get(), E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                 nullptr, &Impl::fireAndForget, nullptr);
    };
    d->track(*call, sourceUid, t.uid);
    e_cal_client_modify_object(src.client, comp.get(), E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr,
                               &Impl::onCallDone, Impl::carry(call));
    d->whenDone(call, keep(comp));
    return answer;
  }

  // One occurrence: the master goes back with this occurrence detached, in one message, which
  // EDS indexes at once (a change of just the occurrence keeps its old time in EDS's index).
  Ref<ICalComponent> occurrence;
  bool wasDetached = t.entry->detached.count(*t.rid) > 0;
  if (wasDetached) {
    occurrence = Ref<ICalComponent>(i_cal_component_clone(t.entry->detached.at(*t.rid).comp));
  } else {
    if (!master) return WriteResult::failed(kGone);
    occurrence = Ref<ICalComponent>(i_cal_component_clone(master));
    for (ICalPropertyKind k : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXDATE_PROPERTY,
                               I_CAL_EXRULE_PROPERTY, I_CAL_RECURRENCEID_PROPERTY})
      removeAll(occurrence.get(), k);
    std::string tzid = tzidOf(master, I_CAL_DTSTART_PROPERTY);
    ICalTime* dt = i_cal_component_get_dtstart(master);
    bool floating = !i_cal_time_is_utc(dt) && tzid.empty();
    g_object_unref(dt);
    setTime(occurrence.get(), I_CAL_RECURRENCEID_PROPERTY, double(*t.rid),
            floating ? d->local : d->zone(src, tzid), tzid, floating);
  }
  moved(occurrence.get(), master ? master : occurrence.get());
  ICalComponent* message = i_cal_component_new_vcalendar();
  i_cal_component_set_method(message, I_CAL_METHOD_PUBLISH);
  if (master) i_cal_component_take_component(message, i_cal_component_clone(master));
  for (auto& [key, det] : t.entry->detached)
    if (key != *t.rid) i_cal_component_take_component(message, i_cal_component_clone(det.comp));
  i_cal_component_take_component(message, i_cal_component_clone(occurrence.get()));
  auto call = Impl::newCall([](GObject* c, GAsyncResult* res, Impl::Call&, GError** error) {
    return e_cal_client_receive_objects_finish(E_CAL_CLIENT(c), res, error);
  });
  // Undone by sending back what was there, and taking out an occurrence it newly detached.
  Ref<ICalComponent> before(Impl::messageOf(*t.entry));
  std::string uid = t.uid;
  std::string newRid = wasDetached || !master ? std::string() : d->ridText(src, master, *t.rid);
  call->undo = [client, before, uid, newRid](Impl::Call&) {
    e_cal_client_receive_objects(client.get(), before.get(), E_CAL_OPERATION_FLAG_NONE, nullptr,
                                 &Impl::fireAndForget, nullptr);
    if (!newRid.empty())
      e_cal_client_remove_object(client.get(), uid.c_str(), newRid.c_str(), E_CAL_OBJ_MOD_ONLY_THIS,
                                 E_CAL_OPERATION_FLAG_NONE, nullptr, &Impl::fireAndForget, nullptr);
  };
  d->track(*call, sourceUid, uid);
  e_cal_client_receive_objects(src.client, message, E_CAL_OPERATION_FLAG_NONE, nullptr, &Impl::onCallDone,
                               Impl::carry(call));
  g_object_unref(message);
  d->whenDone(call, keep(occurrence));
  return answer;
}

Pending<WriteResult> EdsStore::removeEvent(const std::string& eventID) {
  std::shared_ptr<Impl> d = d_;
  Impl::Target t = d->find(eventID);
  if (!t.src || !t.src->client) return WriteResult::failed(kGone);
  Impl::Source& src = *t.src;
  if (src.readOnly) return WriteResult::failed(kReadOnly);
  const std::string sourceUid = src.uid;
  std::string rid;
  if (t.rid) {
    if (auto det = t.entry->detached.find(*t.rid); det != t.entry->detached.end())
      rid = det->second.rid;
    else if (t.entry->master)
      rid = d->ridText(src, t.entry->master, *t.rid);
  }
  Ref<ECalClient> client(E_CAL_CLIENT(g_object_ref(src.client)));
  auto call = Impl::newCall([](GObject* c, GAsyncResult* res, Impl::Call&, GError** error) {
    return e_cal_client_remove_object_finish(E_CAL_CLIENT(c), res, error);
  });
  // Undone by sending back what was there.
  Ref<ICalComponent> before(Impl::messageOf(*t.entry));
  call->undo = [client, before](Impl::Call&) {
    e_cal_client_receive_objects(client.get(), before.get(), E_CAL_OPERATION_FLAG_NONE, nullptr,
                                 &Impl::fireAndForget, nullptr);
  };
  d->track(*call, sourceUid, t.uid);
  e_cal_client_remove_object(src.client, t.uid.c_str(), rid.empty() ? nullptr : rid.c_str(),
                             rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                             nullptr, &Impl::onCallDone, Impl::carry(call));
  Pending<WriteResult> answer;
  std::string uid = t.uid;
  d->whenDone(call, [d, client, sourceUid, uid, rid, answer](Impl::Call& removed) {
    if (!removed.done || !removed.ok) return answer.resolve(Impl::failure(removed));
    Impl::Source* still = d->connectedSource(sourceUid);
    if (!still) return answer.resolve(WriteResult::done());
    if (rid.empty()) {
      d->forget(*still, uid, {});
      d->touch();
      return answer.resolve(WriteResult::done());
    }
    // What EDS now holds for this UID (the master gained an EXDATE), read back.
    auto read = Impl::newCall([](GObject* c, GAsyncResult* res, Impl::Call& call, GError** error) {
      return e_cal_client_get_objects_for_uid_finish(E_CAL_CLIENT(c), res, &call.comps, error);
    });
    e_cal_client_get_objects_for_uid(client.get(), uid.c_str(), nullptr, &Impl::onCallDone,
                                     Impl::carry(read));
    d->whenDone(read, [d, sourceUid, uid, answer](Impl::Call& got) {
      if (Impl::Source* still = d->connectedSource(sourceUid)) {
        d->forget(*still, uid, {});
        if (got.done && got.ok)
          for (GSList* l = got.comps; l; l = l->next)
            d->store(*still,
                     i_cal_component_clone(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(l->data))));
        d->touch();
      }
      answer.resolve(WriteResult::done());
    });
  });
  return answer;
}

}  // namespace orvane::platform
