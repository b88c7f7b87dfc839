#pragma once
#include <QtPlugin>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/calendar/CalendarSource.h"

namespace orvane::platform {

// What the store's ids carry in the union of sources, known to the program before the module
// is loaded.
inline constexpr const char* edsIdPrefix = "eds-";

// The desktop's calendar store as the module vantor-eds hands it to the program. Its client
// libraries are large, so the program does not link them: it loads the module (EdsLoader.h).
// The module holds its own copy of the code it uses, so what crosses between the two is this
// plain interface, with no Qt meta-object: changes are reported through a callback. The
// members mean what CalendarSource's do; all run on the main thread.
class DesktopCalendar {
 public:
  using Calendar = CalendarSource::Calendar;
  using Event = CalendarSource::Event;
  using AuthorizationStatus = CalendarSource::AuthorizationStatus;
  using Presence = CalendarSource::Presence;

  virtual ~DesktopCalendar() = default;

  // Runs after a burst of changes, on the main thread.
  virtual void onChange(std::function<void()> changed) = 0;
  // Starts connecting (again); does nothing while connecting or connected.
  virtual void start() = 0;
  // The service's name left the session bus (the program's watcher saw it).
  virtual void serviceVanished() = 0;
  // Who the user is in calendars whose account names no address (the calendar folders' rule).
  virtual void setFallbackOwners(std::set<std::string> addresses) = 0;
  virtual void setTimeZone(const std::string& zoneID) = 0;
  // The program's clock, for the stamps a write leaves.
  virtual void setClock(std::function<Date()> clock) = 0;

  virtual AuthorizationStatus authorizationStatus() const = 0;
  virtual void requestFullAccess(std::function<void()> completion) = 0;
  virtual bool loading() const = 0;
  virtual Presence presence(const std::string& calendarID) = 0;
  virtual std::vector<Calendar> calendars() = 0;
  virtual std::vector<Calendar> unreachableCalendars() = 0;
  virtual std::vector<Event> events(DateInterval interval, const std::optional<std::string>& calendarID) = 0;
  virtual Pending<WriteResult> saveCalendar(const std::string& title) = 0;
  virtual Pending<WriteResult> addEvent(const std::string& calendarID, const std::string& title,
                                        DateInterval interval) = 0;
  virtual Pending<WriteResult> moveEvent(const std::string& eventID, DateInterval to) = 0;
  virtual Pending<WriteResult> removeEvent(const std::string& eventID) = 0;
};

// The module's plugin object, found through Qt's plugin loader: it makes the store, which the
// caller owns.
class DesktopCalendarModule {
 public:
  virtual ~DesktopCalendarModule() = default;
  // On the system's zone and default deadline.
  virtual std::unique_ptr<DesktopCalendar> create() = 0;
};

}  // namespace orvane::platform

#define VANTOR_DESKTOP_CALENDAR_MODULE_IID "com.vantor.DesktopCalendarModule/4"
Q_DECLARE_INTERFACE(orvane::platform::DesktopCalendarModule, VANTOR_DESKTOP_CALENDAR_MODULE_IID)
