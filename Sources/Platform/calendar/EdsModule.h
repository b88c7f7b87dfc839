#pragma once
#include <QtPlugin>
#include <memory>
#include <set>
#include <string>

#include "Platform/calendar/CalendarSource.h"

namespace orvane::platform {

// What the store's ids carry in the union of sources, known to the program before the module
// is loaded.
inline constexpr const char* edsIdPrefix = "eds-";

// The desktop's calendar store, as the module vantor-eds makes it. Its client libraries are
// large, so the program does not link them: it loads the module (EdsLoader.h). The program and
// the module share the calendar library (CalendarSource and what it needs), so the store is a
// CalendarSource itself, with what only the desktop's calendars need on top. Main thread.
class DesktopCalendar : public CalendarSource {
 public:
  using CalendarSource::CalendarSource;

  std::string idPrefix() const override { return edsIdPrefix; }
  // Starts connecting (again); does nothing while connecting or connected.
  virtual void start() = 0;
  // The service's name left the session bus (the program's watcher saw it).
  virtual void serviceVanished() = 0;
  // Who the user is in calendars whose account names no address (the calendar folders' rule).
  virtual void setFallbackOwners(std::set<std::string> addresses) = 0;
};

// The module's plugin object, found through Qt's plugin loader: it makes the store, which the
// caller owns.
class DesktopCalendarModule {
 public:
  virtual ~DesktopCalendarModule() = default;
  // On the program's clock, the system's zone and the default deadline.
  virtual std::unique_ptr<DesktopCalendar> create(Clock clock) = 0;
};

}  // namespace orvane::platform

#define VANTOR_DESKTOP_CALENDAR_MODULE_IID "com.vantor.DesktopCalendarModule/5"
Q_DECLARE_INTERFACE(orvane::platform::DesktopCalendarModule, VANTOR_DESKTOP_CALENDAR_MODULE_IID)
