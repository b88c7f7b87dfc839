#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/bridge/BridgeParsing.h"
#include "OrvaneCore/bridge/BridgeWire.h"
#include "OrvaneCore/day/BlockRules.h"
#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/day/Pending.h"
#include "OrvaneCore/time/Calendar.h"

namespace orvane {

// The day the bridge reads and books through; the application's day model stands behind it.
class BridgeDay {
 public:
  virtual ~BridgeDay() = default;

  enum class State {
    ready,    // the day is whole
    closed,   // the calendar cannot be read
    reading,  // the calendar is still being read for the first time: the day may lack events
  };
  // Brings the day up to date for a trusted request.
  virtual State refresh() = 0;
  virtual Date now() const = 0;
  virtual const Calendar& calendar() const = 0;
  virtual WorkHours workHours() const = 0;
  virtual const std::vector<DayEvent>& events() const = 0;
  // The day as it is now, as a value that stays as it is.
  virtual BridgeWire::DayValue value() const {
    return {now(), calendar(), workHours(), std::make_shared<const std::vector<DayEvent>>(events())};
  }
  // The whole response to a GET of the day as it is now: here at once; a day model may write
  // it out on another thread and answer later.
  virtual Pending<std::string> dayResponse() { return BridgeWire::dayResponse(value()); }
  // Writes answer once the calendar has: at once, or later on the same thread.
  virtual Pending<Result<DayEvent>> add(const std::string& title, Date start, Date end) = 0;
  virtual Pending<Result<DayEvent>> move(const std::string& id, Date start, Date end) = 0;
  virtual Pending<Result<DayEvent>> remove(const std::string& id) = 0;
};

// From a parsed request to the reply: the trust test, then GET /api/v1/today, POST
// /api/v1/blocks, PUT and DELETE /api/v1/blocks/{id}.
namespace BridgeRoutes {

inline constexpr std::string_view badRequest = "Bad request.";
inline constexpr std::string_view untrusted = "Only the Vantor connector on this computer can call this.";
// Where calendars come from here: the desktop's calendar service, or Vantor's own folder.
inline constexpr std::string_view noCalendar =
    "Vantor can't see the calendar. Start Evolution Data Server, or let Vantor read and write its calendar "
    "folder.";
inline constexpr std::string_view stillReading = "Vantor is still reading your calendars.";
// The largest body a route reads: a block request is a title and two times. A larger one is
// refused as a bad request before it is parsed, like a body over the parser's limit.
inline constexpr std::size_t maxBody = 8192;
// Seconds a caller is told to wait before asking again while the calendars are read.
inline constexpr int retryAfterSeconds = 2;

// `port` and `secret` are what the trust test checks the request against. Reads answer at once;
// writes once the day's calendar has (`day` need not outlive the answer).
Pending<BridgeReply> handle(const HTTPRequest& request, int port, std::string_view secret, BridgeDay& day);
// The same answer as the bytes that go out: `BridgeWire::response(handle(...))`.
Pending<std::string> respond(const HTTPRequest& request, int port, std::string_view secret, BridgeDay& day);

// The reply to bytes that can never form a request.
BridgeReply invalid();

}  // namespace BridgeRoutes

}  // namespace orvane
