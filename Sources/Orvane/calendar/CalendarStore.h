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

  // Another source beside those there, asked after them (or, with `first`, before them, which
  // also makes it the first place a new blocks calendar is tried); it may answer late or vanish.
  void addSource(std::unique_ptr<platform::CalendarSource> source, bool first = false);

  static Access map(platform::CalendarSource::AuthorizationStatus status);

  // Granted when any source grants; asking while any is undecided; denied otherwise.
  Access access() const override;
  void requestAccess(std::function<void(Access)> done) override;
  // Every readable source watches its changes.
  bool reportsChanges() const override;
  // Some readable source is still reading.
  bool loading() const override;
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
  std::optional<Found> blocksCalendar();
  Found ensureBlocksCalendar();
  // The source and its own id of today's block with this id.
  std::pair<platform::CalendarSource*, std::string> blockEvent(const std::string& id);

  platform::UserDefaults& defaults_;
  std::vector<std::unique_ptr<platform::CalendarSource>> sources_;
  Clock now_;
  std::optional<Calendar> calendar_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

namespace CalendarAccess {
// Shows the calendars folder in the file manager, where its permissions can be fixed. When
// nothing can open it, logs the folder's path and returns the text to show the user instead.
std::optional<std::string> openSettings();
}  // namespace CalendarAccess

}  // namespace orvane
