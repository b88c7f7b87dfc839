#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneCore/time/Date.h"
#include "Platform/calendar/CalendarSource.h"
#include "Platform/calendar/EdsModule.h"

namespace orvane::platform {

// The desktop's calendar store, Evolution Data Server (EDS), reached over the session bus.
//
// It connects in the background: `start()` returns at once, and calendars join (with a
// `changed()`) as EDS connects them. Reads are answered from what EDS's views reported, so they
// never wait on EDS; every call into EDS carries a deadline. When EDS is absent, hung or dies,
// the source lists nothing, logs once, and connects again when EDS is back (its owner calls
// start() when the service's name appears, and serviceVanished() when it leaves).
// Calendar ids are the sources' uids (escaped so that they hold no '/').
// Main thread only; EDS's replies arrive through Qt's GLib event dispatcher.
// The program loads it from a module (EdsModule.h).
class EdsStore : public DesktopCalendar {
  Q_OBJECT
 public:
  // `clock` is the program's (see CalendarSource); `timeZoneID` is the user's zone (empty: the
  // system's): every calendar's default zone, for floating times. `deadlineMs` bounds every call
  // into EDS.
  explicit EdsStore(Clock clock, std::string timeZoneID = {}, int deadlineMs = 3000);
  ~EdsStore() override;

  // Starts connecting (again); does nothing while connecting or connected.
  void start() override;
  void serviceVanished() override;
  // Until EDS's calendars have joined and been read once, and while series are being expanded.
  bool loading() const override;
  // The source registry answered.
  bool connected() const;

  // EDS asks no permission: `fullAccess` once it answered in this run, `denied` when the first
  // attempt failed, `notDetermined` before.
  AuthorizationStatus authorizationStatus() const override;
  // Starts connecting when idle; `completion` runs once the attempt has ended.
  void requestFullAccess(std::function<void()> completion) override;
  void reset() override;

  // The connected calendars.
  std::vector<Calendar> calendars() override;
  // Those EDS lists (or listed before its registry went) that are not connected.
  std::vector<Calendar> unreachableCalendars() override;
  // Gone only when the source registry answers and no longer lists it.
  Presence presence(const std::string& calendarID) override;
  // EDS's own expansion of what its views reported.
  std::vector<Event> events(DateInterval interval,
                            const std::optional<std::string>& calendarID = std::nullopt) override;
  std::shared_ptr<const std::vector<Event>> sharedEvents(
      DateInterval interval, const std::optional<std::string>& calendarID = std::nullopt) override;
  // The user's zone changed (empty: to the system's): floating times, dates and series move to
  // it, worked out anew in slices.
  void setTimeZone(const std::string& zoneID) override;
  // Who the user is in calendars whose account names no address (the calendar folders' rule).
  void setFallbackOwners(std::set<std::string> addresses) override;

  // A new local calendar, which every EDS client lists.
  Pending<WriteResult> saveCalendar(const std::string& title) override;
  Pending<WriteResult> addEvent(const std::string& calendarID, const std::string& title,
                                DateInterval interval) override;
  Pending<WriteResult> moveEvent(const std::string& eventID, DateInterval to) override;
  Pending<WriteResult> removeEvent(const std::string& eventID) override;

 private:
  // Its parts (EdsStoreImpl.h), each over the ones before it, and the whole.
  struct Core;
  struct ViewReader;
  struct SeriesExpander;
  struct Connection;
  struct Writer;
  struct Impl;
  std::shared_ptr<Impl> d_;
};

}  // namespace orvane::platform
