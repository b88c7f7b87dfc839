#pragma once
#include <QObject>
#include <QTimer>
#include <chrono>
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
// store, then the calendar folders). Blocks live in the calendar titled "Time blocks"; every other event is a
// meeting. Permission, blocks calendar and events are looked up on every call.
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
  Pending<Access> requestAccess() override;
  // Every readable source watches its changes.
  bool reportsChanges() const override;
  // Some source that is not denied is still reading, or the desktop's calendars are expected
  // and have not joined yet.
  bool loading() const override;
  // Every source, and one joining later, reads floating times and dates in this zone.
  void setTimeZone(const std::string& zoneID) override;
  std::vector<DayEvent> events(DateInterval in) override;
  // Made again only when a source's answer or the blocks calendar changed.
  Day day(DateInterval in) override;
  Pending<WriteResult> addBlock(const std::string& title, DateInterval interval) override;
  Pending<WriteResult> moveBlock(const std::string& id, DateInterval to) override;
  Pending<WriteResult> deleteBlock(const std::string& id) override;
  Place blocksPlace() override;

 signals:
  // A source's calendars or events may have changed.
  void changed();

 private:
  struct Found {
    platform::CalendarSource* source;
    platform::CalendarSource::Calendar calendar;  // with the source's own id
  };
  // The calendar blocks go to, or why there is none: `why` is the user's sentence.
  struct Reached {
    std::optional<Found> calendar;
    std::string why;
  };
  // Today's block with this id: its source and the source's own id, or why it can't be written.
  struct Target {
    platform::CalendarSource* source = nullptr;
    std::string own;
    std::string why;
  };
  // With `joining` set when the calendar "blocksCalendarID" names is not here but may join: no
  // other calendar stands in for it meanwhile.
  std::optional<Found> blocksCalendar(bool* joining = nullptr);
  // The blocks calendar once it is no longer joining, waiting up to joinHoldMs; none when there
  // is none yet; unreachableMessage when it did not join in time.
  Pending<Reached> joinedBlocksCalendar();
  // The blocks calendar, made in the first source that can when there is none.
  Pending<Reached> ensureBlocksCalendar();
  Pending<Reached> makeBlocksCalendar(std::vector<platform::CalendarSource*> sources, std::string why);
  // Answers the writes waiting for the blocks calendar that has joined or whose hold is over.
  void checkJoining();
  platform::CalendarSource::Presence presenceOf(const std::string& storedID);
  Pending<Target> blockEvent(const std::string& id);

  platform::UserDefaults& defaults_;
  std::vector<std::unique_ptr<platform::CalendarSource>> sources_;
  std::string zoneID_;  // set once the zone changed while running
  Clock now_;
  std::optional<Calendar> calendar_;
  // Brings the desktop's calendars in (none in tests).
  platform::EdsLoader* desktop_ = nullptr;
  // Writes waiting for the blocks calendar to join, each until its moment to give up.
  struct JoinWait {
    Pending<Reached> answer;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<JoinWait> joinWaits_;
  // The last day made, and what it was made from: the sources' parts, and whose each is.
  struct MadeDay {
    DateInterval in;
    std::vector<platform::CalendarSource::Part> answers;
    std::vector<const platform::CalendarSource*> from;
    const platform::CalendarSource* blocksSource = nullptr;
    std::string blocksID;
    bool operator==(const MadeDay&) const = default;
  };
  MadeDay made_;
  Day day_;
  QTimer joinPoll_;
};

namespace CalendarAccess {
// Shows the calendars folder in the file manager, where its permissions can be fixed. When
// nothing can open it, logs the folder's path and returns the text to show the user instead.
std::optional<std::string> openSettings();
}  // namespace CalendarAccess

}  // namespace orvane
