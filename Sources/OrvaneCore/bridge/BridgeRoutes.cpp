#include "OrvaneCore/bridge/BridgeRoutes.h"

#include <optional>

#include "OrvaneCore/text/Json.h"
#include "OrvaneCore/text/Text.h"

namespace orvane::BridgeRoutes {
namespace {

const char* const kNoEndpoint = "No such endpoint.";
const char* const kPostFields = "Send title, start and end. Times like \"16:00\" (today) or ISO 8601.";
const char* const kPutFields = "Send start and end. Times like \"16:00\" (today) or ISO 8601.";

BridgeReply error(int status, std::string_view text) {
  return {status, {{"error", std::string(text)}}};
}

// Only a string is read as a time; numbers, null and missing members give none.
std::optional<Date> time(const nlohmann::json* value, const BridgeDay& day) {
  if (!value || !value->is_string()) return std::nullopt;
  return TimeParse::parse(value->get_ref<const std::string&>(), day.now(), day.calendar());
}

BridgeReply result(const Result<DayEvent>& r, bool deleted, const Calendar& calendar) {
  if (r.ok()) return {200, {{deleted ? "deleted" : "block", BridgeWire::event(r.value(), calendar)}}};
  return error(r.refusal().kind() == Refusal::Kind::notFound ? 404 : 409, r.refusal().message());
}

// A write's reply, once it is done; the day's calendar is read now, as it is when the write
// starts.
Pending<BridgeReply> result(const Pending<Result<DayEvent>>& r, bool deleted, const Calendar& calendar) {
  return r.then([deleted, calendar](const Result<DayEvent>& done) -> Pending<BridgeReply> {
    return result(done, deleted, calendar);
  });
}

}  // namespace

BridgeReply invalid() {
  return error(400, badRequest);
}

namespace {

// A request the bridge does not serve at all: an untrusted caller, or no calendar to read.
std::optional<BridgeReply> refusal(const HTTPRequest& request, int port, std::string_view secret,
                                   BridgeDay& day) {
  if (!request.isTrustedLocalCall(port, secret)) return error(403, untrusted);
  switch (day.refresh()) {
    case BridgeDay::State::ready:
      return std::nullopt;
    case BridgeDay::State::closed:
      return error(409, noCalendar);
    case BridgeDay::State::reading: {
      // A day that lacks events is never answered as whole, and a booking is never checked
      // against one: the caller asks again once the calendars are read.
      BridgeReply later = error(503, stillReading);
      later.retryAfter = retryAfterSeconds;
      return later;
    }
  }
  return std::nullopt;
}

bool isToday(const std::string& method, const std::vector<std::string>& segments) {
  return method == "GET" && segments == std::vector<std::string>{"api", "v1", "today"};
}

// Every route of a trusted request on a day that is up to date.
Pending<BridgeReply> route(const HTTPRequest& request, BridgeDay& day) {
  if (request.body.size() > maxBody) return invalid();
  std::vector<std::string> segments = BridgeWire::segments(request.path);
  // Read with the bounds of any document from outside: nesting and memory stay small.
  nlohmann::json body = request.body.empty() ? nlohmann::json::object() : Json::parse(request.body);
  if (!body.is_object()) body = nlohmann::json::object();
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
  };
  auto isBlocks = [&](std::size_t count) {
    return segments.size() == count && segments[0] == "api" && segments[1] == "v1" && segments[2] == "blocks";
  };

  const std::string& method = request.method;
  if (isToday(method, segments))
    return BridgeReply{200, BridgeWire::day(day.now(), day.calendar(), day.workHours(), day.events())};
  if (method == "POST" && isBlocks(3)) {
    const nlohmann::json* title = member("title");
    auto start = time(member("start"), day);
    auto end = time(member("end"), day);
    if (!title || !title->is_string() || !start || !end) return error(400, kPostFields);
    // Control characters from outside never reach a calendar file or a window title; a tab
    // reads as a space.
    return result(day.add(Text::withoutControls(title->get_ref<const std::string&>()), *start, *end), false,
                  day.calendar());
  }
  if (method == "PUT" && isBlocks(4)) {
    auto start = time(member("start"), day);
    auto end = time(member("end"), day);
    if (!start || !end) return error(400, kPutFields);
    return result(day.move(BridgeWire::percentDecoded(segments[3]), *start, *end), false, day.calendar());
  }
  if (method == "DELETE" && isBlocks(4))
    return result(day.remove(BridgeWire::percentDecoded(segments[3])), true, day.calendar());
  return error(404, kNoEndpoint);
}

}  // namespace

Pending<BridgeReply> handle(const HTTPRequest& request, int port, std::string_view secret, BridgeDay& day) {
  if (auto refused = refusal(request, port, secret, day)) return *refused;
  return route(request, day);
}

Pending<std::string> respond(const HTTPRequest& request, int port, std::string_view secret, BridgeDay& day) {
  auto bytes = [](const BridgeReply& reply) -> Pending<std::string> { return BridgeWire::response(reply); };
  if (auto refused = refusal(request, port, secret, day)) return bytes(*refused);
  // The day, the largest answer, is written by the day itself: perhaps off this thread.
  if (request.body.size() <= maxBody && isToday(request.method, BridgeWire::segments(request.path)))
    return day.dayResponse();
  return route(request, day).then(bytes);
}

}  // namespace orvane::BridgeRoutes
