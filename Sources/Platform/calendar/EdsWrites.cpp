// The desktop-calendar store: writes into EDS under a deadline, and their undo when EDS did them late.
#include "Platform/calendar/EdsStoreImpl.h"
#include "Platform/system/UUID.h"

namespace orvane::platform {

using namespace eds;

std::string EdsStore::Impl::eventID(const std::string& source, const std::string& uid,
                                    std::optional<long long> rid) {
  std::string id = escape(source) + "~" + escape(uid);
  if (rid) id += "~" + std::to_string(*rid);
  return id;
}

EdsStore::Impl::Target EdsStore::Impl::find(const std::string& id) {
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

EdsStore::Impl::CallPtr EdsStore::Impl::newCall(
    std::function<bool(GObject*, GAsyncResult*, Call&, GError**)> finish) {
  auto c = std::make_shared<Call>();
  c->finish = std::move(finish);
  return c;
}

void EdsStore::Impl::track(Call& c, const std::string& source, const std::string& uid) {
  c.event = source + '\n' + uid;
  Track& t = tracks[c.event];
  c.seq = ++t.sent;
  ++t.waiting;
  c.owner = weak_from_this();
}

void EdsStore::Impl::undo(Call& c) {
  logError("Desktop calendars: a change the calendar service made after it was reported as failed is undone");
  c.undo(c);
}

void EdsStore::Impl::replied(const CallPtr& call) {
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

void EdsStore::Impl::onCallDone(GObject* source, GAsyncResult* res, gpointer data) {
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
void EdsStore::Impl::whenDone(const CallPtr& c, std::function<void(Call&)> then) {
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

WriteResult EdsStore::Impl::failure(const Call& c) {
  if (!c.done) return WriteResult::failed("The calendar didn't answer in time.");
  return failure(c.err);
}

// The master and detached occurrences as they are now, as one message that replaces them.
ICalComponent* EdsStore::Impl::messageOf(Entry& entry) {
  ICalComponent* message = i_cal_component_new_vcalendar();
  i_cal_component_set_method(message, I_CAL_METHOD_PUBLISH);
  if (entry.master) i_cal_component_take_component(message, i_cal_component_clone(entry.master));
  for (auto& [key, d] : entry.detached)
    i_cal_component_take_component(message, i_cal_component_clone(d.comp));
  return message;
}

// EDS's name for an occurrence: its start as wall time in the master's zone.
std::string EdsStore::Impl::ridText(Source& src, ICalComponent* master, long long rid) {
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

EdsStore::Impl::Source* EdsStore::Impl::connectedSource(const std::string& uid) {
  auto it = sources.find(uid);
  return it != sources.end() && it->second->client ? it->second.get() : nullptr;
}

WriteResult EdsStore::Impl::failure(const GErrorHolder& err) {
  if (err.cancelled()) return WriteResult::failed("The calendar didn't answer in time.");
  return WriteResult::failed(errorText(err.e));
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
