// The desktop-calendar store: connecting to EDS, its calendars and their clients, and the watchdog
// that holds every call to its deadline.
#include "Platform/calendar/EdsStoreImpl.h"

namespace orvane::platform {

using namespace eds;

namespace eds {

Watchdog& Watchdog::shared() {
  static Watchdog w;
  return w;
}

void Watchdog::arm(GCancellable* c, int ms) {
  std::lock_guard lock(m_);
  g_object_ref(c);
  items_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), c);
  cv_.notify_one();
}

void Watchdog::disarm(GCancellable* c) {
  std::lock_guard lock(m_);
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->second == c) {
      g_object_unref(c);
      items_.erase(it);
      return;
    }
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
    cv_.notify_one();
  }
  thread_.join();
  for (auto& [when, c] : items_) g_object_unref(c);
}

Watchdog::Watchdog() : thread_([this] { run(); }) {}

void Watchdog::run() {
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

}  // namespace eds

void EdsStore::Core::endFirstLoad() {
  if (firstLoadDone) return;
  firstLoadDone = true;
  firstLoadLimit.stop();
  touch();
}

void EdsStore::Core::checkFirstLoad() {
  if (firstLoadDone || state != State::connected) return;
  for (auto& [uid, src] : sources)
    if (!src->read) return;
  endFirstLoad();
}

void EdsStore::Connection::start() {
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

void EdsStore::Connection::giveUp(const std::string& why, bool tryAgain) {
  logOnce("Desktop calendars not reached: " + why);
  state = State::absent;
  settle();
  endFirstLoad();
  if (tryAgain) retry.start();
  touch();
}

void EdsStore::Connection::onBus(GObject*, GAsyncResult* res, gpointer data) {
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
void EdsStore::Connection::serviceVanished() {
  if (state != State::connected) return;
  logOnce("Desktop calendars: the source registry went away");
  // Its calendars are unreachable until it is back, not gone: they stay known as such.
  for (auto& [uid, src] : sources) dropClient(*src);
  dropRegistry();
  // Asking again starts it on the bus, as a crashed factory is started again.
  retry.start(kRevivedMs);
  state = State::absent;
  touch();
}

// Creating the registry ignores cancellation for 25 s when nothing answers; a ping under
// the deadline first (which also starts EDS by D-Bus activation) keeps a hung or missing EDS
// from holding us.
void EdsStore::Connection::ping() {
  GCancellable* c = g_cancellable_new();
  Watchdog::shared().arm(c, deadlineMs);
  g_dbus_connection_call(bus, kRegistryName, kRegistryPath, "org.freedesktop.DBus.Peer", "Ping", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, deadlineMs, c, &Impl::onPing,
                         carry(shared_from_this(), c));
}

void EdsStore::Connection::onPing(GObject* source, GAsyncResult* res, gpointer data) {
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

void EdsStore::Connection::onRegistry(GObject*, GAsyncResult* res, gpointer data) {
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

void EdsStore::Connection::loadSources() {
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

void EdsStore::Connection::onSourceChanged(ESourceRegistry*, ESource* s, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!e_source_has_extension(s, E_SOURCE_EXTENSION_CALENDAR)) return;
  if (!e_source_registry_check_enabled(self->registry, s)) return onSourceRemoved(nullptr, s, data);
  self->addSource(s);
  self->touch();
}

void EdsStore::Connection::onSourceRemoved(ESourceRegistry*, ESource* s, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto it = self->sources.find(str(e_source_get_uid(s)));
  if (it == self->sources.end()) return;
  self->dropClient(*it->second);
  self->sources.erase(it);
  self->touch();
}

void EdsStore::Connection::readMetadata(Source& src, ESource* s) {
  src.title = str(e_source_get_display_name(s));
  src.color.clear();
  auto* ext = E_SOURCE_SELECTABLE(e_source_get_extension(s, E_SOURCE_EXTENSION_CALENDAR));
  if (const gchar* color = e_source_selectable_get_color(ext)) src.color = color;
}

// Known sources are refreshed; new ones start connecting.
void EdsStore::Connection::addSource(ESource* s) {
  std::string uid = str(e_source_get_uid(s));
  auto& slot = sources[uid];
  if (!slot) {
    slot = std::make_unique<Source>();
    slot->uid = uid;
    slot->source = E_SOURCE(g_object_ref(s));
  } else if (slot->source != s) {
    // Known from before the registry restarted.
    g_object_unref(std::exchange(slot->source, E_SOURCE(g_object_ref(s))));
  }
  readMetadata(*slot, s);
  if (!slot->client && !slot->connecting) connect(*slot);
}

void EdsStore::Connection::connect(Source& src) {
  src.connecting = g_cancellable_new();
  // Opening a large calendar takes EDS a while, and nothing waits on it meanwhile; cut off
  // at the call deadline, it would start over and never open.
  Watchdog::shared().arm(src.connecting, std::max(deadlineMs, kOpenMs));
  // 0 would wait forever, and local calendars never report "connected".
  e_cal_client_connect(src.source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), src.connecting,
                       &Impl::onClient, carry(shared_from_this(), std::pair(src.uid, src.connecting)));
}

void EdsStore::Connection::onClient(GObject*, GAsyncResult* res, gpointer data) {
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

void EdsStore::Connection::adopt(Source& src, ECalClient* client) {
  src.client = client;
  logOnce.forget(kBackendDied);
  src.readOnly = e_client_is_readonly(E_CLIENT(client));
  e_cal_client_set_default_timezone(client, local);
  g_signal_connect(client, "backend-died", G_CALLBACK(&Impl::onBackendDied), impl());
  g_signal_connect(client, "notify::readonly", G_CALLBACK(&Impl::onReadOnly), impl());
  readOwners(src);
  GCancellable* c = g_cancellable_new();
  Watchdog::shared().arm(c, std::max(deadlineMs, kOpenMs));
  e_cal_client_get_view(client, "#t", c, &Impl::onView, carry(shared_from_this(), std::pair(src.uid, c)));
  touch();
}

void EdsStore::Connection::readOwners(Source& src) {
  src.owners.clear();
  gchar* value = nullptr;
  // A cached property of the client: no call into EDS.
  if (e_client_get_backend_property_sync(E_CLIENT(src.client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS,
                                         &value, nullptr, nullptr) &&
      value && *value)
    src.owners.insert(address(value));
  g_free(value);
  if (e_source_has_extension(src.source, E_SOURCE_EXTENSION_WEBDAV_BACKEND)) {
    auto* webdav = E_SOURCE_WEBDAV(e_source_get_extension(src.source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
    if (const gchar* mail = e_source_webdav_get_email_address(webdav); mail && *mail)
      src.owners.insert(address(mail));
  }
}

EdsStore::Impl::Source* EdsStore::Core::sourceOf(gpointer client) {
  for (auto& [uid, src] : sources)
    if (src->client == client || src->view == client) return src.get();
  return nullptr;
}

void EdsStore::Connection::onReadOnly(GObject* client, GParamSpec*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (Source* src = self->sourceOf(client)) {
    src->readOnly = e_client_is_readonly(E_CLIENT(client));
    self->touch();
  }
}

void EdsStore::Connection::onBackendDied(EClient* client, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!self->sourceOf(client)) return;
  self->logOnce(kBackendDied);
  // The factory holds the other calendars too, and a connection whose factory was started anew
  // before it noticed is told nothing: every calendar connects again.
  for (auto& [uid, src] : self->sources) self->dropClient(*src);
  if (!self->retry.isActive() || self->retry.remainingTime() > kRevivedMs) self->retry.start(kRevivedMs);
  self->touch();
}

void EdsStore::Connection::onView(GObject* client, GAsyncResult* res, gpointer data) {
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
  // The client library starts a view only with a call that waits for EDS's answer, which a
  // hung factory would make the main thread wait for (D-Bus's 25 s): a GLib worker makes it. The
  // view still reports on the default main context, this thread's.
  GTask* task = g_task_new(view, nullptr, &Impl::onViewStarted, carry(self, src.uid));
  g_task_run_in_thread(task, [](GTask* t, gpointer v, gpointer, GCancellable*) {
    GError* error = nullptr;
    e_cal_client_view_start(E_CAL_CLIENT_VIEW(v), &error);
    if (error)
      g_task_return_error(t, error);
    else
      g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

void EdsStore::Connection::onViewStarted(GObject* view, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::pair<Weak, std::string>> ctx(static_cast<std::pair<Weak, std::string>*>(data));
  GErrorHolder err;
  if (g_task_propagate_boolean(G_TASK(res), err.out())) return;
  auto self = ctx->first.lock();
  auto it = self ? self->sources.find(ctx->second) : decltype(self->sources.end()){};
  if (!self || it == self->sources.end() || it->second->view != static_cast<gpointer>(view)) return;
  self->logOnce("Desktop calendar view not started: " + it->second->title + ": " + errorText(err.e));
}

void EdsStore::Connection::dropClient(Source& src) {
  if (src.connecting) {
    g_cancellable_cancel(src.connecting);
    src.connecting = nullptr;  // the callback sees it no longer belongs and drops it
  }
  if (src.view) {
    // Not stopped with the client library's call, which waits for EDS (as starting does): the
    // last reference ends it, and EDS is told so without waiting for its answer.
    g_signal_handlers_disconnect_by_data(src.view, impl());
    g_object_unref(src.view);
    src.view = nullptr;
  }
  if (src.client) {
    g_signal_handlers_disconnect_by_data(src.client, impl());
    g_object_unref(src.client);
    src.client = nullptr;
  }
  clearObjects(src);
}

void EdsStore::Connection::clearObjects(Source& src) {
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

void EdsStore::Core::clearEntry(Entry& entry) {
  if (entry.master) g_object_unref(entry.master);
  entry.master = nullptr;
  for (auto& [key, d] : entry.detached) g_object_unref(d.comp);
  entry.detached.clear();
}

void EdsStore::Connection::disconnectAll() {
  for (auto& [uid, src] : sources) {
    dropClient(*src);
    g_object_unref(src->source);
  }
  sources.clear();
  dropRegistry();
}

void EdsStore::Connection::dropRegistry() {
  if (registry) {
    g_signal_handlers_disconnect_by_data(registry, impl());
    g_object_unref(registry);
    registry = nullptr;
  }
}

// What went wrong, in the user's words: a call cut off at its deadline says so.
std::string EdsStore::Connection::why(const GErrorHolder& err) const {
  if (err.cancelled() || g_error_matches(err.e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return "the calendar service didn't answer within " + std::to_string((deadlineMs + 999) / 1000) + " s";
  return errorText(err.e);
}

void EdsStore::Connection::settle() {
  settled = true;
  if (waiting.empty()) return;
  auto done = std::move(waiting);
  waiting.clear();
  QTimer::singleShot(0, q, [done = std::move(done)] {
    for (const auto& f : done)
      if (f) f();
  });
}

}  // namespace orvane::platform
