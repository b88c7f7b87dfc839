#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/day/Pending.h"
#include "OrvaneCore/time/Date.h"
#include "Platform/calendar/WriteResult.h"

namespace orvane {

// The calendar permission as the rest of the program sees it.
enum class Access { asking, granted, denied };

std::optional<Access> accessFromRawValue(std::string_view raw);
std::string_view rawValue(Access access);

// What a block write did: done (with the new block's id, for addBlock), or failed with one
// complete sentence for the user, a calendar source's own when it refused.
using WriteResult = platform::WriteResult;

// Where the day model reads events and writes blocks. Used on the main thread only.
class BlockStore {
 public:
  virtual ~BlockStore() = default;

  virtual Access access() const = 0;
  // Answers on the main thread; at once when the permission is already decided.
  virtual Pending<Access> requestAccess() = 0;
  // Whether every change to the events is announced; when not, the day is read again on the
  // clock's tick.
  virtual bool reportsChanges() const { return true; }
  // True while the calendar is still being read for the first time (its events are not all
  // there yet).
  virtual bool loading() const { return false; }
  // The user's zone changed: all-day and floating events are placed in this one from now on.
  virtual void setTimeZone(const std::string& /*zoneID*/) {}
  // Events overlapping the interval, unsorted.
  virtual std::vector<DayEvent> events(DateInterval in) = 0;
  // The same events in the day's order (by start, then end; stable) as a value that never
  // changes: a store that keeps its answer hands out the same value while nothing changed, so
  // the day model takes a changed day over by its pointer, and threads may read it.
  using Day = std::shared_ptr<const std::vector<DayEvent>>;
  virtual Day day(DateInterval in);
  static void sortForDay(std::vector<DayEvent>& events);
  // Each answers on the main thread: at once, or once the calendar has (within its deadline).
  virtual Pending<WriteResult> addBlock(const std::string& title, DateInterval interval) = 0;
  virtual Pending<WriteResult> moveBlock(const std::string& id, DateInterval to) = 0;
  virtual Pending<WriteResult> deleteBlock(const std::string& id) = 0;
  // Where blocks are saved, as the user knows the place.
  enum class Place { unknown, desktopCalendars, calendarFolder };
  virtual Place blocksPlace() { return Place::unknown; }
};

// Events kept in memory, so the day model can run without a calendar.
class MemoryStore : public BlockStore {
 public:
  explicit MemoryStore(std::vector<DayEvent> items = {}, Access access = Access::granted);

  // The stored events in insertion order.
  std::vector<DayEvent> items;
  // When set, every write fails with this sentence.
  std::optional<std::string> failWrites;
  // Reported as the store's loading().
  bool stillLoading = false;

  Access access() const override { return access_; }
  void setAccess(Access access) { access_ = access; }
  Pending<Access> requestAccess() override;
  bool loading() const override { return stillLoading; }
  std::vector<DayEvent> events(DateInterval in) override;
  Pending<WriteResult> addBlock(const std::string& title, DateInterval interval) override;
  Pending<WriteResult> moveBlock(const std::string& id, DateInterval to) override;
  Pending<WriteResult> deleteBlock(const std::string& id) override;
  Place blocksPlace() override { return place; }
  Place place = Place::unknown;

 private:
  Access access_;
  long nextID_ = 1;
};

}  // namespace orvane
