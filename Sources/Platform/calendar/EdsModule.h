#pragma once
#include <set>
#include <string>

#include "Platform/calendar/CalendarSource.h"

namespace orvane::platform {

// The desktop's calendar store as the program sees it. Its client libraries are large, so the
// program does not link it: it loads the module vantor-eds, which holds it (EdsStore), and calls
// `edsModuleFactory` there. The program reaches the store only through this class, whose members
// it calls through the object, never by their symbols.
class DesktopCalendarSource : public CalendarSource {
 public:
  using CalendarSource::CalendarSource;

  // Starts connecting (again); does nothing while connecting or connected.
  virtual void start() = 0;
  // Who the user is in calendars whose account names no address (the calendar folders' rule).
  virtual void setFallbackOwners(std::set<std::string> addresses) = 0;
};

// What the store's ids carry in the union of sources, known to the program before the module
// is loaded.
inline constexpr const char* edsIdPrefix = "eds-";

// The module's one exported function: a new store on the system's zone and default deadline,
// which the caller owns (the module stays loaded for as long as the program runs).
using EdsModuleFactory = DesktopCalendarSource* (*)();
inline constexpr const char* edsModuleFactory = "vantor_eds_create";

}  // namespace orvane::platform
