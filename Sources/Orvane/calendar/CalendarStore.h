#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "Orvane/calendar/BlockStore.h"
#include "OrvaneCore/Calendar.h"
#include "Platform/EventStore.h"
#include "Platform/UserDefaults.h"

namespace orvane {

// The block store on the user's calendar folders. Blocks live in the calendar titled
// "Time blocks"; every other event is a meeting. Permission, blocks calendar and events are
// looked up on every call.
class CalendarStore : public BlockStore {
 public:
  using Clock = std::function<Date()>;

  // On the default calendars folder; "blocksCalendarID" is kept in `defaults`.
  explicit CalendarStore(platform::UserDefaults& defaults);
  // For tests: another event store, clock and calendar (none: the system's, read on each call).
  CalendarStore(platform::UserDefaults& defaults, std::unique_ptr<platform::EventStore> store, Clock now,
                std::optional<Calendar> calendar = std::nullopt);
  ~CalendarStore() override;

  static constexpr const char* blocksCalendarTitle = "Time blocks";
  static constexpr const char* blocksCalendarKey = "blocksCalendarID";

  // Its change notification is the one the application observes.
  platform::EventStore& store() { return *store_; }

  static Access map(platform::EventStore::AuthorizationStatus status);

  Access access() const override;
  void requestAccess(std::function<void(Access)> done) override;
  std::vector<DayEvent> events(DateInterval in) override;
  std::string addBlock(const std::string& title, DateInterval interval) override;
  void moveBlock(const std::string& id, DateInterval to) override;
  void deleteBlock(const std::string& id) override;

 private:
  std::optional<platform::EventStore::Calendar> blocksCalendar();
  platform::EventStore::Calendar ensureBlocksCalendar();
  platform::EventStore::Event blockEvent(const std::string& id);

  platform::UserDefaults& defaults_;
  std::unique_ptr<platform::EventStore> store_;
  Clock now_;
  std::optional<Calendar> calendar_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

namespace CalendarAccess {
// Shows the calendars folder in the file manager, where its permissions can be fixed.
void openSettings();
}  // namespace CalendarAccess

}  // namespace orvane
