// The desktop-calendar module: its plugin object and the store behind the plain interface (see
// EdsModule.h).
#include "Platform/calendar/EdsModule.h"

#include <QObject>
#include <memory>

#include "Platform/calendar/EdsStore.h"

namespace orvane::platform {
namespace {

class EdsDesktopCalendar final : public DesktopCalendar {
 public:
  void onChange(std::function<void()> changed) override {
    QObject::disconnect(&store_, &CalendarSource::changed, nullptr, nullptr);
    QObject::connect(&store_, &CalendarSource::changed, &store_, std::move(changed));
  }
  void start() override { store_.start(); }
  void serviceVanished() override { store_.serviceVanished(); }
  void setFallbackOwners(std::set<std::string> addresses) override {
    store_.setFallbackOwners(std::move(addresses));
  }
  void setTimeZone(const std::string& zoneID) override { store_.setTimeZone(zoneID); }
  void setClock(std::function<Date()> clock) override { store_.setClock(std::move(clock)); }
  AuthorizationStatus authorizationStatus() const override { return store_.authorizationStatus(); }
  void requestFullAccess(std::function<void()> completion) override {
    store_.requestFullAccess(std::move(completion));
  }
  bool loading() const override { return store_.loading(); }
  Presence presence(const std::string& calendarID) override { return store_.presence(calendarID); }
  std::vector<Calendar> calendars() override { return store_.calendars(); }
  std::vector<Calendar> unreachableCalendars() override { return store_.unreachableCalendars(); }
  std::vector<Event> events(DateInterval interval, const std::optional<std::string>& calendarID) override {
    return store_.events(interval, calendarID);
  }
  Pending<WriteResult> saveCalendar(const std::string& title) override { return store_.saveCalendar(title); }
  Pending<WriteResult> addEvent(const std::string& calendarID, const std::string& title,
                                DateInterval interval) override {
    return store_.addEvent(calendarID, title, interval);
  }
  Pending<WriteResult> moveEvent(const std::string& eventID, DateInterval to) override {
    return store_.moveEvent(eventID, to);
  }
  Pending<WriteResult> removeEvent(const std::string& eventID) override {
    return store_.removeEvent(eventID);
  }

 private:
  EdsStore store_;
};

}  // namespace

class EdsModule : public QObject, public DesktopCalendarModule {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID VANTOR_DESKTOP_CALENDAR_MODULE_IID)
  Q_INTERFACES(orvane::platform::DesktopCalendarModule)
 public:
  std::unique_ptr<DesktopCalendar> create() override { return std::make_unique<EdsDesktopCalendar>(); }
};

}  // namespace orvane::platform

#include "EdsModule.moc"
