#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "Platform/calendar/CalendarSource.h"
#include "Platform/calendar/EdsModule.h"

class QDBusServiceWatcher;

namespace orvane::platform {

// The desktop's calendars in the union of sources: the module's store behind CalendarSource.
class DesktopCalendarSource : public CalendarSource {
  Q_OBJECT
 public:
  explicit DesktopCalendarSource(std::unique_ptr<DesktopCalendar> store);
  ~DesktopCalendarSource() override;

  DesktopCalendar& store() { return *store_; }

  std::string idPrefix() const override { return edsIdPrefix; }
  AuthorizationStatus authorizationStatus() const override { return store_->authorizationStatus(); }
  void requestFullAccess(std::function<void()> completion) override {
    store_->requestFullAccess(std::move(completion));
  }
  void reset() override {}
  void setTimeZone(const std::string& zoneID) override { store_->setTimeZone(zoneID); }
  bool loading() const override { return store_->loading(); }
  Presence presence(const std::string& calendarID) override { return store_->presence(calendarID); }
  std::vector<Calendar> calendars() override { return store_->calendars(); }
  std::vector<Calendar> unreachableCalendars() override { return store_->unreachableCalendars(); }
  std::vector<Event> events(DateInterval interval,
                            const std::optional<std::string>& calendarID = std::nullopt) override {
    return store_->events(interval, calendarID);
  }
  Pending<WriteResult> saveCalendar(const std::string& title) override { return store_->saveCalendar(title); }
  Pending<WriteResult> addEvent(const std::string& calendarID, const std::string& title,
                                DateInterval interval) override {
    return store_->addEvent(calendarID, title, interval);
  }
  Pending<WriteResult> moveEvent(const std::string& eventID, DateInterval to) override {
    return store_->moveEvent(eventID, to);
  }
  Pending<WriteResult> removeEvent(const std::string& eventID) override {
    return store_->removeEvent(eventID);
  }

 private:
  std::unique_ptr<DesktopCalendar> store_;
};

// Brings the desktop's calendars in: loads the module, through Qt's plugin loader, only once
// the calendar service is on the session bus (or can be started there), and follows the
// service's name with one watcher, starting the store again when it comes back.
class EdsLoader : public QObject {
  Q_OBJECT
 public:
  // `joined` gets the store, not started yet; `missing` says why there is none (at most one of
  // them runs, on this thread, never after the loader is gone).
  EdsLoader(std::string modulePath, std::function<void(std::unique_ptr<DesktopCalendarSource>)> joined,
            std::function<void(const std::string& whyNot)> missing, QObject* parent = nullptr);
  ~EdsLoader() override;

  // The service is there (or may be started) and its store has not joined yet.
  bool expected() const { return expected_; }

  // The store from the module at `path`, not started; null with why not. Main thread.
  static std::unique_ptr<DesktopCalendarSource> load(const std::string& path, std::string& whyNot);

 private:
  void open();
  void appeared();
  void vanished();

  std::string path_;
  std::function<void(std::unique_ptr<DesktopCalendarSource>)> joined_;
  std::function<void(const std::string&)> missing_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool expected_ = true;
  bool opened_ = false;
  QPointer<DesktopCalendarSource> source_;  // owned by whoever `joined_` gave it to
};

}  // namespace orvane::platform
