/*
 * Checks the text the bridge sends. BridgeWire::serialize writes JSON with keys in sorted order,
 * two-space indentation, " : " between key and value, "/" escaped, and U+FFFD in place of bytes
 * that are not UTF-8. BridgeWire::response wraps that body in an HTTP/1.1 reply with a status
 * text, a JSON content type, an exact Content-Length, an optional Retry-After and Connection:
 * close. The second test sends whole days of DayEvents through event and day in several zones and
 * checks that each reply parses and announces its true length. The third test checks how request
 * paths split into segments and how percent escapes decode.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneCore/bridge/BridgeWire.h"
#include "OrvaneCore/time/ClockStyle.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

TEST(BridgeWire, RepliesAsTheConnectorExpectsThem) {
  nlohmann::json block = {{"title", "Write launch post"},
                          {"start", "16:00"},
                          {"end", "17:30"},
                          {"kind", "block"},
                          {"id", "a/b"},
                          {"startISO", "2025-06-02T16:00:00+02:00"},
                          {"endISO", "2025-06-02T17:30:00+02:00"}};
  // body is reused below, so the Content-Length expected in the 200 reply is measured on
  // serialize's own output.
  std::string body = BridgeWire::serialize({{"block", block}});
  // The insertion order above is title, start, end, and so on, but the text comes out sorted
  // ("end" < "endISO" < "id"), and the "/" in "a/b" is written as "\/".
  EXPECT_EQ(body,
            "{\n"
            "  \"block\" : {\n"
            "    \"end\" : \"17:30\",\n"
            "    \"endISO\" : \"2025-06-02T17:30:00+02:00\",\n"
            "    \"id\" : \"a\\/b\",\n"
            "    \"kind\" : \"block\",\n"
            "    \"start\" : \"16:00\",\n"
            "    \"startISO\" : \"2025-06-02T16:00:00+02:00\",\n"
            "    \"title\" : \"Write launch post\"\n"
            "  }\n"
            "}");
  // Status 200 gets the reason "OK", each header ends in CRLF, and an empty line separates the
  // headers from the body.
  EXPECT_EQ(BridgeWire::response({200, {{"block", block}}}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // Only the first 24 characters are compared: the 409 status line plus the "C" that begins the
  // next header. In the 503 case below, the 19 in Content-Length counts "{", newline, two spaces,
  // "\"error\"", " : ", "\"x\"", newline and "}".
  EXPECT_EQ(BridgeWire::response({409, {{"error", "x"}}}).substr(0, 24), "HTTP/1.1 409 Conflict\r\nC");
  // A caller told to come back later hears when.
  EXPECT_EQ(BridgeWire::response({503, {{"error", "x"}}, 2}),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 19\r\n"
            "Retry-After: 2\r\nConnection: close\r\n\r\n{\n  \"error\" : \"x\"\n}");

  // Empty containers spread over lines; arrays of objects; the escapes of the platform's writer.
  EXPECT_EQ(BridgeWire::serialize({{"items", nlohmann::json::array()}, {"w", nlohmann::json::object()}}),
            "{\n  \"items\" : [\n\n  ],\n  \"w\" : {\n\n  }\n}");
  // Objects inside an array are indented one level deeper than the array's brackets, and each one
  // is spread over its own lines.
  EXPECT_EQ(
      BridgeWire::serialize({{"items", {{{"a", "1"}}, {{"b", "2"}}}}}),
      "{\n  \"items\" : [\n    {\n      \"a\" : \"1\"\n    },\n    {\n      \"b\" : \"2\"\n    }\n  ]\n}");
  EXPECT_EQ(BridgeWire::serialize({{"t", "q\"\\/\b\f\n\r\t\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80"}}),
            "{\n  \"t\" : \"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80\"\n}");
  // Bytes that are not UTF-8 never make the reply invalid JSON.
  std::string bad = BridgeWire::serialize({{"t", std::string("a\xFF\xC3(b\xED\xA0\x80")}});
  // In the expected text, \xFF gives one U+FFFD, \xC3 cut short by "(" gives one, and the
  // three-byte sequence after "b" gives three.
  EXPECT_EQ(bad, "{\n  \"t\" : \"a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n}");
  // accept parses the text without throwing, which confirms that the replacements produced valid
  // JSON.
  EXPECT_TRUE(nlohmann::json::accept(bad));
}

// The day as it goes out: escapes, bytes that are not UTF-8, zones east and west, a
// daylight-saving day, no events at all; always JSON of the announced length.
TEST(BridgeWire, TheDayInEveryZoneAndText) {
  // Each case is a zone, a local date, and the (id, title) pairs that become that day's events in
  // list order.
  struct Case {
    const char* zone;
    int y, m, d;
    std::vector<std::pair<std::string, std::string>> idsAndTitles;
  } cases[] = {
      {"Europe/Berlin", 2025, 3, 30,  // the clocks go forward
       {{"m1", "Standup"}, {"b/1", "Deep \"work\" \\ a/b"}, {"x", "\x01\t\x7f"}}},
      {"Pacific/Chatham", 2025, 4, 6,  // and back, from +13:45
       {{"caf\xC3\xA9", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"bad", "a\xFF\xC3(b"}}},
      {"America/St_Johns", 2025, 11, 2, {{"", ""}}},
      {"UTC", 2025, 6, 2, {}},
      // Replies much longer, and much shorter, than a day's usual length.
      {"UTC", 2025, 6, 3, {{"long", std::string(5000, 'x')}}},
      {"UTC", 2025, 6, 4, std::vector<std::pair<std::string, std::string>>(36, {"i", "t"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    Calendar cal(c.zone);
    // Starting from noon, startOfDay gives that day's local midnight, even on a day whose length
    // is not 24 hours.
    Date midnight = cal.startOfDay(test::at(cal, c.y, c.m, c.d, 12));
    std::vector<DayEvent> events;
    long minute = 30;
    for (const auto& [id, title] : c.idsAndTitles) {
      // Kinds alternate: index 0 is a meeting, index 1 a block, index 2 a meeting, and so on.
      auto kind = events.size() % 2 ? DayEvent::Kind::block : DayEvent::Kind::meeting;
      // Every event lasts 95 minutes. The first runs from minute 30 to minute 125 after midnight.
      events.emplace_back(id, title, cal.date(minute, midnight), cal.date(minute + 95, midnight), kind);
      // Many events: back to back, into the next days.
      minute += c.idsAndTitles.size() > 6 ? 95 : 225;
    }
    // now is 847 minutes after midnight, which is 14:07 on a day of ordinary length.
    Date now = cal.date(14 * 60 + 7, midnight);
    // Times read as the day's other clock texts do.
    for (const DayEvent& e : events) {
      // Each event's start and end text must equal Format::time in 24-hour style in that calendar,
      // so the bridge and the views show the same clock text.
      nlohmann::json written = BridgeWire::event(e, cal);
      EXPECT_EQ(written["start"], Format::time(e.start, ClockStyle::twentyFour, cal));
      EXPECT_EQ(written["end"], Format::time(e.end, ClockStyle::twentyFour, cal));
    }
    // Work hours 540 to 1080 (09:00 to 18:00) and 0 to 1440 (the whole day) are both tried.
    for (WorkHours work : {WorkHours(540, 1080), WorkHours(0, 1440)}) {
      nlohmann::json day = BridgeWire::day(now, cal, work, events);
      std::string sent = BridgeWire::response({200, day});
      // The body begins just after the first empty line, four bytes past where the CRLF CRLF is
      // found.
      std::size_t body = sent.find("\r\n\r\n") + 4;
      // The announced length must equal the bytes actually sent, which include multi-byte titles,
      // replacement characters and the 5000-character title.
      EXPECT_NE(sent.find("Content-Length: " + std::to_string(sent.size() - body) + "\r\n"), std::string::npos);
      EXPECT_TRUE(nlohmann::json::accept(sent.substr(body)));
      EXPECT_EQ(day["now"], Format::time(now, ClockStyle::twentyFour, cal));
      // workHours in the reply is work.span(now, cal) written in 24-hour clock text.
      EXPECT_EQ(day["workHours"]["start"],
                Format::time(work.span(now, cal).start, ClockStyle::twentyFour, cal));
      EXPECT_EQ(day["workHours"]["end"],
                Format::time(work.span(now, cal).end(), ClockStyle::twentyFour, cal));
    }
  }
}

TEST(BridgeWire, PathSegmentsAndPercentDecoding) {
  // Empty segments from "//" and from the trailing "/" are dropped, and everything from "?" on is
  // ignored, so "a=/b" adds nothing.
  EXPECT_EQ(BridgeWire::segments("/api//v1/today/?a=/b"), (std::vector<std::string>{"api", "v1", "today"}));
  // A path that is only a query yields no segments at all.
  EXPECT_TRUE(BridgeWire::segments("??").empty());
  struct Case {
    const char* segment;
    const char* decoded;
  } cases[] = {
      {"a%3Ab%2Fc%40d", "a:b/c@d"}, {"caf%C3%A9", "caf\xC3\xA9"}, {"50%", "50%"},
      {"%4", "%4"},                 {"%zz", "%zz"},              {"%FF", "%FF"},
      {"%C3", "%C3"},  // decodes to bytes that are not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    // A % not followed by two hex digits stays literal. When the decoded bytes would not be valid
    // UTF-8, the segment comes back as written.
    EXPECT_EQ(BridgeWire::percentDecoded(c.segment), c.decoded);
  }
  // %00 decodes to a real NUL byte, so the expected string is built with an explicit length of 2;
  // a C string would stop at the NUL.
  EXPECT_EQ(BridgeWire::percentDecoded("%00x"), std::string("\0x", 2));
}

}  // namespace
}  // namespace orvane
