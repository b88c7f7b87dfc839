#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvaneCore/time/Date.h"
#include "Platform/calendar/CalendarSource.h"

namespace orvane::platform {

// The user's calendars as a folder tree: every sub-folder of the root is a calendar, every
// `.ics` file in it holds one event (with its overrides). A large folder is read by worker
// threads (at first, and every time while it cannot be watched), which hand the files to the
// main thread in batches; small folders, and a file inotify reports as changed, are read at the
// next call on the calling thread. Only what a day needs of a file is kept, and its parsed form only where a
// series refers to a time zone defined in it. Changes from anywhere are reported through
// `changed()` on the main thread, a burst of them as one. Main thread only.
// Calendar ids are the folders' names; they are stored in the settings as they are.
class EventStore : public CalendarSource {
  Q_OBJECT
 public:
  // Metadata file names inside a calendar folder.
  static constexpr const char* displayNameFile = "displayname";
  static constexpr const char* ownerAddressesFile = "owner-addresses";

  // `clock` is the program's (see CalendarSource); `timeZoneID` is the zone for all-day dates
  // and floating times (empty: the system's).
  explicit EventStore(Clock clock, std::filesystem::path root = defaultRoot(),
                      std::filesystem::path accessRecord = defaultAccessRecord(),
                      std::string timeZoneID = {});
  ~EventStore() override;

  // $XDG_DATA_HOME/vantor/calendars, and the file beside it that records a granted request.
  static std::filesystem::path defaultRoot();
  static std::filesystem::path defaultAccessRecord();
  const std::filesystem::path& root() const;

  // `denied` when the root is there but not a readable, writable folder; `fullAccess` once a
  // request was granted; `notDetermined` before.
  AuthorizationStatus authorizationStatus() const override;
  // Grants when the root can be created, read and written, and records that.
  void requestFullAccess(std::function<void()> completion) override;
  void reset() override;
  // Reads every file again, and announces the change.
  void setTimeZone(const std::string& zoneID) override;
  // False without inotify, while a folder has no watch, and for the rest of the run once the
  // kernel's event queue overflowed; every read then looks at every file again.
  bool watched() const override;
  // True until every calendar folder has been read once.
  bool loading() const override;

  std::vector<Calendar> calendars() override;
  std::vector<Event> events(DateInterval interval,
                            const std::optional<std::string>& calendarID = std::nullopt) override;
  std::shared_ptr<const std::vector<Event>> sharedEvents(
      DateInterval interval, const std::optional<std::string>& calendarID = std::nullopt) override;
  // One part a calendar folder.
  std::vector<Part> sharedParts(DateInterval interval) override;
  // Every address listed in a calendar's `owner-addresses` file.
  std::set<std::string> ownerAddresses();

  // A new calendar folder (named from a fresh UUID) with this title.
  Pending<WriteResult> saveCalendar(const std::string& title) override;
  // One new file.
  Pending<WriteResult> addEvent(const std::string& calendarID, const std::string& title,
                                DateInterval interval) override;
  Pending<WriteResult> moveEvent(const std::string& eventID, DateInterval to) override;
  Pending<WriteResult> removeEvent(const std::string& eventID) override;

 private:
  // Its parts (EventStoreImpl.h), each over the ones before it, and the whole.
  struct Core;
  struct FolderTree;
  struct DayMaker;
  struct FolderScanner;
  struct Writer;
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace orvane::platform
