#pragma once
// A second client of the test session's EDS, on libecal directly: it seeds calendars the way
// other programs do and checks what Vantor wrote. No Qt here (GLib's headers come first).
#include <string>
#include <vector>

namespace orvane::test {

class EdsPeer {
 public:
  // A new local calendar (created through the registry, as a calendar program would).
  static std::string addCalendar(const std::string& title, const std::string& color = {});
  static void removeCalendar(const std::string& sourceUid);
  // The uid of the first calendar with this title, or empty.
  static std::string calendarNamed(const std::string& title);
  static std::vector<std::string> calendarTitles();

  // Imports a VCALENDAR text (with its VTIMEZONEs) into the calendar.
  static void import(const std::string& sourceUid, const std::string& ics);
  // Removes the event with this UID, every occurrence.
  static void remove(const std::string& sourceUid, const std::string& uid);
  // Each occurrence in [from, to) (seconds since 1970) as "SUMMARY@start-end", from EDS's own
  // time-range query and expansion on a fresh connection, sorted; dates and floating times in
  // `zone` (UTC when none is given).
  static std::vector<std::string> occurrences(const std::string& sourceUid, long long from, long long to,
                                              const std::string& zone = {});
  // Each event's DTSTAMP (seconds since 1970), sorted.
  static std::vector<long long> stamps(const std::string& sourceUid);

  // One calendar kept open, so that a change sent while EDS is stopped queues right behind what
  // others sent before it.
  class Connection {
   public:
    explicit Connection(const std::string& sourceUid);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // As EdsPeer::import; waits for EDS's reply (from any thread).
    void import(const std::string& ics);

   private:
    void* client_;
  };
};

}  // namespace orvane::test
