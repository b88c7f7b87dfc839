#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Orvane/calendar/BlockStore.h"
#include "OrvaneCore/time/Calendar.h"
#include "Platform/calendar/CalendarSource.h"
#include "Platform/system/Clock.h"
#include "Platform/system/UserDefaults.h"

namespace orvane::platform {
class EdsLoader;
}

namespace orvane {

// The block store on the user's calendars: the union of its sources (the desktop's calendar
// store, then the calendar folders). Blocks live in the calendar titled "Time blocks"; every other event is a meeting.
// Permission, blocks calendar and events are looked up on every call.
//
// Calendar and event ids are those of their source, prefixed with the source's idPrefix(), so
// an id says which source it belongs to; the folders' ids carry no prefix.
class CalendarStore : public QObject, public BlockStore {
  Q_OBJECT
 public:
  using Clock = platform::Clock;

  // On the default calendars folder; "blocksCalendarID" is kept in `defaults`. Every source
  // reads the time from `now`.
  CalendarStore(platform::UserDefaults& defaults, Clock now);
  // For tests: another source, clock and calendar (none: the system's, read on each call).
  CalendarStore(platform::UserDefaults& defaults, std::unique_ptr<platform::CalendarSource> source, Clock now,
                std::optional<Calendar> calendar = std::nullopt);
  ~CalendarStore() override;

  static constexpr const char* blocksCalendarTitle = "Time blocks";
  static constexpr const char* blocksCalendarKey = "blocksCalendarID";
  // How long a write waits for the blocks calendar to join (its source starting or coming
  // back), as long as a read waits for a first load.
  static constexpr int joinHoldMs = 5000;
  static constexpr const char* unreachableMessage =
      "The \"Time blocks\" calendar can't be reached right now.";

  // Another source beside those there, asked after them (or, with `first`, before them, which
  // also makes it the first place a new blocks calendar is tried); it may answer late or vanish.
  void addSource(std::unique_ptr<platform::CalendarSource> source, bool first = false);

  static Access map(platform::CalendarSource::AuthorizationStatus status);

  // Granted when any source grants; asking while any is undecided; denied otherwise.
  Access access() const override;
  void requestAccess(std::function<void(Access)> done) override;
  // Every readable source watches its changes.
  bool reportsChanges() const override;
  // Some source that is not denied is still reading, or the desktop's calendars are expected
  // and have not joined yet.
  bool loading() const override;
  void setTimeZone(const std::string& zoneID) override;
  std::vector<DayEvent> events(DateInterval in) override;
  std::string addBlock(const std::string& title, DateInterval interval) override;
  void moveBlock(const std::string& id, DateInterval to) override;
  void deleteBlock(const std::string& id) override;
  Place blocksPlace() override;

 signals:
  // A source's calendars or events may have changed.
  void changed();

 private:
  struct Found {
    platform::CalendarSource* source;
    platform::CalendarSource::Calendar calendar;  // with the source's own id
  };
  // With `joining` set when the calendar "blocksCalendarID" names is not here but may join: no
  // other calendar stands in for it meanwhile.
  std::optional<Found> blocksCalendar(bool* joining = nullptr);
  // The blocks calendar, waiting up to joinHoldMs while it is joining; throws when it does not.
  std::optional<Found> joinedBlocksCalendar();
  Found ensureBlocksCalendar();
  platform::CalendarSource::Presence presenceOf(const std::string& storedID);
  // The source and its own id of today's block with this id.
  std::pair<platform::CalendarSource*, std::string> blockEvent(const std::string& id);

  platform::UserDefaults& defaults_;
  std::vector<std::unique_ptr<platform::CalendarSource>> sources_;
  Clock now_;
  std::optional<Calendar> calendar_;
  // Brings the desktop's calendars in (none in tests).
  platform::EdsLoader* desktop_ = nullptr;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

namespace CalendarAccess {
// Shows the calendars folder in the file manager, where its permissions can be fixed. When
// nothing can open it, logs the folder's path and returns the text to show the user instead.
std::optional<std::string> openSettings();
}  // namespace CalendarAccess

}  // namespace orvane
