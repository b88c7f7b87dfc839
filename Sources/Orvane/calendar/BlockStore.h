#pragma once
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// The calendar permission as the rest of the program sees it.
enum class Access { asking, granted, denied };

std::optional<Access> accessFromRawValue(std::string_view raw);
std::string_view rawValue(Access access);

// The store's error: one complete, user-facing sentence, which is also what(). A calendar
// source's failed write arrives as one, carrying the source's sentence.
struct StoreError : std::runtime_error {
  explicit StoreError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// Where the day model reads events and writes blocks. Used on the main thread only.
class BlockStore {
 public:
  virtual ~BlockStore() = default;

  virtual Access access() const = 0;
  // `done` runs on the main thread; at once when the permission is already decided.
  virtual void requestAccess(std::function<void(Access)> done) = 0;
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
  // Each returns the new block's id or throws a StoreError.
  virtual std::string addBlock(const std::string& title, DateInterval interval) = 0;
  virtual void moveBlock(const std::string& id, DateInterval to) = 0;
  virtual void deleteBlock(const std::string& id) = 0;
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
  // When set, every write fails with a StoreError carrying this text.
  std::optional<std::string> failWrites;
  // Reported as the store's loading().
  bool stillLoading = false;

  Access access() const override { return access_; }
  void setAccess(Access access) { access_ = access; }
  void requestAccess(std::function<void(Access)> done) override;
  bool loading() const override { return stillLoading; }
  std::vector<DayEvent> events(DateInterval in) override;
  std::string addBlock(const std::string& title, DateInterval interval) override;
  void moveBlock(const std::string& id, DateInterval to) override;
  void deleteBlock(const std::string& id) override;
  Place blocksPlace() override { return place; }
  Place place = Place::unknown;

 private:
  Access access_;
  long nextID_ = 1;
};

}  // namespace orvane
