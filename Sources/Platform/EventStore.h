#pragma once
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvaneCore/Date.h"

namespace orvane::platform {

// The user's calendars as a folder tree: every sub-folder of the root is a calendar, every
// `.ics` file in it holds one event (with its overrides). Files are parsed once and re-read only
// when inotify or their (inode, size, mtime) say they changed. Changes from anywhere are
// reported through `changed()` on the main thread, a burst of them as one. Main thread only.
class EventStore : public QObject {
  Q_OBJECT
 public:
  enum class AuthorizationStatus { notDetermined, restricted, denied, fullAccess, writeOnly };
  enum class EventStatus { none, tentative, confirmed, canceled };
  enum class ParticipantStatus {
    unknown,
    pending,
    accepted,
    declined,
    tentative,
    delegated,
    completed,
    inProcess
  };

  struct Calendar {
    std::string calendarIdentifier;  // the folder's name
    std::string title;               // its `displayname` file, else the folder's name
    bool allowsContentModifications = false;
  };

  struct Participant {
    std::string url;  // the address, lower case, without "mailto:"
    ParticipantStatus participantStatus = ParticipantStatus::unknown;
    bool isCurrentUser = false;  // listed in the calendar's `owner-addresses` file
  };

  // One occurrence. A new event is made by filling the public fields and calling save().
  class Event {
   public:
    std::string eventIdentifier;  // per occurrence, stable across reloads, free of '/'
    std::string calendarIdentifier;
    std::string title;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    EventStatus status = EventStatus::none;
    std::vector<Participant> attendees;

   private:
    friend class EventStore;
    // Where it came from, as the store listed it; never taken from outside text.
    std::string fileName_;
    std::string uid_;
    int ordinal_ = 0;
    std::string recurrenceKey_;
  };

  // A failed write; what() is a plain sentence for the user.
  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Metadata file names inside a calendar folder.
  static constexpr const char* displayNameFile = "displayname";
  static constexpr const char* ownerAddressesFile = "owner-addresses";

  // `timeZoneID` is the zone for all-day dates and floating times (empty: the system's).
  explicit EventStore(std::filesystem::path root = defaultRoot(),
                      std::filesystem::path accessRecord = defaultAccessRecord(),
                      std::string timeZoneID = {});
  ~EventStore() override;

  // $XDG_DATA_HOME/vantor/calendars, and the file beside it that records a granted request.
  static std::filesystem::path defaultRoot();
  static std::filesystem::path defaultAccessRecord();
  const std::filesystem::path& root() const;

  // `denied` when the root is there but not a readable, writable folder; `fullAccess` once a
  // request was granted; `notDetermined` before.
  AuthorizationStatus authorizationStatus() const;
  // Grants when the root can be created, read and written, and records that. `completion`
  // runs later on the main thread (never when the store is gone by then).
  void requestFullAccess(std::function<void()> completion);
  // Forgets what was read; the next call looks at every file again.
  void reset();

  // Sorted by identifier.
  std::vector<Calendar> calendars();
  // Occurrences overlapping the interval, of the given calendars or of all; sorted by start.
  std::vector<Event> events(
      DateInterval interval,
      const std::optional<std::vector<std::string>>& calendarIdentifiers = std::nullopt);

  // A new calendar folder (named from a fresh UUID) with this title. Throws Error.
  Calendar saveCalendar(const std::string& title);
  // Writes a new event (one new file) or this occurrence's new times. Throws Error.
  void save(Event& event);
  // Removes this occurrence only. Throws Error.
  void remove(const Event& event);

 signals:
  void changed();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace orvane::platform
