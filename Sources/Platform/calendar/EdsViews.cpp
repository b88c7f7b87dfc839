// The desktop-calendar store: what the views report, taken in slices, the time index, time zones
// and making events.
#include "Platform/calendar/EdsStoreImpl.h"

namespace orvane::platform {

using namespace eds;

void EdsStore::ViewReader::report(Reported r) {
  reported.push_back(std::move(r));
  if (!takeReported.isActive()) takeReported.start();
}

void EdsStore::ViewReader::takeSlice() {
  auto began = std::chrono::steady_clock::now();
  bool changed = false;
  for (int n = 0; !reported.empty(); ++n) {
    if (n % 16 == 0 && std::chrono::steady_clock::now() - began > std::chrono::milliseconds(kSliceMs)) break;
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
void EdsStore::ViewReader::showTaken() {
  if (showReported.isActive()) return;
  qint64 since = reportedShown.isValid() ? reportedShown.elapsed() : kShowReportedMs;
  if (since >= kShowReportedMs) return showTakenNow();
  showReported.start(int(kShowReportedMs - since));
}

void EdsStore::ViewReader::showTakenNow() {
  reportedShown.start();
  touch();
}

void EdsStore::ViewReader::onObjects(ECalClientView* view, const GSList* objects, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  Source* src = self->sourceOf(view);
  if (!src) return;
  // Kept as the view made them: they are not changed afterwards, so no copy is needed.
  for (const GSList* l = objects; l; l = l->next)
    self->report({src->uid, view, Ref<ICalComponent>(I_CAL_COMPONENT(g_object_ref(l->data))), {}, {}, false});
}

void EdsStore::ViewReader::onComplete(ECalClientView* view, const GError*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (Source* src = self->sourceOf(view)) self->report({src->uid, view, {}, {}, {}, true});
}

void EdsStore::ViewReader::onRemoved(ECalClientView* view, const GSList* ids, gpointer data) {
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

void EdsStore::ViewReader::forget(Source& src, const std::string& uid, const std::string& rid) {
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
void EdsStore::ViewReader::store(Source& src, ICalComponent* comp) {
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
void EdsStore::ViewReader::forgetMade() {
  for (auto& [uid, src] : sources) {
    for (auto& [start, slot] : src->byStart) slot.made.reset();
    for (Slot& slot : src->longEvents) slot.made.reset();
    for (auto& [entry, bounds] : src->series)
      for (Expanded& x : entry->expanded) x.made.reset();
  }
}

void EdsStore::ViewReader::unindex(Source& src, Entry& entry) {
  for (Expanded& x : entry.expanded) x.made.reset();
  for (auto it : entry.indexed) src.byStart.erase(it);
  entry.indexed.clear();
  if (entry.inLong) std::erase_if(src.longEvents, [&](const Slot& s) { return s.entry == &entry; });
  entry.inLong = false;
  if (entry.inSeries) src.series.erase(&entry);
  entry.inSeries = false;
}

// Works out the entry's times once; an entry whose zone is still being fetched waits for it.
void EdsStore::ViewReader::index(Source& src, const std::string& uid, Entry& entry) {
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
EdsStore::Impl::Source::Series EdsStore::ViewReader::seriesBounds(Source& src, const std::string& uid,
                                                            ICalComponent* master) {
  auto [start, end] = span(src, master);
  // An RDATE may add an occurrence anywhere, before DTSTART too.
  double lo = hasProperty(master, I_CAL_RDATE_PROPERTY) ? -HUGE_VAL : start - kSeriesSlack;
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
void EdsStore::ViewReader::reindex(Source& src, const std::string& uid, Entry& entry) {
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
void EdsStore::ViewReader::setTimeZone(const std::string& id) {
  if (id == zoneID) return;
  zoneID = id;
  local = glibZone(EventTimes::userZone(id));
  for (auto& [sourceUid, src] : sources) {
    if (src->client) e_cal_client_set_default_timezone(src->client, local);
    for (auto& [uid, entry] : src->objects) report({sourceUid, src->view, {}, uid, {}, false, true});
  }
}

// Entries that waited for a zone of this calendar.
void EdsStore::ViewReader::indexWaiting(Source& src) {
  std::set<std::string> waiting = std::move(src.waitingForZone);
  src.waitingForZone.clear();
  for (const std::string& uid : waiting)
    if (auto it = src.objects.find(uid); it != src.objects.end()) index(src, it->first, it->second);
}

// libical's own zones by IANA name (also with its prefix), as EDS's client answers them; else
// the one EDS keeps for the calendar (the VTIMEZONE its file brought), fetched in the background
// the first time it is asked for; else a Windows or prefixed name the system knows.
ICalTimezone* EdsStore::ViewReader::zone(Source& src, const std::string& tzid) {
  if (tzid.empty()) return nullptr;
  if (icaltimezone* z = EventTimes::ianaZone(tzid.c_str())) return glibZone(z);
  if (auto it = src.zones.find(tzid); it != src.zones.end()) return it->second;
  auto other = [&]() -> ICalTimezone* {
    icaltimezone* z = EventTimes::systemZone(tzid.c_str());
    return z ? glibZone(z) : nullptr;
  };
  if (auto it = src.askedZones.find(tzid); it != src.askedZones.end()) {
    unresolved = unresolved || it->second;
    return it->second ? nullptr : other();
  }
  if (!src.client) return other();
  src.askedZones[tzid] = true;
  unresolved = true;
  GCancellable* c = g_cancellable_new();
  Watchdog::shared().arm(c, deadlineMs);
  e_cal_client_get_timezone(src.client, tzid.c_str(), c, &Impl::onZone,
                            new ZoneCtx{shared_from_this(), src.uid, tzid, c});
  return nullptr;
}

void EdsStore::ViewReader::onZone(GObject* client, GAsyncResult* res, gpointer data) {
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
  } else if (!ok && !EventTimes::systemZone(ctx->tzid.c_str())) {
    self->logOnce("Desktop calendar time zone not found: " + it->second->title + ": " + self->why(err));
  }
  // Events waiting for it are read now (in the user's zone when EDS has none).
  self->indexWaiting(*it->second);
  self->touch();
}

// Seconds since the epoch: a zoned time in its zone, UTC as UTC, a floating time or date in
// the user's zone.
ICalTimezone* EdsStore::ViewReader::wallZone(Source& src, ICalTime* t, const std::string& tzid) {
  ICalTimezone* z = i_cal_time_get_timezone(t);
  if (!z && i_cal_time_is_utc(t)) z = i_cal_timezone_get_utc_timezone();
  if (!z) z = zone(src, tzid);
  if (!z) z = local;
  return z;
}

double EdsStore::ViewReader::toTime(Source& src, ICalTime* t, const std::string& tzid) {
  return EventTimes::seconds(native(t), native(wallZone(src, t, tzid)));
}

// The end of a component that lasts its DURATION from `start`.
double EdsStore::ViewReader::endAfter(Source& src, ICalComponent* comp, ICalTime* start, double startSeconds,
                                const std::string& tzid) {
  ICalDuration* d = i_cal_component_get_duration(comp);
  double end =
      EventTimes::end(native(start), startSeconds,
                      *static_cast<const icaldurationtype*>(i_cal_object_get_native(I_CAL_OBJECT(d))),
                      native(wallZone(src, start, tzid)));
  g_object_unref(d);
  return end;
}

EdsStore::Impl::Event EdsStore::ViewReader::makeEvent(Source& src, ICalComponent* comp, double start, double end,
                                                const std::string& uid, std::optional<long long> rid) {
  Event e;
  e.id = eventID(src.uid, uid, rid);
  e.calendarID = escape(src.uid);
  e.title = Text::withoutControls(str(i_cal_component_get_summary(comp)));  // shown on one line
  e.start = Date(start);
  e.end = Date(end);
  ICalTime* dtstart = i_cal_component_get_dtstart(comp);
  e.allDay = dtstart && i_cal_time_is_date(dtstart);
  if (dtstart) g_object_unref(dtstart);
  e.cancelled = i_cal_component_get_status(comp) == I_CAL_STATUS_CANCELLED;
  // The attendees' addresses stay here while the answers view them.
  std::vector<std::string> who(std::size_t(i_cal_component_count_properties(comp, I_CAL_ATTENDEE_PROPERTY)));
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
std::pair<double, double> EdsStore::ViewReader::span(Source& src, ICalComponent* comp) {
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

}  // namespace orvane::platform
