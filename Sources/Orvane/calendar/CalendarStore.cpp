#include "Orvane/calendar/CalendarStore.h"

#include <QDesktopServices>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "Platform/calendar/EdsLoader.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/PendingContext.h"
#include "Platform/system/SystemLog.h"

namespace orvane {

using platform::CalendarSource;
using platform::EventStore;
using platform::WriteResult;

namespace {

const char* const goneMessage = "That block is gone from Calendar.";

}  // namespace

CalendarStore::CalendarStore(platform::UserDefaults& defaults, Clock now)
    : CalendarStore(defaults, std::make_unique<EventStore>(now), now) {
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
  auto joined = [this, folders](std::unique_ptr<platform::DesktopCalendar> eds) {
    platform::DesktopCalendar* desktop = eds.get();
    auto owners = [folders, desktop] { desktop->setFallbackOwners(folders->ownerAddresses()); };
    owners();
    connect(folders, &CalendarSource::changed, eds.get(), owners);
    desktop->start();
    addSource(std::move(eds), true);
  };
  auto missing = [](const std::string& whyNot) {
    platform::logInfo("Desktop calendars not reached: " + whyNot);
  };
  desktop_ = new platform::EdsLoader(modulePath, now_, joined, missing, this);
}

CalendarStore::CalendarStore(platform::UserDefaults& defaults, std::unique_ptr<CalendarSource> source,
                             Clock now, std::optional<Calendar> calendar)
    : defaults_(defaults), now_(std::move(now)), calendar_(std::move(calendar)) {
  addSource(std::move(source));
  // The sources join and read through the event loop; writes waiting for them look again.
  joinPoll_.setInterval(50);
  connect(&joinPoll_, &QTimer::timeout, this, &CalendarStore::checkJoining);
}

CalendarStore::~CalendarStore() = default;

void CalendarStore::addSource(std::unique_ptr<CalendarSource> source, bool first) {
  connect(source.get(), &CalendarSource::changed, this, &CalendarStore::changed);
  if (!zoneID_.empty()) source->setTimeZone(zoneID_);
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

Pending<Access> CalendarStore::requestAccess() {
  Access current = access();
  if (current != Access::asking) return current;
  // Every undecided source is asked; the answer comes once all of them have replied.
  std::vector<CalendarSource*> asked;
  for (const auto& source : sources_)
    if (map(source->authorizationStatus()) == Access::asking) asked.push_back(source.get());
  // The sources are this store's own: a completion never runs once it is gone.
  auto waiting = std::make_shared<std::size_t>(asked.size());
  Pending<Access> answer;
  for (CalendarSource* source : asked)
    source->requestFullAccess([this, source, waiting, answer] {
      source->reset();
      if (--*waiting == 0) answer.resolve(access());
    });
  return answer;
}

bool CalendarStore::reportsChanges() const {
  return std::all_of(sources_.begin(), sources_.end(), [](const auto& source) {
    return source->authorizationStatus() != CalendarSource::AuthorizationStatus::fullAccess ||
           source->watched();
  });
}

void CalendarStore::setTimeZone(const std::string& zoneID) {
  zoneID_ = zoneID;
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
  // One that cannot be reached right now (its service restarting) is not missing: none is made
  // in its place meanwhile.
  for (const auto& source : sources_)
    for (const CalendarSource::Calendar& c : source->unreachableCalendars())
      if (c.title == blocksCalendarTitle) {
        if (joining) *joining = true;
        return std::nullopt;
      }
  return std::nullopt;
}

Pending<CalendarStore::Reached> CalendarStore::joinedBlocksCalendar() {
  bool joining = false;
  std::optional<Found> found = blocksCalendar(&joining);
  if (found || !joining) return Reached{found, {}};
  Pending<Reached> answer;
  joinWaits_.push_back({answer, std::chrono::steady_clock::now() + std::chrono::milliseconds(joinHoldMs)});
  joinPoll_.start();
  return answer;
}

void CalendarStore::checkJoining() {
  bool joining = false;
  std::optional<Found> found = blocksCalendar(&joining);
  auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<Pending<Reached>, Reached>> ready;
  std::erase_if(joinWaits_, [&](const JoinWait& wait) {
    if (found || !joining)
      ready.push_back({wait.answer, Reached{found, {}}});
    else if (now >= wait.until)
      ready.push_back({wait.answer, Reached{std::nullopt, unreachableMessage}});
    else
      return false;
    return true;
  });
  if (joinWaits_.empty()) joinPoll_.stop();
  // Answered last: an answer may start the next write, which may wait here again.
  for (auto& [answer, reached] : ready) answer.resolve(reached);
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

Pending<CalendarStore::Reached> CalendarStore::ensureBlocksCalendar() {
  return joinedBlocksCalendar().then(this, [this](const Reached& joined) -> Pending<Reached> {
    if (joined.calendar || !joined.why.empty()) return joined;
    std::vector<CalendarSource*> sources;
    for (const auto& source : sources_) sources.push_back(source.get());
    return makeBlocksCalendar(std::move(sources), {});
  });
}

Pending<CalendarStore::Reached> CalendarStore::makeBlocksCalendar(std::vector<CalendarSource*> sources,
                                                                  std::string why) {
  // Each source in turn; the last refusal is the one the user reads.
  if (sources.empty()) return Reached{std::nullopt, "Couldn't make the \"Time blocks\" calendar. " + why};
  CalendarSource* source = sources.front();
  sources.erase(sources.begin());
  return source->saveCalendar(blocksCalendarTitle)
      .then(this, [this, source, sources](const WriteResult& made) -> Pending<Reached> {
        if (!made) return makeBlocksCalendar(sources, made.message());
        defaults_.set(blocksCalendarKey, PropertyValue(source->idPrefix() + made.id()));
        return Reached{Found{source, {made.id(), blocksCalendarTitle, true}}, {}};
      });
}

std::vector<DayEvent> CalendarStore::events(DateInterval in) {
  return *day(in);
}

BlockStore::Day CalendarStore::day(DateInterval in) {
  // Granted when any source grants: each source's permission is read once.
  MadeDay asked{in, {}, {}, nullptr, {}};
  for (const auto& source : sources_)
    if (source->authorizationStatus() == CalendarSource::AuthorizationStatus::fullAccess)
      for (CalendarSource::Part& part : source->sharedParts(in)) {
        asked.from.push_back(source.get());
        asked.answers.push_back(std::move(part));
      }
  if (!asked.from.empty())
    if (std::optional<Found> blocks = blocksCalendar()) {
      asked.blocksSource = blocks->source;
      asked.blocksID = blocks->calendar.id;
    }
  // The day model and the bridge ask over and over; a day of thousands of events is made once.
  if (day_ && asked == made_) return day_;
  std::vector<DayEvent> out;
  std::size_t count = 0;
  for (const CalendarSource::Part& part : asked.answers) count += part->size();
  out.reserve(count);
  for (std::size_t i = 0; i < asked.from.size(); ++i) {
    const CalendarSource* source = asked.from[i];
    std::string prefix = source->idPrefix();
    bool hasBlocks = asked.blocksSource == source;
    for (const CalendarSource::Event& e : *asked.answers[i]) {
      if (e.allDay || e.cancelled || e.declined || e.id.empty()) continue;
      bool isBlock = hasBlocks && e.calendarID == asked.blocksID;
      out.emplace_back(prefix + e.id, e.title, e.start, e.end,
                       isBlock ? DayEvent::Kind::block : DayEvent::Kind::meeting);
    }
  }
  sortForDay(out);
  made_ = std::move(asked);
  day_ = std::make_shared<const std::vector<DayEvent>>(std::move(out));
  return day_;
}

Pending<WriteResult> CalendarStore::addBlock(const std::string& title, DateInterval interval) {
  return ensureBlocksCalendar().then(this, [title, interval](const Reached& blocks) -> Pending<WriteResult> {
    if (!blocks.calendar) return WriteResult::failed(blocks.why);
    std::string prefix = blocks.calendar->source->idPrefix();
    return blocks.calendar->source->addEvent(blocks.calendar->calendar.id, title, interval)
        .then([prefix](const WriteResult& saved) -> Pending<WriteResult> {
          if (!saved) return saved;
          if (saved.id().empty()) return WriteResult::failed("Calendar gave no id.");
          return WriteResult::done(prefix + saved.id());
        });
  });
}

Pending<CalendarStore::Target> CalendarStore::blockEvent(const std::string& id) {
  Calendar calendar = calendar_ ? *calendar_ : Calendar::current();
  Date start = calendar.startOfDay(now_());
  DateInterval today(start, calendar.dateByAdding(Calendar::Component::day, 1, start));
  return joinedBlocksCalendar().then(this, [id, today](const Reached& blocks) -> Pending<Target> {
    if (!blocks.calendar) return Target{nullptr, {}, blocks.why.empty() ? goneMessage : blocks.why};
    CalendarSource* source = blocks.calendar->source;
    std::string prefix = source->idPrefix();
    for (const CalendarSource::Event& e : source->events(today, blocks.calendar->calendar.id))
      if (!e.id.empty() && prefix + e.id == id) return Target{source, e.id, {}};
    return Target{nullptr, {}, goneMessage};
  });
}

Pending<WriteResult> CalendarStore::moveBlock(const std::string& id, DateInterval to) {
  return blockEvent(id).then(this, [to](const Target& block) -> Pending<WriteResult> {
    if (!block.source) return WriteResult::failed(block.why);
    return block.source->moveEvent(block.own, to);
  });
}

Pending<WriteResult> CalendarStore::deleteBlock(const std::string& id) {
  return blockEvent(id).then(this, [](const Target& block) -> Pending<WriteResult> {
    if (!block.source) return WriteResult::failed(block.why);
    return block.source->removeEvent(block.own);
  });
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
