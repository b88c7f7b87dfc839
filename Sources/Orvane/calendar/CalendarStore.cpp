#include "Orvane/calendar/CalendarStore.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <chrono>

namespace orvane {

using platform::EventStore;

namespace {

Date systemNow() {
  using namespace std::chrono;
  return Date(duration<double>(system_clock::now().time_since_epoch()).count());
}

const char* const goneMessage = "That block is gone from Calendar.";

// The event store's own errors reach the user as store errors with the same plain text.
template <typename F>
auto passingErrors(F&& f) {
  try {
    return f();
  } catch (const EventStore::Error& e) {
    throw StoreError(e.what());
  }
}

}  // namespace

CalendarStore::CalendarStore(platform::UserDefaults& defaults)
    : CalendarStore(defaults, std::make_unique<EventStore>(), systemNow) {}

CalendarStore::CalendarStore(platform::UserDefaults& defaults, std::unique_ptr<EventStore> store, Clock now,
                             std::optional<Calendar> calendar)
    : defaults_(defaults), store_(std::move(store)), now_(std::move(now)), calendar_(std::move(calendar)) {}

CalendarStore::~CalendarStore() = default;

Access CalendarStore::map(EventStore::AuthorizationStatus status) {
  switch (status) {
    case EventStore::AuthorizationStatus::notDetermined:
      return Access::asking;
    case EventStore::AuthorizationStatus::fullAccess:
      return Access::granted;
    default:
      return Access::denied;
  }
}

Access CalendarStore::access() const {
  return map(store_->authorizationStatus());
}

void CalendarStore::requestAccess(std::function<void(Access)> done) {
  Access current = access();
  if (current != Access::asking) {
    if (done) done(current);
    return;
  }
  std::weak_ptr<int> alive = alive_;
  store_->requestFullAccess([this, alive, done = std::move(done)] {
    if (alive.expired()) return;
    store_->reset();
    if (done) done(access());
  });
}

std::optional<EventStore::Calendar> CalendarStore::blocksCalendar() {
  std::vector<EventStore::Calendar> calendars = store_->calendars();
  if (std::optional<std::string> stored = defaults_.string(blocksCalendarKey))
    for (const auto& c : calendars)
      if (c.calendarIdentifier == *stored) return c;
  for (const auto& c : calendars)
    if (c.title == blocksCalendarTitle && c.allowsContentModifications) return c;
  return std::nullopt;
}

EventStore::Calendar CalendarStore::ensureBlocksCalendar() {
  if (auto found = blocksCalendar()) return *found;
  // One source only: the calendars folder itself.
  try {
    EventStore::Calendar made = store_->saveCalendar(blocksCalendarTitle);
    defaults_.set(blocksCalendarKey, PropertyValue(made.calendarIdentifier));
    return made;
  } catch (const EventStore::Error& e) {
    throw StoreError(std::string("Couldn't make the \"Time blocks\" calendar. ") + e.what());
  }
}

std::vector<DayEvent> CalendarStore::events(DateInterval in) {
  if (access() != Access::granted) return {};
  std::optional<EventStore::Calendar> blocks = blocksCalendar();
  std::vector<DayEvent> out;
  for (const EventStore::Event& e : store_->events(in)) {
    if (e.isAllDay || e.status == EventStore::EventStatus::canceled) continue;
    if (e.eventIdentifier.empty()) continue;
    auto me = std::find_if(e.attendees.begin(), e.attendees.end(),
                           [](const EventStore::Participant& p) { return p.isCurrentUser; });
    if (me != e.attendees.end() && me->participantStatus == EventStore::ParticipantStatus::declined) continue;
    bool isBlock = blocks && e.calendarIdentifier == blocks->calendarIdentifier;
    out.emplace_back(e.eventIdentifier, e.title, e.startDate, e.endDate,
                     isBlock ? DayEvent::Kind::block : DayEvent::Kind::meeting);
  }
  return out;
}

std::string CalendarStore::addBlock(const std::string& title, DateInterval interval) {
  EventStore::Calendar calendar = ensureBlocksCalendar();
  EventStore::Event event;
  event.calendarIdentifier = calendar.calendarIdentifier;
  event.title = title;
  event.startDate = interval.start;
  event.endDate = interval.end();
  passingErrors([&] { store_->save(event); });
  if (event.eventIdentifier.empty()) throw StoreError("Calendar gave no id.");
  return event.eventIdentifier;
}

EventStore::Event CalendarStore::blockEvent(const std::string& id) {
  Calendar calendar = calendar_ ? *calendar_ : Calendar::current();
  Date start = calendar.startOfDay(now_());
  DateInterval today(start, calendar.dateByAdding(Calendar::Component::day, 1, start));
  std::optional<EventStore::Calendar> blocks = blocksCalendar();
  if (!blocks) throw StoreError(goneMessage);
  for (EventStore::Event& e : store_->events(today, std::vector<std::string>{blocks->calendarIdentifier}))
    if (!e.eventIdentifier.empty() && e.eventIdentifier == id) return std::move(e);
  throw StoreError(goneMessage);
}

void CalendarStore::moveBlock(const std::string& id, DateInterval to) {
  EventStore::Event event = blockEvent(id);
  event.startDate = to.start;
  event.endDate = to.end();
  passingErrors([&] { store_->save(event); });
}

void CalendarStore::deleteBlock(const std::string& id) {
  EventStore::Event event = blockEvent(id);
  passingErrors([&] { store_->remove(event); });
}

void CalendarAccess::openSettings() {
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(EventStore::defaultRoot().string()));
  if (url.isValid()) QDesktopServices::openUrl(url);
}

}  // namespace orvane
