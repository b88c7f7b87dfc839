// The bridge from bytes to reply on a fixed day: the request parser, the trust test, the routes,
// the time readers and the JSON writer must never crash, reading the bytes in pieces must give
// the same answer as reading them at once, and every reply must be a well-formed response.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCore/bridge/BridgeParsing.h"
#include "OrvaneCore/bridge/BridgeRoutes.h"
#include "OrvaneCore/bridge/BridgeWire.h"
#include "OrvaneCore/text/Text.h"

namespace {

using namespace orvane;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kPort = 47613;
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

// 30 March 2025 in Berlin, a daylight-saving day: two meetings and a block, and bookings kept
// by the core's block rules.
class FixedDay : public BridgeDay {
 public:
  FixedDay() : calendar_("Europe/Berlin") {
    Date day = calendar_.startOfDay(now_);
    events_ = {{"m1", "Standup", day + 9 * 3600.0, day + 10 * 3600.0, DayEvent::Kind::meeting},
               {"b/1", "Deep work", day + 11 * 3600.0, day + 12 * 3600.0, DayEvent::Kind::block},
               {"m:2", "Caf\xC3\xA9 \"1:1\"", day + 14 * 3600.0, day + 15 * 3600.0, DayEvent::Kind::meeting}};
  }

  State refresh() override { return State::ready; }
  Date now() const override { return now_; }
  const Calendar& calendar() const override { return calendar_; }
  WorkHours workHours() const override { return WorkHours(540, 1080); }
  const std::vector<DayEvent>& events() const override { return events_; }

  Pending<Result<DayEvent>> add(const std::string& title, Date start, Date end) override {
    return added(title, start, end);
  }
  Pending<Result<DayEvent>> move(const std::string& id, Date start, Date end) override {
    return moved(id, start, end);
  }
  Pending<Result<DayEvent>> remove(const std::string& id) override { return removed(id); }

 private:
  Result<DayEvent> added(const std::string& title, Date start, Date end) {
    std::string name(Text::trimmed(title, Text::Spaces::unicode));
    if (name.empty()) return Refusal::emptyTitle();
    auto r = BlockRules::validateRequest(start, end, std::nullopt, events_, today(), calendar_);
    if (!r) return r.refusal();
    events_.push_back({"new", name, r.value().start, r.value().end(), DayEvent::Kind::block});
    return events_.back();
  }
  Result<DayEvent> moved(const std::string& id, Date start, Date end) {
    DayEvent* e = find(id);
    if (!e) return Refusal::notFound();
    if (e->kind != DayEvent::Kind::block) return Refusal::notABlock();
    auto r = BlockRules::validateRequest(start, end, id, events_, today(), calendar_);
    if (!r) return r.refusal();
    e->start = r.value().start;
    e->end = r.value().end();
    return *e;
  }
  Result<DayEvent> removed(const std::string& id) {
    DayEvent* e = find(id);
    if (!e) return Refusal::notFound();
    if (e->kind != DayEvent::Kind::block) return Refusal::notABlock();
    return *e;
  }
  DateInterval today() const { return calendar_.dateInterval(Calendar::Component::day, now_); }
  DayEvent* find(const std::string& id) {
    for (DayEvent& e : events_)
      if (e.id == id) return &e;
    return nullptr;
  }

  Calendar calendar_;
  Date now_{1743330600};  // 12:30 in Berlin
  std::vector<DayEvent> events_;
};

// A response as the connector reads it: a known status line, the exact length, a JSON body.
void checkResponse(const BridgeReply& reply) {
  std::string bytes = BridgeWire::response(reply);
  check(reply.status == 200 || reply.status == 400 || reply.status == 403 || reply.status == 404 ||
        reply.status == 409);
  std::size_t head = bytes.find("\r\n\r\n");
  check(head != std::string::npos);
  std::string body = bytes.substr(head + 4);
  check(bytes.find("Content-Length: " + std::to_string(body.size()) + "\r\n") < head);
  check(Text::isUTF8(body));
  check(nlohmann::json::accept(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  HTTPRequest::ParseResult whole = HTTPRequest::parse(bytes);
  // Cut points taken from the input itself, so the fuzzer explores them too.
  std::size_t first = size == 0 ? 0 : data[0] % (size + 1);
  std::size_t second = size == 0 ? 0 : first + (data[size - 1] % (size - first + 1));
  HTTPRequest::Reader pieces;
  pieces.feed(bytes.substr(0, first));
  pieces.feed(bytes.substr(first, second - first));
  pieces.feed(bytes.substr(second));
  check(pieces.result() == whole);

  if (whole.kind == HTTPRequest::ParseResult::Case::invalid) checkResponse(BridgeRoutes::invalid());
  if (whole.kind == HTTPRequest::ParseResult::Case::complete) {
    check(whole.request.body.size() <= HTTPRequest::maxBody);
    FixedDay day, twin;
    BridgeReply asSent = BridgeRoutes::handle(whole.request, kPort, kSecret, day).result();
    checkResponse(asSent);
    // The bytes the listener sends are the reply's, whichever way they are written.
    check(BridgeRoutes::respond(whole.request, kPort, kSecret, twin).result() ==
          BridgeWire::response(asSent));
    // The same request from the connector, so every route is reached.
    HTTPRequest trusted = whole.request;
    trusted.headers.erase("origin");
    trusted.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
    trusted.headers[std::string(HTTPRequest::markerHeader)] = std::string(kSecret);
    BridgeReply reply = BridgeRoutes::handle(trusted, kPort, kSecret, day).result();
    checkResponse(reply);
    check(BridgeRoutes::respond(trusted, kPort, kSecret, twin).result() == BridgeWire::response(reply));
    check(reply.status != 403);
  }

  if (size <= 64) {
    static const Calendar calendar("Europe/Berlin");
    auto t = TimeParse::parse(bytes, Date(1743300000), calendar);  // a daylight-saving day
    if (t) check(t->seconds == t->seconds);
    TimeParse::iso(bytes, calendar);
  }
  return 0;
}
