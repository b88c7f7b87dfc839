#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneCore/day/Pending.h"
#include "OrvaneCore/time/Date.h"
#include "Platform/calendar/WriteResult.h"
#include "Platform/system/Clock.h"

namespace orvane::platform {

// One place calendars come from (the calendar folders, the desktop's calendar service). The
// application's block store shows the union of all sources.
//
// A source lives on the main thread, and every call returns at once with what the source holds
// now: one that is still loading (in its own worker threads), not yet connected or gone answers
// with what it has, possibly nothing, and emits changed() on the main thread once that differs.
class CalendarSource : public QObject {
  Q_OBJECT
 public:
  enum class AuthorizationStatus { notDetermined, denied, fullAccess };

  struct Calendar {
    std::string id;  // unique within the source
    std::string title;
    bool writable = false;
    std::string color;  // "#rrggbb" where the source keeps one, else empty
  };

  // One occurrence, with what decides whether the day shows it.
  struct Event {
    std::string id;  // per occurrence, unique within the source, stable across reloads, free of '/'
    std::string calendarID;
    std::string title;
    Date start;
    Date end;
    bool allDay = false;
    bool cancelled = false;
    bool declined = false;  // the user's own answer to the invitation
    bool operator==(const Event&) const = default;
  };

  // `clock` is the program's: the stamps a write leaves in an event and the day a first load
  // starts with. A source has no clock of its own.
  explicit CalendarSource(Clock clock, QObject* parent = nullptr)
      : QObject(parent), clock_(std::move(clock)) {}

  // The order every source answers in: by start, then by end (as the day lays events out),
  // then by id, so that equal times come in the same order on every read.
  static void sortByStart(std::vector<Event>& events);
  static bool earlier(const Event& a, const Event& b);

  // Ids this source hands out are prefixed with this in the union (empty: used as they are).
  virtual std::string idPrefix() const { return {}; }

  virtual AuthorizationStatus authorizationStatus() const = 0;
  // `completion` runs later on the main thread (never when the source is gone by then).
  virtual void requestFullAccess(std::function<void()> completion) = 0;
  // Forgets what was read; the next call looks again.
  virtual void reset() = 0;
  // The user's zone changed: dates and floating times are read in this one from now on.
  virtual void setTimeZone(const std::string& /*zoneID*/) {}
  // Whether changes made elsewhere are reported through changed(). When they are not (the
  // watcher could not be set up, or lost changes), the owner asks again on its own tick.
  virtual bool watched() const { return true; }
  // True while a first reading of what the source holds is still under way.
  virtual bool loading() const { return false; }

  // Whether a calendar of this source is here, may still join (the source is still reading, or
  // cannot reach where it lives right now), or is gone for good.
  enum class Presence { here, joining, gone };
  virtual Presence presence(const std::string& calendarID) {
    for (const Calendar& c : calendars())
      if (c.id == calendarID) return Presence::here;
    return loading() ? Presence::joining : Presence::gone;
  }

  // Sorted by id.
  virtual std::vector<Calendar> calendars() = 0;
  // Calendars the source knows but cannot reach right now (their service stopped or is
  // starting again): not among calendars(), and expected back.
  virtual std::vector<Calendar> unreachableCalendars() { return {}; }
  // Occurrences overlapping the interval, of one calendar or of all; in sortByStart's order.
  virtual std::vector<Event> events(DateInterval interval,
                                    const std::optional<std::string>& calendarID = std::nullopt) = 0;
  // The same answer as a value that never changes. A source that keeps its last answer gives
  // the same value again while nothing in it changed, so a caller sees "no change" by the
  // pointer, and threads may read it.
  virtual std::shared_ptr<const std::vector<Event>> sharedEvents(
      DateInterval interval, const std::optional<std::string>& calendarID = std::nullopt) {
    return std::make_shared<const std::vector<Event>>(events(interval, calendarID));
  }
  // The same occurrences of every calendar in parts (one a calendar, say), each a value that
  // never changes, in sortByStart's order within a part: a caller that sorts what it takes
  // anyway takes them without their being copied into one. A part unchanged is the same value.
  using Part = std::shared_ptr<const std::vector<Event>>;
  virtual std::vector<Part> sharedParts(DateInterval interval) { return {sharedEvents(interval)}; }

  // Writes answer on the main thread, at once or once the source has heard back (within its
  // deadline); a source that is gone by then answers nothing.
  // A new calendar with this title; the result carries its id.
  virtual Pending<WriteResult> saveCalendar(const std::string& title) = 0;
  // A new event; the result carries its id.
  virtual Pending<WriteResult> addEvent(const std::string& calendarID, const std::string& title,
                                        DateInterval interval) = 0;
  // New times, or removal, for this occurrence only, found by the id events() gave it.
  virtual Pending<WriteResult> moveEvent(const std::string& eventID, DateInterval to) = 0;
  virtual Pending<WriteResult> removeEvent(const std::string& eventID) = 0;

 signals:
  // Something the source holds may have changed (a burst of changes reported once).
  void changed();

 protected:
  Date now() const { return clock_(); }

 private:
  Clock clock_;
};

// The answer a source last gave for events, kept while nothing in the source changed (its
// generation is the same): the day model and the bridge ask the same question over and over.
class LastEventsAnswer {
 public:
  using Answer = std::shared_ptr<const std::vector<CalendarSource::Event>>;

  Answer find(double from, double to, const std::optional<std::string>& filter,
              unsigned long generation) const {
    bool same = result_ && from_ == from && to_ == to && filter_ == filter && generation_ == generation;
    return same ? result_ : nullptr;
  }
  Answer keep(double from, double to, const std::optional<std::string>& filter, unsigned long generation,
              std::vector<CalendarSource::Event> result) {
    return keep(from, to, filter, generation,
                std::make_shared<const std::vector<CalendarSource::Event>>(std::move(result)));
  }
  Answer keep(double from, double to, const std::optional<std::string>& filter, unsigned long generation,
              Answer result) {
    from_ = from;
    to_ = to;
    filter_ = filter;
    generation_ = generation;
    result_ = std::move(result);
    return result_;
  }
  void forget() { result_.reset(); }

 private:
  double from_ = 0, to_ = 0;
  std::optional<std::string> filter_;
  unsigned long generation_ = 0;
  Answer result_;
};

}  // namespace orvane::platform
