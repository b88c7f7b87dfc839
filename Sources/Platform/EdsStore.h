#pragma once
#include <QObject>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvaneCore/Date.h"
#include "Platform/EventStore.h"

namespace orvane::platform {

// The desktop's calendar store, Evolution Data Server (EDS), reached over the session bus.
//
// It connects in the background: `start()` returns at once, and calendars join (with a
// `changed()`) as EDS connects them. Reads are answered from what EDS's views reported, so they
// never wait on EDS; every call into EDS carries a deadline. When EDS is absent, hung or dies,
// the store lists nothing, logs once, and connects again when EDS is back.
// Main thread only; EDS's replies arrive through Qt's GLib event dispatcher.
class EdsStore : public QObject {
  Q_OBJECT
 public:
  using EventStatus = EventStore::EventStatus;
  using ParticipantStatus = EventStore::ParticipantStatus;
  using Participant = EventStore::Participant;

  struct Calendar {
    std::string calendarIdentifier;  // "eds-" and the source's uid, free of '/'
    std::string title;
    bool allowsContentModifications = false;  // as EDS reports after connecting
    std::string color;                        // "#rrggbb", or empty when the source has none
  };

  // One occurrence. A new event is made by filling calendarIdentifier, title and the dates.
  struct Event {
    std::string eventIdentifier;  // stable per occurrence, free of '/'
    std::string calendarIdentifier;
    std::string title;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    EventStatus status = EventStatus::none;
    std::vector<Participant> attendees;
  };

  // A failed write; what() is a plain sentence for the user.
  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  static constexpr const char* identifierPrefix = "eds-";

  // `timeZoneID` is the user's zone (empty: the system's): the default zone of every calendar,
  // for floating times. `deadlineMs` bounds every call into EDS.
  explicit EdsStore(std::string timeZoneID = {}, int deadlineMs = 3000);
  ~EdsStore() override;

  // Starts connecting (again). Does nothing while connecting or connected.
  void start();
  // The source registry answered and its calendars are being connected.
  bool connected() const;
  // True once the first attempt ended, connected or not.
  bool settled() const;

  // The connected calendars, sorted by identifier.
  std::vector<Calendar> calendars() const;
  // Occurrences overlapping the interval (EDS's own expansion), of the given calendars or of all.
  std::vector<Event> events(DateInterval interval,
                            const std::optional<std::vector<std::string>>& calendarIdentifiers = std::nullopt);
  // The addresses that count as the user in calendars whose account names no address.
  void setFallbackOwners(std::set<std::string> addresses);

  // A new local calendar with this title. Throws Error.
  Calendar saveCalendar(const std::string& title);
  // Writes a new event, or this occurrence's new times (only this occurrence). Throws Error.
  void save(Event& event);
  // Removes this occurrence only. Throws Error.
  void remove(const Event& event);

 Q_SIGNALS:
  void changed();

 private:
  struct Impl;
  std::shared_ptr<Impl> d_;
};

}  // namespace orvane::platform
