#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Calendar.h"

namespace orvane {

// What the bridge answers: an HTTP status and a JSON value.
struct BridgeReply {
  int status = 200;
  nlohmann::json body;
  // When above 0, a "Retry-After" header with this many seconds.
  int retryAfter = 0;
  bool operator==(const BridgeReply&) const = default;
};

// The bridge's wire format: replies, paths and the JSON of the day.
namespace BridgeWire {

// The JSON text of a reply: two-space indentation, " : " after keys, keys sorted, "/" written as
// "\/", empty containers spread over lines, no final line break. Strings that are not valid
// UTF-8 have each bad byte replaced by U+FFFD.
std::string serialize(const nlohmann::json& value);
// The whole response: status line, JSON content type, length, "Retry-After" when the reply
// asks for a later try, "Connection: close", body.
std::string response(const BridgeReply& reply);
std::string_view reasonPhrase(int status);

// The path's pieces between "/", before any "?", empty pieces dropped.
std::vector<std::string> segments(std::string_view path);
// The segment with its percent-encoding removed; unchanged when that is not valid (a stray
// "%", or bytes that are not UTF-8).
std::string percentDecoded(std::string_view segment);

// The instant as an internet date-time in the calendar's zone, ASCII digits:
// 2025-06-02T09:05:00+02:00, or Z for UTC.
std::string isoStamp(Date date, const Calendar& calendar);
// The day of the instant in the calendar's zone as yyyy-MM-dd, ASCII digits.
std::string dayStamp(Date date, const Calendar& calendar);

// One event: id, title, kind, 24-hour start and end, and both as internet date-times.
nlohmann::json event(const DayEvent& event, const Calendar& calendar);
// The day: its date, the time now, the work hours, the booked time in them and every event.
nlohmann::json day(Date now, const Calendar& calendar, const WorkHours& workHours,
                   const std::vector<DayEvent>& events);

// A day as the bridge answers it, fixed once taken: its events are shared, not copied, and
// nothing in it changes, so it may be written out on any thread.
struct DayValue {
  Date now;
  Calendar calendar;
  WorkHours workHours;
  std::shared_ptr<const std::vector<DayEvent>> events;
};
// The whole response to a GET of the day: `response` of a 200 with `day(...)`.
std::string dayResponse(const DayValue& day);

}  // namespace BridgeWire

}  // namespace orvane
