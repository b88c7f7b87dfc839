#pragma once
// What the desktop-calendar store's files share: its Impl, and the GLib helpers they use.
// GLib's headers use `signals` as a struct member, which Qt's keywords would break: they come
// before any Qt header.
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

// clang-format off
#include "Platform/calendar/EdsStore.h"
// clang-format on

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "OrvaneCore/day/CalendarRules.h"
#include "OrvaneCore/text/Text.h"
#include "Platform/calendar/EventTimes.h"
#include "Platform/system/PendingContext.h"
#include "Platform/system/SystemLog.h"

namespace orvane::platform {

namespace eds {

inline constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
inline constexpr const char* kRegistryPath = "/org/gnome/evolution/dataserver/SourceManager";
inline constexpr int kRetryMs = 5000;
// A calendar whose factory died, or the source registry when it went, is asked for again this
// soon (D-Bus starts it anew), well within the time a block write waits for the blocks calendar
// to come back.
inline constexpr int kRevivedMs = 1000;
// How often an event is read again while EDS cannot be asked.
inline constexpr int kReadBackAgainMs = 250;
// The longest the first load counts as under way, for an EDS that connects but never finishes.
inline constexpr int kFirstLoadMs = 10000;
// One line for all calendars of a factory that died; again after it came back.
inline constexpr const char* kBackendDied = "Desktop calendars: the calendar service stopped";
// A series' bounds are widened by a day on each side, for floating and all-day times, which
// EDS may place in another zone than ours.
inline constexpr double kSeriesSlack = 86400.0;
// How long EDS may take to open a calendar and its view.
inline constexpr int kOpenMs = 30000;
// The longest one slice of what the views reported holds the main thread.
inline constexpr int kSliceMs = 4;
// What the views reported is shown at most this often: a large calendar arrives over seconds,
// and reading the day again after every slice would double each slice's time.
inline constexpr int kShowReportedMs = 250;
// Windows whose occurrences a series keeps.
inline constexpr std::size_t kWindowsKept = 4;
// Series handed to the expanding thread at once.
inline constexpr std::size_t kSeriesPerBatch = 200;

// Cancels registered GCancellables when their deadline passes.
class Watchdog {
 public:
  static Watchdog& shared();
  void arm(GCancellable* c, int ms);
  void disarm(GCancellable* c);
  ~Watchdog();

 private:
  Watchdog();
  void run();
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

inline std::string errorText(const GError* e) {
  return e && e->message ? e->message : "unknown error";
}

struct GErrorHolder {
  GError* e = nullptr;
  ~GErrorHolder() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  bool cancelled() const { return e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
  // The connection failed, not EDS: it died, restarted, or never got the call. EDS's own
  // refusals come in libecal's domains.
  bool connectionBroke() const {
    return e && (e->domain == G_DBUS_ERROR || (e->domain == G_IO_ERROR && !cancelled()));
  }
};

// Keeps [A-Za-z0-9._@+-]; the rest as %XX, so identifiers hold no '/' and split on '~'.
inline std::string escape(const std::string& s) {
  return Text::percentEncoded(s, "._@+-");
}

inline std::string unescape(const std::string& s) {
  return Text::percentDecoded(s).value_or(s);
}

inline std::string str(const char* s) {
  return s ? s : "";
}

inline std::string address(const char* value) {
  return CalendarRules::address(str(value));
}

// libical-glib's handle on one of the system's zones.
inline ICalTimezone* glibZone(icaltimezone* z) {
  if (z == icaltimezone_get_utc_timezone()) return i_cal_timezone_get_utc_timezone();
  return i_cal_timezone_get_builtin_timezone(icaltimezone_get_location(z));
}

// The TZID parameter of a property, as written.
inline std::string tzidOf(ICalComponent* comp, ICalPropertyKind kind) {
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
inline const icaltimetype& native(ICalTime* t) {
  return *static_cast<const icaltimetype*>(i_cal_object_get_native(I_CAL_OBJECT(t)));
}
inline const icaltimezone* native(ICalTimezone* z) {
  return static_cast<const icaltimezone*>(i_cal_object_get_native(I_CAL_OBJECT(z)));
}

inline bool hasProperty(ICalComponent* comp, ICalPropertyKind kind) {
  return i_cal_component_count_properties(comp, kind) > 0;
}

inline bool isRecurring(ICalComponent* comp) {
  return hasProperty(comp, I_CAL_RRULE_PROPERTY) || hasProperty(comp, I_CAL_RDATE_PROPERTY);
}

inline void removeAll(ICalComponent* comp, ICalPropertyKind kind) {
  while (ICalProperty* p = i_cal_component_get_first_property(comp, kind)) {
    i_cal_component_remove_property(comp, p);
    g_object_unref(p);
  }
}

// A date-time property holding `t` as wall time of `zone` labelled with the TZID as written
// (`tzid`), or in UTC when there is no zone. libical's own zones would write their internal
// prefix into the TZID, which other programs do not read.
inline ICalProperty* timeProperty(ICalPropertyKind kind, double t, ICalTimezone* zone,
                                  const std::string& tzid, bool floating) {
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

inline void setTime(ICalComponent* comp, ICalPropertyKind kind, double t, ICalTimezone* zone,
                    const std::string& tzid, bool floating) {
  removeAll(comp, kind);
  i_cal_component_take_property(comp, timeProperty(kind, t, zone, tzid, floating));
}

}  // namespace eds

// The store's parts, each over the ones before it: what they share (Core), the views' objects
// and their time index (ViewReader), series expanded on a worker (SeriesExpander), connecting to
// EDS (Connection), writes (Writer); Impl is the whole.

// What every part reads and writes: the calendars, their objects and time index, the state of
// the connection and of the first load.
struct EdsStore::Core : std::enable_shared_from_this<Impl> {
  using Weak = std::weak_ptr<Impl>;
  using Event = CalendarSource::Event;

  EdsStore* q = nullptr;
  int deadlineMs = 3000;
  std::string zoneID;
  ICalTimezone* local = nullptr;  // builtin: never freed
  std::set<std::string> fallbackOwners;

  enum class State { idle, connecting, connected, absent };
  State state = State::idle;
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
    std::map<std::string, bool> askedZones;      // asked EDS for, and whether still in flight
    // Its view reported everything it held, or connecting or watching it failed.
    bool read = false;
  };
  // Until EDS's calendars have joined and been read once (or that failed, or took too long),
  // the store is on its first load.
  bool firstLoadDone = false;
  QTimer firstLoadLimit;

  void endFirstLoad();
  void checkFirstLoad();

  // Set when a read met a zone still being fetched: that event waits for it.
  bool unresolved = false;
  std::map<std::string, std::unique_ptr<Source>> sources;  // by source uid

  LastEventsAnswer last;

  void touch();
  // The whole store this part is of.
  Impl* impl();

  template <typename T>
  static std::pair<Weak, T>* carry(const std::shared_ptr<Impl>& self, T extra) {
    return new std::pair<Weak, T>(self, std::move(extra));
  }
  Source* sourceOf(gpointer client);
  static void clearEntry(Entry& entry);
  static std::string eventID(const std::string& source, const std::string& uid, std::optional<long long> rid);
};

// What the views reported, taken into each calendar's objects and time index; the zones their
// times are in; events made of them.
struct EdsStore::ViewReader : Core {
  // What the views reported, taken in slices so that a calendar of tens of thousands of
  // events arriving at once never holds this thread for long; in the order it came.
  struct Reported {
    std::string source;
    const void* view = nullptr;    // a view since replaced reports nothing
    eds::Ref<ICalComponent> comp;  // added or changed
    std::string uid, rid;          // removed
    bool complete = false;         // the view's first population ended
    bool again = false;            // `uid` is worked out anew (the user's zone changed)
  };
  std::deque<Reported> reported;
  QTimer takeReported;
  QTimer showReported;          // a change taken from the views waits for it
  QElapsedTimer reportedShown;  // since the last change taken from the views was shown

  void report(Reported r);
  void takeSlice();
  void showTaken();
  void showTakenNow();
  static void onObjects(ECalClientView* view, const GSList* objects, gpointer data);
  static void onComplete(ECalClientView* view, const GError*, gpointer data);
  static void onRemoved(ECalClientView* view, const GSList* ids, gpointer data);
  void forget(Source& src, const std::string& uid, const std::string& rid);
  void store(Source& src, ICalComponent* comp);
  void forgetMade();

  // --- the time index -------------------------------------------------------------------------

  void unindex(Source& src, Entry& entry);
  void index(Source& src, const std::string& uid, Entry& entry);
  Source::Series seriesBounds(Source& src, const std::string& uid, ICalComponent* master);
  void reindex(Source& src, const std::string& uid, Entry& entry);
  void setTimeZone(const std::string& id);
  void indexWaiting(Source& src);

  // --- time zones -----------------------------------------------------------------------------

  ICalTimezone* zone(Source& src, const std::string& tzid);

  struct ZoneCtx {
    Weak self;
    std::string uid, tzid;
    GCancellable* cancellable;
  };

  static void onZone(GObject* client, GAsyncResult* res, gpointer data);
  ICalTimezone* wallZone(Source& src, ICalTime* t, const std::string& tzid);
  double toTime(Source& src, ICalTime* t, const std::string& tzid);
  double endAfter(Source& src, ICalComponent* comp, ICalTime* start, double startSeconds,
                  const std::string& tzid);

  // --- reading --------------------------------------------------------------------------------

  Event makeEvent(Source& src, ICalComponent* comp, double start, double end, const std::string& uid,
                  std::optional<long long> rid);
  std::pair<double, double> span(Source& src, ICalComponent* comp);
};

// Series expanded by a worker thread under the calendar folders' bounds.
struct EdsStore::SeriesExpander : ViewReader {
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

  void read(Source& src, double from, double to, std::vector<Event>& out);
  std::string seriesText(Source& src, ICalComponent* master);
  void startExpansion(double from, double to);

  static std::vector<JobResult> expand(std::vector<Job> work, double from, double to,
                                       const std::string& zoneID, const std::atomic<bool>& cancelled);
  void finishExpansion(Expansion* running, std::vector<JobResult>& results, double from, double to);
  void stopExpansion();
};

// Connecting to EDS: the bus, the source registry, each calendar's client and view, and
// connecting again after EDS or a calendar's factory went.
struct EdsStore::Connection : SeriesExpander {
  bool settled = false;
  bool everConnected = false;
  GDBusConnection* bus = nullptr;
  ESourceRegistry* registry = nullptr;
  QTimer retry;

  void start();
  void giveUp(const std::string& why, bool tryAgain);
  static void onBus(GObject*, GAsyncResult* res, gpointer data);
  void serviceVanished();
  void ping();
  static void onPing(GObject* source, GAsyncResult* res, gpointer data);
  static void onRegistry(GObject*, GAsyncResult* res, gpointer data);
  void loadSources();
  static void onSourceChanged(ESourceRegistry*, ESource* s, gpointer data);
  static void onSourceRemoved(ESourceRegistry*, ESource* s, gpointer data);
  void readMetadata(Source& src, ESource* s);
  void addSource(ESource* s);
  void connect(Source& src);

  using ConnectCtx = std::pair<Weak, std::pair<std::string, GCancellable*>>;

  static void onClient(GObject*, GAsyncResult* res, gpointer data);
  void adopt(Source& src, ECalClient* client);
  void readOwners(Source& src);
  static void onReadOnly(GObject* client, GParamSpec*, gpointer data);
  static void onBackendDied(EClient* client, gpointer data);

  using ViewCtx = std::pair<Weak, std::pair<std::string, GCancellable*>>;

  static void onView(GObject* client, GAsyncResult* res, gpointer data);
  static void onViewStarted(GObject* view, GAsyncResult* res, gpointer data);
  void dropClient(Source& src);
  void clearObjects(Source& src);
  void disconnectAll();
  void dropRegistry();
  std::string why(const eds::GErrorHolder& err) const;

  std::vector<std::function<void()>> waiting;  // access requests until the attempt ends

  void settle();
};

// Writes into EDS, each answered by EDS's reply or its deadline, and undone when EDS did it late.
struct EdsStore::Writer : Connection {
  struct Target {
    Source* src = nullptr;
    std::string uid;
    std::optional<long long> rid;
    Entry* entry = nullptr;
  };

  Target find(const std::string& id);

  // --- writes -------------------------------------------------------------------------------

  // What EDS holds for one event: its master and detached occurrences.
  using Held = std::vector<eds::Ref<ICalComponent>>;
  using Check = std::function<bool(const Held&)>;

  // One write into EDS. Its answer comes from EDS's reply, or from the deadline when that comes
  // first; this thread never waits for it. A reply after the deadline finds the write reported
  // as failed, and what EDS did is undone, so that a failure never lands later. A reply that
  // never came because the connection broke (EDS died or restarted) leaves the write's fate
  // unknown: what EDS holds for the event is read back, and answers.
  struct Call {
    std::function<bool(GObject*, GAsyncResult*, Call&, GError**)> finish;
    std::function<void(Call&)> undo;  // a calendar made after it was reported failed
    Pending<Call*> answered;          // once: with the reply, or at the deadline
    bool done = false, ok = false, late = false;
    // A write to one event: whether what EDS holds is what it asked for (`landed`) or what was
    // there before it (`restored`), and how to put that back on a connection (`revert`, which
    // runs `next` once EDS replied). Its undo waits for the event's other writes (see `replied`).
    Check landed, restored;
    std::function<void(Impl&, ECalClient*, std::function<void()> next)> revert;
    std::string event, source, uid;
    ECalClient* via = nullptr;  // the connection it went through (compared, never used)
    // While its fate is read back, its answer waits until this.
    std::optional<std::chrono::steady_clock::time_point> answerBy;
    unsigned long seq = 0;
    Weak owner;
    eds::GErrorHolder err;
    gchar* made = nullptr;
    GSList* comps = nullptr;
    EClient* client = nullptr;
    ~Call() {
      g_free(made);
      g_slist_free_full(comps, g_object_unref);
      if (client) g_object_unref(client);
    }
    void answer() { answered.resolve(this); }
  };
  using CallPtr = std::shared_ptr<Call>;

  static CallPtr newCall(std::function<bool(GObject*, GAsyncResult*, Call&, GError**)> finish);

  using Core::carry;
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

  void track(Call& c, const std::string& source, const std::string& uid);
  static void undo(Call& c);
  void replied(const CallPtr& call);
  static void onCallDone(GObject* source, GAsyncResult* res, gpointer data);
  static void complete(const CallPtr& call);
  void confirm(const CallPtr& call);
  // A call on this calendar's connection failed as one whose EDS died does: it connects anew,
  // as when EDS reports the death (which it may not, or only later).
  void connectionBroke(const std::string& source, ECalClient* client);
  void answerWhenDue(const CallPtr& c);
  void whenDone(const CallPtr& c, std::function<void(Call&)> then);
  // What EDS holds for the event now, read on the calendar's connection as it is then, asked
  // again while EDS cannot answer until `until`; none when it could not be read by then.
  void readBack(const std::string& source, const std::string& uid,
                std::chrono::steady_clock::time_point until, std::function<void(std::optional<Held>)> got);
  // Whether `held` is the event `expected` is (a VEVENT, or a VCALENDAR of an event's
  // components; none: no event), apart from the stamps EDS sets on every write.
  static bool sameEvent(const Held& held, ICalComponent* expected);
  // Whether `held` still shows the occurrence EDS names `rid`: detached, or in a master that
  // does not leave it out.
  static bool holdsOccurrence(const Held& held, const std::string& rid);
  void revertLate(std::vector<CallPtr> undos);
  // Steps of an undo: each runs `next` once EDS replied (or its deadline passed).
  void sendRemove(ECalClient* client, const std::string& uid, const std::string& rid,
                  std::function<void()> next);
  void sendBack(ECalClient* client, ICalComponent* message, std::function<void()> next);
  void sendModify(ECalClient* client, ICalComponent* comp, std::function<void()> next);
  void revertInTurn(std::vector<CallPtr> undos, std::size_t next);
  static WriteResult failure(const Call& c);
  static ICalComponent* messageOf(Entry& entry);

  static void fireAndForget(GObject*, GAsyncResult*, gpointer) {}

  std::string ridText(Source& src, ICalComponent* master, long long rid);
  Source* connectedSource(const std::string& uid);
  static WriteResult failure(const eds::GErrorHolder& err);
};

struct EdsStore::Impl final : Writer {
  ~Impl();
};

inline EdsStore::Impl* EdsStore::Core::impl() {
  return static_cast<Impl*>(this);
}

}  // namespace orvane::platform
