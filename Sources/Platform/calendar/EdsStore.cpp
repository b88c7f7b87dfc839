// The desktop-calendar store: its public face, over the Impl its job files share.
#include "OrvaneCore/time/Calendar.h"
#include "Platform/calendar/EdsStoreImpl.h"

namespace orvane::platform {

using namespace eds;

// Stops the worker expanding series, the retry timer and every calendar's connection, then
// releases the bus. The Impl can outlive the EdsStore, since calls under way hold it, so this may
// run after the store is gone.
EdsStore::Impl::~Impl() {
  stopExpansion();
  retry.stop();
  disconnectAll();
  if (bus) g_object_unref(bus);
}

// Bumping `generation` makes the answer cached in `last` stale. The zero-interval single-shot
// `coalesce` timer then emits one changed() on the next event-loop turn, however many touches came
// before it.
void EdsStore::Core::touch() {
  ++generation;
  if (!coalesce.isActive()) coalesce.start();
}

EdsStore::EdsStore(Clock clock, std::string timeZoneID, int deadlineMs)
    : DesktopCalendar(std::move(clock)), d_(std::make_shared<Impl>()) {
  d_->q = this;
  d_->deadlineMs = deadlineMs;
  // An empty zone means the system's current zone, both here and in setTimeZone.
  if (timeZoneID.empty()) timeZoneID = orvane::Calendar::current().timeZoneID();
  d_->zoneID = timeZoneID;
  d_->local = glibZone(EventTimes::userZone(timeZoneID));
  d_->retry.setSingleShot(true);
  d_->retry.setInterval(kRetryMs);
  // Each firing puts the interval back to kRetryMs, so any other interval set on `retry` applies
  // to a single retry only.
  QObject::connect(&d_->retry, &QTimer::timeout, this, [this] {
    d_->retry.setInterval(kRetryMs);
    // Once connected, only calendars with no client and no connect under way are asked for again;
    // otherwise the whole connection starts over.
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
  // With a zero interval, each slice of reported objects runs in its own event-loop turn, so other
  // events are handled between slices.
  d_->takeReported.setSingleShot(true);
  d_->takeReported.setInterval(0);
  QObject::connect(&d_->takeReported, &QTimer::timeout, this, [this] { d_->takeSlice(); });
  d_->showReported.setSingleShot(true);
  QObject::connect(&d_->showReported, &QTimer::timeout, this, [this] { d_->showTakenNow(); });
  d_->coalesce.setSingleShot(true);
  d_->coalesce.setInterval(0);
  QObject::connect(&d_->coalesce, &QTimer::timeout, this, &EdsStore::changed);
}

EdsStore::~EdsStore() {
  // What EDS answers later (the Impl lives on in calls under way) finds the store gone.
  d_->q = nullptr;
}

void EdsStore::serviceVanished() {
  d_->serviceVanished();
}

void EdsStore::start() {
  // The first-load limit is armed only while the first load is unfinished and the timer is idle,
  // so calling start again does not extend it.
  if (!d_->firstLoadDone && !d_->firstLoadLimit.isActive()) d_->firstLoadLimit.start();
  d_->start();
}

// Also true while a worker expands series, or while a read left series beyond the batch
// unexpanded.
bool EdsStore::loading() const {
  return !d_->firstLoadDone || d_->expansion != nullptr || d_->moreToExpand;
}

bool EdsStore::connected() const {
  return d_->state == Impl::State::connected;
}

CalendarSource::AuthorizationStatus EdsStore::authorizationStatus() const {
  // Once EDS has answered, a later outage is not a change of permission.
  if (d_->everConnected) return AuthorizationStatus::fullAccess;
  // Never connected: an attempt that has settled reads as denied, and before that the status is
  // not determined.
  return d_->settled ? AuthorizationStatus::denied : AuthorizationStatus::notDetermined;
}

// The completion is queued; if an attempt has already settled, settle() answers the queue at once
// instead of starting again.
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
  // Sorted by escaped id; unreachableCalendars() keeps the order of `sources`.
  std::sort(out.begin(), out.end(), [](const Calendar& a, const Calendar& b) { return a.id < b.id; });
  return out;
}

std::vector<CalendarSource::Calendar> EdsStore::unreachableCalendars() {
  std::vector<Calendar> out;
  for (auto& [uid, src] : d_->sources)
    if (!src->client) out.push_back({escape(uid), src->title, !src->readOnly, src->color});
  return out;
}

CalendarSource::Presence EdsStore::presence(const std::string& calendarID) {
  std::string uid = unescape(calendarID);
  if (d_->connectedSource(uid)) return Presence::here;
  // With no registry, or while not connected, a calendar that is not connected counts as joining
  // rather than gone.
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
  // An equal set changes nothing. Otherwise the events already made are dropped, since they depend
  // on the owners, and a change is announced.
  if (addresses == d_->fallbackOwners) return;
  d_->fallbackOwners = std::move(addresses);
  d_->forgetMade();
  d_->touch();
}

std::vector<CalendarSource::Event> EdsStore::events(DateInterval interval,
                                                    const std::optional<std::string>& calendarID) {
  return *sharedEvents(interval, calendarID);
}

std::shared_ptr<const std::vector<CalendarSource::Event>> EdsStore::sharedEvents(
    DateInterval interval, const std::optional<std::string>& calendarID) {
  double from = interval.start.seconds, to = interval.end().seconds;
  // A second call with the same bounds, calendar filter and generation returns the same shared
  // vector unread. For example, asking for 0…86400 twice between changes reads the calendars only
  // once.
  if (auto known = d_->last.find(from, to, calendarID, d_->generation)) return known;
  std::vector<Event> out;
  // Cleared before reading, so that only this read's leftover series keep loading() true.
  d_->moreToExpand = false;
  for (auto& [uid, src] : d_->sources) {
    if (!src->client || (calendarID && *calendarID != escape(uid))) continue;
    d_->read(*src, from, to, out);
  }
  d_->startExpansion(from, to);
  sortByStart(out);
  return d_->last.keep(from, to, calendarID, d_->generation, std::move(out));
}

}  // namespace orvane::platform
