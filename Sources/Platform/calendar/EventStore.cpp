// The calendar-folder store: its public face, over the Impl its job files share.
#include "Platform/calendar/EventStoreImpl.h"

namespace orvane::platform {

// Stops the worker scan (cancelling it and waiting) and the expansion before the Impl's members
// go, since the scan task posted to the pool reaches them through `this`.
EventStore::Impl::~Impl() {
  stopScan();
  stopExpansion();
}

EventStore::EventStore(Clock clock, fs::path root, fs::path accessRecord, std::string timeZoneID)
    : CalendarSource(std::move(clock)), d_(std::make_unique<Impl>()) {
  d_->q = this;
  d_->root = std::move(root);
  d_->accessRecord = std::move(accessRecord);
  // libical is told not to abort the program on an error, so a malformed file fails on its own.
  icalerror_set_errors_are_fatal(0);
  if (timeZoneID.empty()) timeZoneID = orvane::Calendar::current().timeZoneID();
  d_->zoneID = timeZoneID;
  d_->local = EventTimes::userZone(timeZoneID);

  // announce() starts this one-shot timer only when it is idle, so a burst of changes within
  // kCoalesceMs ends in one coalesced() call, which emits changed() only once no folder has a
  // worker read pending.
  d_->coalesce.setSingleShot(true);
  d_->coalesce.setInterval(kCoalesceMs);
  connect(&d_->coalesce, &QTimer::timeout, this, [this] { d_->coalesced(); });
  d_->trimTimer.setSingleShot(true);
  d_->trimTimer.setInterval(kTrimAfterMs);
  // malloc_trim runs on the worker pool, keeping its cost off the main thread.
  connect(&d_->trimTimer, &QTimer::timeout, this, [this] { d_->pool.post([] { ::malloc_trim(0); }); });
  // The watcher calls onReadable when changes are queued; it drains them, announces, and rescans
  // the root when it is dirty.
  d_->watcher = std::make_unique<FolderWatcher>(this, [this] { d_->onReadable(); });
  d_->watchRoot();
  // With access granted, the workers start reading at once.
  if (authorizationStatus() == AuthorizationStatus::fullAccess) d_->refresh();
}

EventStore::~EventStore() {
  // The scan is cancelled and joined before the watcher goes; the rest of the Impl is stopped by
  // its own destructor.
  d_->stopScan();
  d_->watcher.reset();
}

fs::path EventStore::defaultRoot() {
  return dataHome() / "vantor" / "calendars";
}
fs::path EventStore::defaultAccessRecord() {
  return dataHome() / "vantor" / "calendar-access";
}
const fs::path& EventStore::root() const {
  return d_->root;
}

CalendarSource::AuthorizationStatus EventStore::authorizationStatus() const {
  // Looked up on every call: a few system calls, and never stale.
  return d_->readStatus();
}

void EventStore::requestFullAccess(std::function<void()> completion) {
  // Only an undecided status is acted on; a denied or granted one just completes.
  if (authorizationStatus() == AuthorizationStatus::notDetermined) {
    std::error_code ec = makePrivateFolders(d_->root);
    if (!ec && ::access(d_->root.c_str(), R_OK | W_OK | X_OK) == 0) {
      // grantedThisRun alone makes readStatus report fullAccess for this run, even when writing
      // the record below fails.
      d_->grantedThisRun = true;
      if (std::error_code made = makePrivateFolders(d_->accessRecord.parent_path()))
        logError("Calendar access not recorded: " + made.message());
      else if (Expected<void> recorded = writeFileAtomically(d_->accessRecord, "granted\n", kPrivateFile);
               !recorded)
        logError("Calendar access not recorded: " + recorded.failure().cause);
      // The next refresh lists the newly made root.
      d_->rootDirty = true;
    } else {
      d_->refusedThisRun = true;
    }
  }
  // The completion always runs later from the event loop, never inside this call.
  QTimer::singleShot(0, this, [done = std::move(completion)] {
    if (done) done();
  });
}

void EventStore::reset() {
  // Only marks everything for a full scan and a metadata reload; the work happens at the next
  // refresh().
  d_->rootDirty = true;
  for (auto& [id, cal] : d_->calendars) cal->fullRescan = cal->metadataDirty = true;
  d_->last.forget();
}

void EventStore::setTimeZone(const std::string& zoneID) {
  if (zoneID.empty() || zoneID == d_->zoneID) return;
  d_->zoneID = zoneID;
  d_->local = EventTimes::userZone(zoneID);
  // Dates and floating times were turned into moments as the files were read.
  for (auto& [id, cal] : d_->calendars) cal->reread = cal->fullRescan = true;
  d_->last.forget();
  // Whatever was read under the old zone is marked changed and announced at once, before the
  // rescan that rereads it.
  d_->changedFiles();
  d_->announce();
}

bool EventStore::watched() const {
  return d_->watcher->rootWatched() && !d_->degraded();
}

bool EventStore::loading() const {
  return d_->expansion != nullptr || d_->readingAway > 0 || d_->windowDue || d_->dayDue ||
         (d_->scanRunning() && d_->loading());
}

std::vector<CalendarSource::Calendar> EventStore::calendars() {
  // Every query refreshes first, so it answers with what the watcher reported up to now.
  d_->refresh();
  std::vector<Calendar> out;
  for (auto& [id, cal] : d_->calendars) out.push_back({id, cal->title, cal->writable});
  return out;
}

std::set<std::string> EventStore::ownerAddresses() {
  d_->refresh();
  std::set<std::string> out;
  for (auto& [id, cal] : d_->calendars) out.insert(cal->owners.begin(), cal->owners.end());
  return out;
}

std::vector<CalendarSource::Event> EventStore::events(DateInterval interval,
                                                      const std::optional<std::string>& calendarID) {
  // Copies the shared result for callers that want their own vector.
  return *sharedEvents(interval, calendarID);
}

std::shared_ptr<const std::vector<CalendarSource::Event>> EventStore::sharedEvents(
    DateInterval interval, const std::optional<std::string>& calendarID) {
  d_->refresh();
  return d_->query(interval.start.seconds, interval.end().seconds, calendarID);
}

std::vector<CalendarSource::Part> EventStore::sharedParts(DateInterval interval) {
  d_->refresh();
  std::vector<Part> parts;
  for (CalendarFolder* cal : d_->daysFor(interval.start.seconds, interval.end().seconds, std::nullopt))
    parts.push_back(DayMaker::eventsOf(cal->day));
  return parts;
}

}  // namespace orvane::platform
