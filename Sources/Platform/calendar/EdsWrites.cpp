// The desktop-calendar store: writes into EDS under a deadline, and their undo when EDS did them late.
#include "Platform/calendar/EdsStoreImpl.h"
#include "Platform/system/UUID.h"

namespace orvane::platform {

using namespace eds;

// Joins the escaped calendar uid and event UID with '~', and adds the occurrence key as decimal
// seconds for a single occurrence. Writer::find reads such an id back by splitting at the first
// two '~'.
std::string EdsStore::Core::eventID(const std::string& source, const std::string& uid,
                                    std::optional<long long> rid) {
  std::string id = escape(source) + "~" + escape(uid);
  if (rid) id += "~" + std::to_string(*rid);
  return id;
}

// Returns a Target whose src stays null when the id has no '~', names an unknown calendar, has a
// malformed occurrence key or names a UID not in the cache. uid and rid may already be filled in
// such a case, so callers must test src, not uid.
EdsStore::Impl::Target EdsStore::Writer::find(const std::string& id) {
  Target t;
  const std::string& rest = id;
  std::size_t a = rest.find('~');
  if (a == std::string::npos) return t;
  std::size_t b = rest.find('~', a + 1);
  auto it = sources.find(unescape(rest.substr(0, a)));
  if (it == sources.end()) return t;
  // With no second '~' the whole rest is the UID. For "cal~abc~1700000000" the UID is "abc" and
  // the key is 1700000000.
  t.uid = unescape(rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
  if (b != std::string::npos) {
    char* endp = nullptr;
    std::string digits = rest.substr(b + 1);
    long long v = std::strtoll(digits.c_str(), &endp, 10);
    // An empty key ("cal~abc~") or one with trailing characters ("…~12x") makes the whole id
    // unresolvable rather than pointing at the master.
    if (digits.empty() || *endp) return t;
    t.rid = v;
  }
  auto e = it->second->objects.find(t.uid);
  if (e == it->second->objects.end()) return t;
  t.src = it->second.get();
  t.entry = &e->second;
  return t;
}

// The finisher turns the async result into ok or an error and may fill the call's own fields
// (comps, made, client) for the caller to read afterwards.
EdsStore::Impl::CallPtr EdsStore::Writer::newCall(
    std::function<bool(GObject*, GAsyncResult*, Call&, GError**)> finish) {
  auto c = std::make_shared<Call>();
  c->finish = std::move(finish);
  return c;
}

// Writes are grouped per event under "source\nuid". seq numbers them in send order, and waiting
// counts those not yet replied to; replied uses both to decide which late writes to undo. Call
// this before the request is sent, so seq matches send order.
void EdsStore::Writer::track(Call& c, const std::string& source, const std::string& uid) {
  c.event = source + '\n' + uid;
  c.source = source;
  c.uid = uid;
  Track& t = tracks[c.event];
  c.seq = ++t.sent;
  ++t.waiting;
  c.owner = weak_from_this();
}

// Reached only for untracked calls that succeeded late and carry an undo. Of the code here, only
// saveCalendar's commit sets one, which is why the message speaks of a calendar.
void EdsStore::Writer::undo(Call& c) {
  logError(
      "Desktop calendars: a calendar the calendar service made after it was reported as failed is removed");
  c.undo(c);
}

// acknowledged is the newest write whose success the caller was told in time. Late successes with
// a revert are collected, and nothing is undone until the last outstanding write for the event has
// replied. Late writes no newer than the acknowledged one are dropped: a newer write already
// replaced their result. Example: seq 1 late, 2 in time, 3 late gives acknowledged 2, so only 3 is
// undone. The rest are undone newest first.
void EdsStore::Writer::replied(const CallPtr& call) {
  Call& c = *call;
  auto it = tracks.find(c.event);
  if (it == tracks.end()) return;
  Track& t = it->second;
  if (c.ok && !c.late) t.acknowledged = std::max(t.acknowledged, c.seq);
  if (c.ok && c.late && c.revert) t.undos.push_back(call);
  if (--t.waiting > 0) return;
  std::vector<CallPtr> undos = std::move(t.undos);
  unsigned long acknowledged = t.acknowledged;
  tracks.erase(it);
  std::erase_if(undos, [&](const CallPtr& u) { return u->seq <= acknowledged; });
  std::sort(undos.begin(), undos.end(), [](const CallPtr& a, const CallPtr& b) { return a->seq > b->seq; });
  if (!undos.empty()) revertLate(std::move(undos));
}

// Takes back ownership of the heap CallPtr passed as user data, so it is freed on every path. A
// write whose connection broke, but that can say what a landing looks like, goes to confirm
// instead of being answered now, provided the store still exists.
void EdsStore::Writer::onCallDone(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<CallPtr> holder(static_cast<CallPtr*>(data));
  Call& c = **holder;
  c.ok = c.finish(source, res, c, c.err.out());
  auto self = c.owner.lock();
  if (!c.ok && c.err.connectionBroke() && c.landed && self) return self->confirm(*holder);
  complete(*holder);
}

// Tracked calls report through replied, and untracked late successes are undone here. A late call
// was already answered by answerWhenDue, so it is not answered twice.
void EdsStore::Writer::complete(const CallPtr& call) {
  Call& c = *call;
  c.done = true;
  auto self = c.owner.lock();
  if (self && !c.event.empty())
    self->replied(call);
  else if (c.late && c.ok && c.undo)
    undo(c);
  if (!c.late) c.answer();
}

// The write failed without a word from EDS (its connection broke): it may have landed all the
// same. The answer waits, within the connector's patience, for EDS to be reached again (a
// factory that died is connected again after kRevivedMs) and says what EDS holds; one given
// before that is a failure, and a landing found later is undone like any late one.
void EdsStore::Writer::confirm(const CallPtr& call) {
  // Reported before the read-back so that the source gets reconnected. answerBy doubles the
  // deadline, so answerWhenDue holds the answer back until then instead of calling it late at the
  // normal deadline.
  connectionBroke(call->source, call->via);
  auto now = std::chrono::steady_clock::now();
  call->answerBy = now + std::chrono::milliseconds(2 * deadlineMs);
  readBack(
      call->source, call->uid, now + std::chrono::milliseconds(kOpenMs), [call](std::optional<Held> held) {
        // held is empty when the read-back ran past kOpenMs without EDS answering. The call then
        // counts as failed.
        if (!held)
          logError("Desktop calendars: whether a change reached the calendar service is unknown; it stopped");
        call->ok = held && call->landed(*held);
        complete(call);
      });
}

// `then` gets the call once EDS replied, or once the deadline passed without a reply (the call
// is then late). Nothing runs once the store is gone.
void EdsStore::Writer::whenDone(const CallPtr& c, std::function<void(Call&)> then) {
  // With no q the store is gone, and then never runs. The timer answers a call that is still
  // pending at deadlineMs; one that finished before this was reached gets no timer.
  if (!q) return;
  c->answered.then(q, [then = std::move(then)](Call* call) { then(*call); });
  if (!c->done) QTimer::singleShot(deadlineMs, q, [this, c] { answerWhenDue(c); });
}

// Only the client the call went through counts as dead. If the source already has a newer client,
// nothing is reported.
void EdsStore::Writer::connectionBroke(const std::string& source, ECalClient* client) {
  if (Source* src = connectedSource(source); src && src->client == client)
    onBackendDied(E_CLIENT(client), impl());
}

// While answerBy is still ahead, the timer is re-armed for the rest of the time. Rounding up keeps
// it from firing just early and re-arming for zero: 0.4 ms left waits 1 ms.
void EdsStore::Writer::answerWhenDue(const CallPtr& c) {
  if (c->done) return;
  if (c->answerBy) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*c->answerBy - std::chrono::steady_clock::now());
    if (left.count() > 0) return QTimer::singleShot(int(left.count()), q, [this, c] { answerWhenDue(c); });
  }
  c->late = true;
  c->answer();
}

// Retries every kReadBackAgainMs while the source is unconnected or the read fails, and gives up
// with nullopt once `until` has passed. With until set to now, a single attempt is made.
void EdsStore::Writer::readBack(const std::string& source, const std::string& uid,
                              std::chrono::steady_clock::time_point until,
                              std::function<void(std::optional<Held>)> got) {
  if (!q) return;  // the store is gone: nothing to answer, nothing to undo
  Weak weak = weak_from_this();
  auto again = [this, weak, source, uid, until, got] {
    if (std::chrono::steady_clock::now() >= until) return got(std::nullopt);
    QTimer::singleShot(kReadBackAgainMs, q, [weak, source, uid, until, got] {
      if (auto self = weak.lock()) self->readBack(source, uid, until, got);
    });
  };
  Source* src = connectedSource(source);
  if (!src) return again();
  // This read is not tracked, so complete neither routes it through replied nor undoes it.
  auto read = newCall([](GObject* c, GAsyncResult* res, Call& call, GError** error) {
    return e_cal_client_get_objects_for_uid_finish(E_CAL_CLIENT(c), res, &call.comps, error);
  });
  e_cal_client_get_objects_for_uid(src->client, uid.c_str(), nullptr, &onCallDone, carry(read));
  // A reference to the exact client used, so a broken connection is blamed on it even if the
  // source has switched clients since.
  Ref<ECalClient> client(E_CAL_CLIENT(g_object_ref(src->client)));
  whenDone(read, [weak, source, uid, client, again, got](Call& r) {
    auto self = weak.lock();
    // OBJECT_NOT_FOUND is a valid answer: EDS holds nothing for this UID, and held stays empty.
    bool read =
        r.done && (r.ok || g_error_matches(r.err.e, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND));
    if (!read) {
      if (self && r.err.connectionBroke()) self->connectionBroke(source, client.get());
      return again();
    }
    Held held;
    // Clones, so held owns its components independently of the call's list.
    for (GSList* l = r.ok ? r.comps : nullptr; l; l = l->next)
      held.emplace_back(i_cal_component_clone(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(l->data))));
    // The day shows it too: a view may report changes made in quick succession as only the first.
    if (Source* src = self ? self->connectedSource(source) : nullptr) {
      // The cached entry is replaced wholesale by what EDS holds, so an empty answer removes it
      // from the cache.
      self->forget(*src, uid, {});
      for (const auto& comp : held) self->store(*src, I_CAL_COMPONENT(g_object_ref(comp.get())));
      self->touch();
    }
    got(std::move(held));
  });
}

// An empty rid removes the whole series, otherwise only that occurrence. next runs on reply or at
// the deadline, whatever the outcome, so a chain of reverts always moves on.
void EdsStore::Writer::sendRemove(ECalClient* client, const std::string& uid, const std::string& rid,
                                std::function<void()> next) {
  auto call = newCall([](GObject* c, GAsyncResult* res, Call&, GError** error) {
    return e_cal_client_remove_object_finish(E_CAL_CLIENT(c), res, error);
  });
  e_cal_client_remove_object(client, uid.c_str(), rid.empty() ? nullptr : rid.c_str(),
                             rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_ONLY_THIS,
                             E_CAL_OPERATION_FLAG_NONE, nullptr, &onCallDone, carry(call));
  whenDone(call, [next](Call&) { next(); });
}

// Sends a whole VCALENDAR message (master and detached occurrences) for EDS to take in as it
// stands; next runs as in sendRemove.
void EdsStore::Writer::sendBack(ECalClient* client, ICalComponent* message, std::function<void()> next) {
  auto call = newCall([](GObject* c, GAsyncResult* res, Call&, GError** error) {
    return e_cal_client_receive_objects_finish(E_CAL_CLIENT(c), res, error);
  });
  e_cal_client_receive_objects(client, message, E_CAL_OPERATION_FLAG_NONE, nullptr, &onCallDone, carry(call));
  whenDone(call, [next](Call&) { next(); });
}

// Replaces the master with `comp` across the whole series; next runs as in sendRemove.
void EdsStore::Writer::sendModify(ECalClient* client, ICalComponent* comp, std::function<void()> next) {
  auto call = newCall([](GObject* c, GAsyncResult* res, Call&, GError** error) {
    return e_cal_client_modify_object_finish(E_CAL_CLIENT(c), res, error);
  });
  e_cal_client_modify_object(client, comp, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr, &onCallDone,
                             carry(call));
  whenDone(call, [next](Call&) { next(); });
}

namespace {

// One event component as text, its lines sorted, without the stamps EDS sets on every write.
std::string eventText(ICalComponent* comp) {
  // Skips the four stamp properties, so a component EDS re-stamped still compares equal.
  // Sub-components are kept as whole text, and sorting makes property order irrelevant.
  std::vector<std::string> lines;
  for (ICalProperty* p = i_cal_component_get_first_property(comp, I_CAL_ANY_PROPERTY); p;
       p = i_cal_component_get_next_property(comp, I_CAL_ANY_PROPERTY)) {
    ICalPropertyKind kind = i_cal_property_isa(p);
    if (kind != I_CAL_LASTMODIFIED_PROPERTY && kind != I_CAL_CREATED_PROPERTY &&
        kind != I_CAL_DTSTAMP_PROPERTY && kind != I_CAL_SEQUENCE_PROPERTY) {
      gchar* text = i_cal_property_as_ical_string(p);
      lines.push_back(str(text));
      g_free(text);
    }
    g_object_unref(p);
  }
  for (ICalComponent* c = i_cal_component_get_first_component(comp, I_CAL_ANY_COMPONENT); c;
       c = i_cal_component_get_next_component(comp, I_CAL_ANY_COMPONENT)) {
    gchar* text = i_cal_component_as_ical_string(c);
    lines.push_back(str(text));
    g_free(text);
    g_object_unref(c);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

}  // namespace

// Compares as multisets, so duplicates count and order doesn't. `expected` may be a bare VEVENT or
// a container of VEVENTs. A null `expected` matches only an empty answer.
bool EdsStore::Writer::sameEvent(const Held& held, ICalComponent* expected) {
  std::multiset<std::string> have, want;
  for (const auto& comp : held) have.insert(eventText(comp.get()));
  if (expected && i_cal_component_isa(expected) == I_CAL_VEVENT_COMPONENT) {
    want.insert(eventText(expected));
  } else if (expected) {
    for (ICalComponent* c = i_cal_component_get_first_component(expected, I_CAL_VEVENT_COMPONENT); c;
         c = i_cal_component_get_next_component(expected, I_CAL_VEVENT_COMPONENT)) {
      want.insert(eventText(c));
      g_object_unref(c);
    }
  }
  return have == want;
}

// rid is compared as iCalendar time text, as ridText and Detached::rid produce it. A detached
// component matches by its RECURRENCE-ID. Any other component counts as holding it unless one of
// its EXDATEs has the same text. timeText releases the time it is given.
bool EdsStore::Writer::holdsOccurrence(const Held& held, const std::string& rid) {
  auto timeText = [](ICalTime* t) {
    gchar* text = i_cal_time_as_ical_string(t);
    std::string out = str(text);
    g_free(text);
    g_object_unref(t);
    return out;
  };
  for (const auto& comp : held) {
    if (hasProperty(comp.get(), I_CAL_RECURRENCEID_PROPERTY)) {
      if (timeText(i_cal_component_get_recurrenceid(comp.get())) == rid) return true;
      continue;
    }
    bool excluded = false;
    for (ICalProperty* p = i_cal_component_get_first_property(comp.get(), I_CAL_EXDATE_PROPERTY); p;
         p = i_cal_component_get_next_property(comp.get(), I_CAL_EXDATE_PROPERTY)) {
      excluded = excluded || timeText(i_cal_property_get_exdate(p)) == rid;
      g_object_unref(p);
    }
    if (!excluded) return true;
  }
  return false;
}

// Late writes EDS did, the latest first, are put back only while the event is as the latest of
// them left it: a change another program made since stays. Whether the undo landed is read back.
void EdsStore::Writer::revertLate(std::vector<CallPtr> undos) {
  // undos arrive newest first, so front is the latest late write. Its landed check tells whether
  // the event is still as that write left it.
  const Call& latest = *undos.front();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenMs);
  Weak weak = weak_from_this();
  readBack(latest.source, latest.uid, until, [weak, undos](std::optional<Held> held) {
    auto self = weak.lock();
    if (!self) return;
    const char* what =
        "Desktop calendars: a change the calendar service made after it was reported as failed ";
    if (!held) return logError(std::string(what) + "could not be checked, and stays");
    if (!undos.front()->landed(*held))
      return logError(std::string(what) + "was changed again by another program, and stays as that left it");
    logError(std::string(what) + "is undone");
    self->revertInTurn(undos, 0);
  });
}

// Reverts run one after another, newest first, each starting when the previous one replied or
// timed out. The source is looked up again at every step because it may disconnect meanwhile.
// After the last revert, the oldest write's restored check decides success, since undoing it
// returns the event to what preceded all of them.
void EdsStore::Writer::revertInTurn(std::vector<CallPtr> undos, std::size_t next) {
  const char* failed =
      "Desktop calendars: undoing a change the calendar service made after it was reported as "
      "failed did not work";
  Source* src = connectedSource(undos.front()->source);
  if (!src) return logError(failed);
  Weak weak = weak_from_this();
  if (next < undos.size()) {
    return undos[next]->revert(*impl(), src->client, [weak, undos, next] {
      if (auto self = weak.lock()) self->revertInTurn(undos, next + 1);
    });
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenMs);
  readBack(undos.front()->source, undos.front()->uid, until, [undos, failed](std::optional<Held> held) {
    if (!held || !undos.back()->restored(*held)) logError(failed);
  });
}

// A call that is not done reached this through the deadline.
WriteResult EdsStore::Writer::failure(const Call& c) {
  if (!c.done) return WriteResult::failed("The calendar didn't answer in time.");
  return failure(c.err);
}

// The master and detached occurrences as they are now, as one message that replaces them.
ICalComponent* EdsStore::Writer::messageOf(Entry& entry) {
  // The master goes in first when present. moveEvent relies on that when it swaps out the first
  // VEVENT. The caller owns the returned component.
  ICalComponent* message = i_cal_component_new_vcalendar();
  i_cal_component_set_method(message, I_CAL_METHOD_PUBLISH);
  if (entry.master) i_cal_component_take_component(message, i_cal_component_clone(entry.master));
  for (auto& [key, d] : entry.detached)
    i_cal_component_take_component(message, i_cal_component_clone(d.comp));
  return message;
}

// EDS's name for an occurrence: its start as wall time in the master's zone.
std::string EdsStore::Writer::ridText(Source& src, ICalComponent* master, long long rid) {
  std::string tzid = tzidOf(master, I_CAL_DTSTART_PROPERTY);
  ICalTime* dt = i_cal_component_get_dtstart(master);
  bool floating = !i_cal_time_is_utc(dt) && tzid.empty();
  g_object_unref(dt);
  ICalProperty* p = timeProperty(I_CAL_RECURRENCEID_PROPERTY, double(rid), floating ? local : zone(src, tzid),
                                 tzid, floating);
  ICalTime* tt = i_cal_property_get_recurrenceid(p);
  gchar* text = i_cal_time_as_ical_string(tt);
  std::string out = str(text);
  g_free(text);
  g_object_unref(tt);
  g_object_unref(p);
  return out;
}

// Null both for an unknown calendar and for one without a live client, so callers can't send
// through a missing client.
EdsStore::Impl::Source* EdsStore::Writer::connectedSource(const std::string& uid) {
  auto it = sources.find(uid);
  return it != sources.end() && it->second->client ? it->second.get() : nullptr;
}

// A cancelled call reads as one that ran out of time.
WriteResult EdsStore::Writer::failure(const GErrorHolder& err) {
  if (err.cancelled()) return WriteResult::failed("The calendar didn't answer in time.");
  return WriteResult::failed(errorText(err.e));
}

Pending<WriteResult> EdsStore::saveCalendar(const std::string& title) {
  std::shared_ptr<Impl> d = d_;  // the store may go while a write waits
  if (!d->registry) return WriteResult::failed("The desktop's calendars can't be reached right now.");
  GErrorHolder err;
  // A new source, not yet in the registry, that becomes the calendar once committed.
  Ref<ESource> scratch(e_source_new(nullptr, nullptr, err.out()));
  if (!scratch) return Impl::failure(err);
  e_source_set_parent(scratch.get(), "local-stub");
  e_source_set_display_name(scratch.get(), title.c_str());
  auto* backend = E_SOURCE_BACKEND(e_source_get_extension(scratch.get(), E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(backend, "local");
  auto commit = Impl::newCall([](GObject* registry, GAsyncResult* res, Impl::Call&, GError** error) {
    return e_source_registry_commit_source_finish(E_SOURCE_REGISTRY(registry), res, error);
  });
  // Used only if the commit succeeds after the caller was already told it failed, through
  // Writer::undo.
  commit->undo = [scratch](Impl::Call&) {
    e_source_remove(scratch.get(), nullptr, &Impl::fireAndForget, nullptr);
  };
  e_source_registry_commit_source(d->registry, scratch.get(), nullptr, &Impl::onCallDone,
                                  Impl::carry(commit));
  Pending<WriteResult> answer;
  d->whenDone(commit, [d, scratch, answer](Impl::Call& committed) {
    // A timed-out or failed commit answers as a failure; the undo above handles a commit that
    // lands later.
    if (!committed.done || !committed.ok) return answer.resolve(Impl::failure(committed));
    if (!d->registry)
      return answer.resolve(WriteResult::failed("The desktop's calendars can't be reached right now."));
    std::string uid = str(e_source_get_uid(scratch.get()));
    // The registry's own object is preferred; the scratch one stands in if the registry hasn't
    // announced it yet.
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
      // The registry may already have added the calendar, or not yet. Either way the slot gets the
      // freshly connected client, and exchange takes it out of the call so the call no longer
      // holds it.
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

// Builds a VEVENT with a fresh UID, the title, a DTSTAMP of now, and start and end in UTC. It is
// created through EDS and cached only once EDS confirms it.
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
  // Landed means EDS holds exactly this event apart from stamps. The revert deletes the whole UID,
  // and restored means nothing is left under it.
  call->landed = [comp](const Impl::Held& held) { return Impl::sameEvent(held, comp.get()); };
  call->restored = [](const Impl::Held& held) { return held.empty(); };
  call->revert = [uid](Impl& d, ECalClient* client, std::function<void()> next) {
    d.sendRemove(client, uid, {}, std::move(next));
  };
  // Tracked before sending, so a reply can't arrive for an untracked sequence.
  d->track(*call, sourceUid, uid);
  call->via = src->client;
  e_cal_client_create_object(src->client, comp.get(), E_CAL_OPERATION_FLAG_NONE, nullptr, &Impl::onCallDone,
                             Impl::carry(call));
  Pending<WriteResult> answer;
  d->whenDone(call, [d, comp, uid, sourceUid, answer](Impl::Call& c) mutable {
    if (!c.done || !c.ok) return answer.resolve(Impl::failure(c));
    // EDS may assign its own UID. The returned id and the cached copy use it instead of the
    // generated one.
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

// A target without an occurrence key moves the whole event (master with MOD_ALL). One with a key
// moves only that occurrence, sent as a replacement message.
Pending<WriteResult> EdsStore::moveEvent(const std::string& eventID, DateInterval to) {
  std::shared_ptr<Impl> d = d_;
  double start = to.start.seconds, end = to.end().seconds;
  Impl::Target t = d->find(eventID);
  if (!t.src || !t.src->client) return WriteResult::failed(kGone);
  Impl::Source& src = *t.src;
  if (src.readOnly) return WriteResult::failed(kReadOnly);
  const std::string sourceUid = src.uid;
  // May be null when the cache has only detached occurrences for this UID.
  ICalComponent* master = t.entry->master;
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
    // before is what the revert writes back. was is the full message the restored check expects.
    Ref<ICalComponent> before(i_cal_component_clone(master));
    Ref<ICalComponent> was(Impl::messageOf(*t.entry));
    // What EDS holds once this landed: the moved event beside the occurrences it detached.
    Ref<ICalComponent> after(Impl::messageOf(*t.entry));
    // The first VEVENT is the master, because messageOf puts it first.
    if (ICalComponent* old = i_cal_component_get_first_component(after.get(), I_CAL_VEVENT_COMPONENT)) {
      i_cal_component_remove_component(after.get(), old);
      g_object_unref(old);
    }
    i_cal_component_take_component(after.get(), i_cal_component_clone(comp.get()));
    call->landed = [after](const Impl::Held& held) { return Impl::sameEvent(held, after.get()); };
    call->restored = [was](const Impl::Held& held) { return Impl::sameEvent(held, was.get()); };
    call->revert = [before](Impl& d, ECalClient* client, std::function<void()> next) {
      d.sendModify(client, before.get(), std::move(next));
    };
    d->track(*call, sourceUid, t.uid);
    call->via = src.client;
    e_cal_client_modify_object(src.client, comp.get(), E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr,
                               &Impl::onCallDone, Impl::carry(call));
    d->whenDone(call, keep(comp));
    return answer;
  }

  // One occurrence: the master goes back with this occurrence detached, in one message, which
  // EDS indexes at once (a change of just the occurrence keeps its old time in EDS's index).
  Ref<ICalComponent> occurrence;
  // A detached occurrence is moved as it is. Otherwise one is cut from the master: recurrence
  // rules and dates are removed and a RECURRENCE-ID is set at the occurrence's start in the
  // master's zone.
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
  // The master, every other detached occurrence and the moved one. The old copy of this occurrence
  // is left out, so the new one takes its place.
  ICalComponent* message = i_cal_component_new_vcalendar();
  i_cal_component_set_method(message, I_CAL_METHOD_PUBLISH);
  if (master) i_cal_component_take_component(message, i_cal_component_clone(master));
  for (auto& [key, det] : t.entry->detached)
    if (key != *t.rid) i_cal_component_take_component(message, i_cal_component_clone(det.comp));
  i_cal_component_take_component(message, i_cal_component_clone(occurrence.get()));
  // A second reference keeps the sent message alive for the landed check after message itself is
  // released below.
  Ref<ICalComponent> sent(I_CAL_COMPONENT(g_object_ref(message)));
  auto call = Impl::newCall([](GObject* c, GAsyncResult* res, Impl::Call&, GError** error) {
    return e_cal_client_receive_objects_finish(E_CAL_CLIENT(c), res, error);
  });
  // Undone by sending back what was there, and taking out an occurrence it newly detached.
  Ref<ICalComponent> before(Impl::messageOf(*t.entry));
  std::string uid = t.uid;
  // Set only when this move detaches a new occurrence. Sending back `before` leaves that
  // occurrence in place, so the revert then removes it by this text.
  std::string newRid = wasDetached || !master ? std::string() : d->ridText(src, master, *t.rid);
  call->landed = [sent](const Impl::Held& held) { return Impl::sameEvent(held, sent.get()); };
  call->restored = [before](const Impl::Held& held) { return Impl::sameEvent(held, before.get()); };
  call->revert = [before, uid, newRid](Impl& d, ECalClient* client, std::function<void()> next) {
    // The inner step runs after sendBack answers, so it keeps its own client reference.
    d.sendBack(client, before.get(),
               [&d, client = Ref<ECalClient>(E_CAL_CLIENT(g_object_ref(client))), uid, newRid, next] {
                 if (newRid.empty()) return next();
                 d.sendRemove(client.get(), uid, newRid, next);
               });
  };
  d->track(*call, sourceUid, uid);
  call->via = src.client;
  e_cal_client_receive_objects(src.client, message, E_CAL_OPERATION_FLAG_NONE, nullptr, &Impl::onCallDone,
                               Impl::carry(call));
  g_object_unref(message);
  d->whenDone(call, keep(occurrence));
  return answer;
}

// A key names one occurrence: by its stored RECURRENCE-ID text when detached, else by text worked
// out from the master. Without a key the whole UID is removed.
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
  // A whole removal landed when nothing is left for the UID; one occurrence landed when it is no
  // longer held.
  call->landed = [rid](const Impl::Held& held) {
    return rid.empty() ? held.empty() : !Impl::holdsOccurrence(held, rid);
  };
  call->restored = [before](const Impl::Held& held) { return Impl::sameEvent(held, before.get()); };
  call->revert = [before](Impl& d, ECalClient* client, std::function<void()> next) {
    d.sendBack(client, before.get(), std::move(next));
  };
  d->track(*call, sourceUid, t.uid);
  call->via = src.client;
  e_cal_client_remove_object(src.client, t.uid.c_str(), rid.empty() ? nullptr : rid.c_str(),
                             rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                             nullptr, &Impl::onCallDone, Impl::carry(call));
  Pending<WriteResult> answer;
  std::string uid = t.uid;
  // A whole removal is dropped from the cache directly. For one occurrence, readBack refreshes the
  // cache from EDS in a single attempt, and the caller is told of success whatever that read
  // finds.
  d->whenDone(call, [d, client, sourceUid, uid, rid, answer](Impl::Call& removed) {
    if (!removed.done || !removed.ok) return answer.resolve(Impl::failure(removed));
    Impl::Source* still = d->connectedSource(sourceUid);
    if (!still) return answer.resolve(WriteResult::done());
    if (rid.empty()) {
      d->forget(*still, uid, {});
      d->touch();
      return answer.resolve(WriteResult::done());
    }
    // What EDS now holds for this UID (the master gained an EXDATE), read back once.
    d->readBack(sourceUid, uid, std::chrono::steady_clock::now(),
                [answer](const std::optional<Impl::Held>&) { answer.resolve(WriteResult::done()); });
  });
  return answer;
}

}  // namespace orvane::platform
