#include "Orvane/calendar/CalendarStore.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "Platform/calendar/EdsLoader.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/SystemLog.h"

namespace orvane {

using platform::CalendarSource;
using platform::EventStore;
using platform::WriteResult;

namespace {

const char* const goneMessage = "That block is gone from Calendar.";

// A source's failed write reaches the day model as a store error with the same sentence.
WriteResult checked(WriteResult result) {
  if (!result) throw StoreError(result.message());
  return result;
}

}  // namespace

CalendarStore::CalendarStore(platform::UserDefaults& defaults, Clock now)
    : CalendarStore(defaults, std::make_unique<EventStore>(), std::move(now)) {
  // The desktop's calendars join the folders once EDS answers. It comes first, so a new blocks
  // calendar is made there (where the desktop's other calendar programs show it) when it can be.
  // Its client libraries are large: they are loaded only when its service is on the session bus.
  auto* folders = static_cast<EventStore*>(sources_.front().get());
  std::string modulePath;
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // From a fixed place beside the program, never one named by the environment or the working
  // folder.
  if (!error) modulePath = (program.parent_path() / VANTOR_EDS_MODULE).lexically_normal().string();
  auto joined = [this, folders](std::unique_ptr<platform::DesktopCalendarSource> eds) {
    platform::DesktopCalendar* desktop = &eds->store();
    auto owners = [folders, desktop] { desktop->setFallbackOwners(folders->ownerAddresses()); };
    owners();
    connect(folders, &CalendarSource::changed, eds.get(), owners);
    desktop->start();
    addSource(std::move(eds), true);
  };
  auto missing = [](const std::string& whyNot) {
    platform::logInfo("Desktop calendars not reached: " + whyNot);
  };
  desktop_ = new platform::EdsLoader(modulePath, joined, missing, this);
}

CalendarStore::CalendarStore(platform::UserDefaults& defaults, std::unique_ptr<CalendarSource> source,
                             Clock now, std::optional<Calendar> calendar)
    : defaults_(defaults), now_(std::move(now)), calendar_(std::move(calendar)) {
  addSource(std::move(source));
}

CalendarStore::~CalendarStore() = default;

void CalendarStore::addSource(std::unique_ptr<CalendarSource> source, bool first) {
  connect(source.get(), &CalendarSource::changed, this, &CalendarStore::changed);
  source->setClock(now_);
  sources_.insert(first ? sources_.begin() : sources_.end(), std::move(source));
}

Access CalendarStore::map(CalendarSource::AuthorizationStatus status) {
  switch (status) {
    case CalendarSource::AuthorizationStatus::notDetermined:
      return Access::asking;
    case CalendarSource::AuthorizationStatus::fullAccess:
      return Access::granted;
    case CalendarSource::AuthorizationStatus::denied:
      break;
  }
  return Access::denied;
}

Access CalendarStore::access() const {
  bool asking = false;
  for (const auto& source : sources_) {
    Access a = map(source->authorizationStatus());
    if (a == Access::granted) return a;
    asking = asking || a == Access::asking;
  }
  return asking ? Access::asking : Access::denied;
}

void CalendarStore::requestAccess(std::function<void(Access)> done) {
  Access current = access();
  if (current != Access::asking) {
    if (done) done(current);
    return;
  }
  // Every undecided source is asked; the answer comes once all of them have replied.
  std::vector<CalendarSource*> asked;
  for (const auto& source : sources_)
    if (map(source->authorizationStatus()) == Access::asking) asked.push_back(source.get());
  auto waiting = std::make_shared<std::size_t>(asked.size());
  auto finish = std::make_shared<std::function<void(Access)>>(std::move(done));
  std::weak_ptr<int> alive = alive_;
  for (CalendarSource* source : asked)
    source->requestFullAccess([this, alive, source, waiting, finish] {
      if (alive.expired()) return;
      source->reset();
      if (--*waiting == 0 && *finish) (*finish)(access());
    });
}

bool CalendarStore::reportsChanges() const {
  return std::all_of(sources_.begin(), sources_.end(), [](const auto& source) {
    return source->authorizationStatus() != CalendarSource::AuthorizationStatus::fullAccess ||
           source->watched();
  });
}

void CalendarStore::setTimeZone(const std::string& zoneID) {
  for (const auto& source : sources_) source->setTimeZone(zoneID);
}

bool CalendarStore::loading() const {
  if (desktop_ && desktop_->expected()) return true;
  return std::any_of(sources_.begin(), sources_.end(), [](const auto& source) {
    // Asked first: whether a source is still reading costs nothing, its permission may not.
    // A source still connecting has not decided yet, and counts.
    return source->loading() && source->authorizationStatus() != CalendarSource::AuthorizationStatus::denied;
  });
}

CalendarSource::Presence CalendarStore::presenceOf(const std::string& storedID) {
  // The source whose prefix the id carries; the folders' ids carry none.
  CalendarSource* owner = nullptr;
  for (const auto& source : sources_) {
    std::string prefix = source->idPrefix();
    if (storedID.rfind(prefix, 0) == 0 && (!owner || prefix.size() > owner->idPrefix().size()))
      owner = source.get();
  }
  // The desktop's calendars before their module joined, or while their service is away.
  if (storedID.rfind(platform::edsIdPrefix, 0) == 0 && (!owner || owner->idPrefix().empty()))
    return CalendarSource::Presence::joining;
  if (!owner) return CalendarSource::Presence::gone;
  return owner->presence(storedID.substr(owner->idPrefix().size()));
}

std::optional<CalendarStore::Found> CalendarStore::blocksCalendar(bool* joining) {
  if (joining) *joining = false;
  std::vector<Found> calendars;
  for (const auto& source : sources_)
    for (CalendarSource::Calendar& c : source->calendars()) calendars.push_back({source.get(), std::move(c)});
  if (std::optional<std::string> stored = defaults_.string(blocksCalendarKey)) {
    for (const Found& f : calendars)
      if (f.source->idPrefix() + f.calendar.id == *stored) return f;
    // Blocks stay in one calendar: while it may come back, no other takes its place.
    if (presenceOf(*stored) != CalendarSource::Presence::gone) {
      if (joining) *joining = true;
      return std::nullopt;
    }
  }
  for (const Found& f : calendars)
    if (f.calendar.title == blocksCalendarTitle && f.calendar.writable) return f;
  return std::nullopt;
}

std::optional<CalendarStore::Found> CalendarStore::joinedBlocksCalendar() {
  bool joining = false;
  std::optional<Found> found = blocksCalendar(&joining);
  if (found || !joining) return found;
  // The sources join and read through the event loop; user input and sockets wait, so nothing
  // re-enters this write meanwhile.
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(50);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(joinHoldMs);
  while (!found && joining && std::chrono::steady_clock::now() < until) {
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    found = blocksCalendar(&joining);
  }
  if (!found && joining) throw StoreError(unreachableMessage);
  return found;
}

BlockStore::Place CalendarStore::blocksPlace() {
  // The stored id names its source by its prefix (the folders' have none); only without one
  // are the calendars looked through.
  auto place = [](const CalendarSource* source) {
    return source->idPrefix().empty() ? Place::calendarFolder : Place::desktopCalendars;
  };
  if (std::optional<std::string> stored = defaults_.string(blocksCalendarKey)) {
    // The desktop's ids are known by their prefix also before their module joined.
    if (stored->rfind(platform::edsIdPrefix, 0) == 0) return Place::desktopCalendars;
    for (const auto& source : sources_)
      if (!source->idPrefix().empty() && stored->rfind(source->idPrefix(), 0) == 0)
        return Place::desktopCalendars;
    return Place::calendarFolder;
  }
  if (std::optional<Found> found = blocksCalendar()) return place(found->source);
  return Place::unknown;
}

CalendarStore::Found CalendarStore::ensureBlocksCalendar() {
  if (auto found = joinedBlocksCalendar()) return *found;
  // Each source in turn; the last refusal is the one the user reads.
  std::string why;
  for (const auto& source : sources_) {
    WriteResult made = source->saveCalendar(blocksCalendarTitle);
    if (!made) {
      why = made.message();
      continue;
    }
    defaults_.set(blocksCalendarKey, PropertyValue(source->idPrefix() + made.id()));
    return {source.get(), {made.id(), blocksCalendarTitle, true}};
  }
  throw StoreError("Couldn't make the \"Time blocks\" calendar. " + why);
}

std::vector<DayEvent> CalendarStore::events(DateInterval in) {
  // Granted when any source grants: each source's permission is read once.
  std::vector<CalendarSource*> readable;
  for (const auto& source : sources_)
    if (source->authorizationStatus() == CalendarSource::AuthorizationStatus::fullAccess)
      readable.push_back(source.get());
  if (readable.empty()) return {};
  std::optional<Found> blocks = blocksCalendar();
  std::vector<DayEvent> out;
  for (CalendarSource* source : readable) {
    std::string prefix = source->idPrefix();
    bool hasBlocks = blocks && blocks->source == source;
    for (CalendarSource::Event& e : source->events(in)) {
      if (e.allDay || e.cancelled || e.declined || e.id.empty()) continue;
      bool isBlock = hasBlocks && e.calendarID == blocks->calendar.id;
      out.emplace_back(prefix.empty() ? std::move(e.id) : prefix + e.id, std::move(e.title), e.start, e.end,
                       isBlock ? DayEvent::Kind::block : DayEvent::Kind::meeting);
    }
  }
  return out;
}

std::string CalendarStore::addBlock(const std::string& title, DateInterval interval) {
  Found calendar = ensureBlocksCalendar();
  WriteResult saved = checked(calendar.source->addEvent(calendar.calendar.id, title, interval));
  if (saved.id().empty()) throw StoreError("Calendar gave no id.");
  return calendar.source->idPrefix() + saved.id();
}

std::pair<CalendarSource*, std::string> CalendarStore::blockEvent(const std::string& id) {
  Calendar calendar = calendar_ ? *calendar_ : Calendar::current();
  Date start = calendar.startOfDay(now_());
  DateInterval today(start, calendar.dateByAdding(Calendar::Component::day, 1, start));
  std::optional<Found> blocks = joinedBlocksCalendar();
  if (!blocks) throw StoreError(goneMessage);
  std::string prefix = blocks->source->idPrefix();
  for (const CalendarSource::Event& e : blocks->source->events(today, blocks->calendar.id))
    if (!e.id.empty() && prefix + e.id == id) return {blocks->source, e.id};
  throw StoreError(goneMessage);
}

void CalendarStore::moveBlock(const std::string& id, DateInterval to) {
  auto [source, own] = blockEvent(id);
  checked(source->moveEvent(own, to));
}

void CalendarStore::deleteBlock(const std::string& id) {
  auto [source, own] = blockEvent(id);
  checked(source->removeEvent(own));
}

std::optional<std::string> CalendarAccess::openSettings() {
  std::string path = EventStore::defaultRoot().string();
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  // Without a launcher (xdg-open) nothing opens, and Qt says so only on standard error.
  if (url.isValid() && QDesktopServices::openUrl(url)) return std::nullopt;
  std::string message = "Couldn't open the calendar folder: " + path;
  platform::logError("Vantor: " + message);
  return message;
}

}  // namespace orvane
