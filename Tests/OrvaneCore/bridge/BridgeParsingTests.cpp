/*
 * Pins down the bridge's request parsing, its trust check and its time parsing. Each request row
 * is fed whole to parse and in pieces to a Reader, split once at every position and then one byte
 * at a time; all must agree on the expected result. Size limits on the head and body are tested at
 * the exact boundary. The trust check is given headers directly. TimeParse turns clock times and
 * date-times into instants through a given calendar, including on days where the clock skips or
 * repeats.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCore/bridge/BridgeParsing.h"
#include "TestSupport/WallClock.h"

namespace orvane {

// Declared ahead of PrintTo so gtest can print a ParseResult readably when an expectation fails.
std::string describe(const HTTPRequest::ParseResult& r);
void PrintTo(const HTTPRequest::ParseResult& r, std::ostream* os) {
  *os << describe(r);
}

using Result = HTTPRequest::ParseResult;
using Headers = std::map<std::string, std::string>;
using test::at;

std::string describe(const Result& r) {
  switch (r.kind) {
    case Result::Case::incomplete:
      return "incomplete";
    case Result::Case::invalid:
      return "invalid";
    case Result::Case::complete:
      break;
  }
  // Only a complete result carries a request to show; the body is cut to its first 40 bytes to
  // keep failure messages short.
  std::string s = "complete " + r.request.method + " " + r.request.path + " {";
  for (const auto& [k, v] : r.request.headers) s += k + "=" + v + ";";
  return s + "} body[" + std::to_string(r.request.body.size()) + "]=" + r.request.body.substr(0, 40);
}

namespace {

// What a connection that received `data` in the given pieces ends up with: the first complete
// or invalid answer stands, as the bridge stops reading there.
Result readInPieces(const std::string& data, const std::vector<std::size_t>& cuts) {
  // Each cut is an end offset into data, so cuts must be ascending, or cut - from would wrap
  // around.
  HTTPRequest::Reader reader;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reader.feed(std::string_view(data).substr(from, cut - from));
    from = cut;
  }
  // The tail after the last cut is always fed, so an empty cut list sends the whole data in one
  // call.
  reader.feed(std::string_view(data).substr(from));
  return reader.result();
}

// Builds the expected complete result; headers are compared as stored, so names must be given
// lower-case as the parser stores them.
Result complete(std::string method, std::string path, Headers headers = {}, std::string body = {}) {
  return Result::complete(
      HTTPRequest(std::move(method), std::move(path), std::move(headers), std::move(body)));
}

struct Row {
  const char* name;
  std::string data;
  Result expected;
};

// The expected results encode the parser's rules. The head ends only at CRLF CRLF, and the request
// line needs exactly three space-separated words, the third starting with HTTP/. Header names are
// lower-cased and values trimmed, and the head must be valid UTF-8. Content-Length must be a
// single unsigned number no larger than the body limit. Any transfer coding, folded line or
// repeated Host is refused.
std::vector<Row> requestTable() {
  const std::string get = "GET /api/v1/today HTTP/1.1\r\n";
  return {
      {"bare request line", get + "\r\n", complete("GET", "/api/v1/today")},
      {"no blank line yet", get + "Host: a\r\n", Result::incomplete()},
      {"nothing yet", "", Result::incomplete()},
      {"line feeds alone do not end the head", "GET / HTTP/1.1\nHost: a\n\n", Result::incomplete()},
      {"runs of spaces between the words", "GET  /a   HTTP/1.1\r\n\r\n", complete("GET", "/a")},
      {"method and path keep their case", "get /A?x=1 HTTP/1.0\r\n\r\n", complete("get", "/A?x=1")},
      {"two words", "GET /\r\n\r\n", Result::invalid()},
      {"four words", "GET / HTTP/1.1 x\r\n\r\n", Result::invalid()},
      {"third word not HTTP/", "GET / http/1.1\r\n\r\n", Result::invalid()},
      {"tab is not a word break", "GET\t/ HTTP/1.1\r\n\r\n", Result::invalid()},
      {"header without colon", get + "Host\r\n\r\n", Result::invalid()},
      {"whitespace-only header line", get + " \t\r\n\r\n", Result::invalid()},
      {"names lower-cased, values trimmed with case kept, last wins",
       get + "HoSt: \t LOCALHOST:1 \t\r\nX-A:1\r\nx-a : b:c\r\n: empty name\r\n\r\n",
       complete("GET", "/api/v1/today", {{"host", "LOCALHOST:1"}, {"x-a", "b:c"}, {"", "empty name"}})},
      {"UTF-8 in a value", get + "X-Name: caf\xC3\xA9\r\n\r\n",
       complete("GET", "/api/v1/today", {{"x-name", "caf\xC3\xA9"}})},
      {"invalid UTF-8 in the head", get + "X-Name: caf\xE9\r\n\r\n", Result::invalid()},
      {"overlong UTF-8 in the head", get + "X: \xC0\xAF\r\n\r\n", Result::invalid()},
      {"UTF-8 surrogate in the head", get + "X: \xED\xA0\x80\r\n\r\n", Result::invalid()},
      {"body still coming", "POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\n1234", Result::incomplete()},
      {"bytes after the body are ignored", "POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789AB",
       complete("POST", "/b", {{"content-length", "10"}}, "0123456789")},
      {"body may hold a blank line", "POST /b HTTP/1.1\r\nContent-Length: 6\r\n\r\na\r\n\r\nbc",
       complete("POST", "/b", {{"content-length", "6"}}, "a\r\n\r\nb")},
      {"plus sign and leading zeros", "POST /b HTTP/1.1\r\nContent-Length: +005\r\n\r\nhello",
       complete("POST", "/b", {{"content-length", "+005"}}, "hello")},
      {"length above the limit", "POST /b HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", Result::invalid()},
      {"huge length", "POST /b HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       Result::invalid()},
      {"negative length", "POST /b HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Result::invalid()},
      {"letters as length", "POST /b HTTP/1.1\r\nContent-Length: ten\r\n\r\n", Result::invalid()},
      {"empty length", "POST /b HTTP/1.1\r\nContent-Length:\r\n\r\n", Result::invalid()},
      {"sign alone", "POST /b HTTP/1.1\r\nContent-Length: +\r\n\r\n", Result::invalid()},
      {"duplicate length, same value", "POST /b HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx",
       Result::invalid()},
      {"duplicate length, other value",
       "POST /b HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy", Result::invalid()},
      {"transfer coding", "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       Result::invalid()},
      {"transfer coding beside a length",
       "POST /b HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: identity\r\n\r\nabc", Result::invalid()},
      {"folded line that looks like a header", get + "X-A: 1\r\n Host: localhost:47613\r\n\r\n",
       Result::invalid()},
      {"folded line after a tab", get + "X-A: 1\r\n\tmore: text\r\n\r\n", Result::invalid()},
      {"first header folded", get + " Host: localhost:47613\r\n\r\n", Result::invalid()},
      {"two host lines", get + "Host: evil.example\r\nHost: localhost:47613\r\n\r\n", Result::invalid()},
      {"two host lines, same value", get + "host: localhost:1\r\nHOST: localhost:1\r\n\r\n",
       Result::invalid()},
      {"second request on the same bytes is ignored", get + "\r\nDELETE /api/v1/blocks/x HTTP/1.1\r\n\r\n",
       complete("GET", "/api/v1/today")},
  };
}

TEST(HTTPRequestParse, TableWholeAndSplitAtEveryByte) {
  for (const Row& row : requestTable()) {
    SCOPED_TRACE(row.name);
    // Comparing descriptions first gives a readable failure message; the next line then checks
    // full equality.
    EXPECT_EQ(describe(HTTPRequest::parse(row.data)), describe(row.expected));
    EXPECT_EQ(HTTPRequest::parse(row.data), row.expected);
    // Cuts run from 0 to the full size, so an empty first or last piece is fed as well.
    for (std::size_t cut = 0; cut <= row.data.size(); ++cut)
      ASSERT_EQ(readInPieces(row.data, {cut}), row.expected) << "split at " << cut;
    std::vector<std::size_t> everyByte;
    // Positions 1 to size - 1 split the data into single bytes.
    for (std::size_t i = 1; i < row.data.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(readInPieces(row.data, everyByte), row.expected) << "one byte at a time";
  }
}

TEST(HTTPRequestParse, HeadAndBodyLimits) {
  const std::size_t max = HTTPRequest::maxBody;
  // "GET /" is 5 bytes, so this is exactly maxBody bytes with no line end at all.
  std::string noEnd = "GET /" + std::string(max - 5, 'a');
  ASSERT_EQ(noEnd.size(), max);
  // Without a blank line: incomplete up to and including 65,536 bytes, invalid from 65,537 on.
  EXPECT_EQ(HTTPRequest::parse(noEnd), Result::incomplete());
  EXPECT_EQ(HTTPRequest::parse(noEnd + "a"), Result::invalid());
  // Even when the last piece holds only the single byte over the limit, the reader turns invalid.
  EXPECT_EQ(readInPieces(noEnd + "a", {1000, max}), Result::invalid());

  // A head that ends on the last allowed byte is read; one byte later it never is, however
  // the bytes arrive.
  std::string head = "GET /" + std::string(max - 5 - 13, 'a') + " HTTP/1.1\r\n\r\n";
  // 5 + (max - 18) + 13 bytes: the blank line ends exactly on byte maxBody.
  ASSERT_EQ(head.size(), max);
  EXPECT_EQ(HTTPRequest::parse(head).kind, Result::Case::complete);
  // Putting one more 'a' into the path makes the same head one byte longer than allowed.
  std::string tooLong = "GET /a" + head.substr(5);
  // Whole, cut at the limit, two bytes before it and early on: the answer is invalid every way.
  for (std::vector<std::size_t> cuts : std::vector<std::vector<std::size_t>>{{}, {max}, {max - 2}, {7}})
    EXPECT_EQ(readInPieces(tooLong, cuts), Result::invalid());
  EXPECT_EQ(HTTPRequest::parse(tooLong), Result::invalid());

  // The largest body.
  std::string post = "POST /b HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(max, 'x');
  // A body of the full maxBody bytes after the head is accepted as complete.
  Result r = HTTPRequest::parse(post);
  ASSERT_EQ(r.kind, Result::Case::complete);
  EXPECT_EQ(r.request.body.size(), max);
  EXPECT_EQ(readInPieces(post, {20, 50, 60000}), r);
  // One byte short of the declared length, the request stays incomplete.
  EXPECT_EQ(HTTPRequest::parse(post.substr(0, post.size() - 1)), Result::incomplete());
}

TEST(HTTPRequestParse, ReaderIgnoresBytesAfterItsAnswer) {
  HTTPRequest::Reader reader;
  // A request line of one word is invalid at once, and the reader counts as finished.
  reader.feed("GET\r\n\r\n");
  ASSERT_TRUE(reader.finished());
  // A valid request fed afterwards leaves the earlier invalid answer standing.
  reader.feed("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reader.result(), Result::invalid());
}

TEST(HTTPRequestTrust, OnlyTheConnectorOnThisMachine) {
  const std::string secret = "9f942ae6bbb1fb5a447e08554179a859";
  struct Case {
    const char* name;
    Headers headers;
    bool trusted;
  } cases[] = {
      {"loopback address", {{"host", "127.0.0.1:47613"}, {"x-vantor-connector", secret}}, true},
      {"localhost", {{"host", "localhost:47613"}, {"x-vantor-connector", secret}}, true},
      {"upper-case host", {{"host", "LOCALHOST:47613"}, {"x-vantor-connector", secret}}, false},
      {"another port", {{"host", "127.0.0.1:47614"}, {"x-vantor-connector", secret}}, false},
      {"longer port", {{"host", "localhost:476130"}, {"x-vantor-connector", secret}}, false},
      {"no port", {{"host", "127.0.0.1"}, {"x-vantor-connector", secret}}, false},
      {"other loopback spelling", {{"host", "[::1]:47613"}, {"x-vantor-connector", secret}}, false},
      {"host with that prefix",
       {{"host", "localhost:47613.evil.example"}, {"x-vantor-connector", secret}},
       false},
      {"evil host", {{"host", "evil.example"}, {"x-vantor-connector", secret}}, false},
      {"no host", {{"x-vantor-connector", secret}}, false},
      {"any origin",
       {{"host", "localhost:47613"}, {"x-vantor-connector", secret}, {"origin", "null"}},
       false},
      {"empty origin", {{"host", "localhost:47613"}, {"x-vantor-connector", secret}, {"origin", ""}}, false},
      {"no marker", {{"host", "localhost:47613"}}, false},
      {"wrong marker", {{"host", "localhost:47613"}, {"x-vantor-connector", "1"}}, false},
      {"marker one character short",
       {{"host", "localhost:47613"}, {"x-vantor-connector", secret.substr(0, secret.size() - 1)}},
       false},
      {"marker in other case",
       {{"host", "localhost:47613"}, {"x-vantor-connector", "9F2C4E1A7B3D5F60A1B2C3D4E5F60718"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Headers go straight into the constructor here, so their names are already lower-case.
    EXPECT_EQ(HTTPRequest("GET", "/", c.headers, "").isTrustedLocalCall(47613, secret), c.trusted);
  }
  // Without a secret nothing is trusted, not even an empty marker.
  EXPECT_FALSE(HTTPRequest("GET", "/", {{"host", "localhost:1"}, {"x-vantor-connector", ""}}, "")
                   .isTrustedLocalCall(1, ""));
  // Header names arrive in any case.
  auto parsed = HTTPRequest::parse(
      "GET / HTTP/1.1\r\nHOST: localhost:47613\r\nX-Vantor-Connector: " + secret + "\r\n\r\n");
  // parse lower-cases names, so headers sent as HOST and in mixed case still pass the check.
  EXPECT_TRUE(parsed.request.isTrustedLocalCall(47613, secret));
}

TEST(TimeParse, ClockTimesOfToday) {
  Calendar cal("Europe/Berlin");
  Date today = at(cal, 2025, 6, 2, 10, 17);
  struct Case {
    const char* text;
    // Hours and minutes may be one digit or carry leading zeros. am/pm takes hours 1 to 12, with
    // 12am as midnight, and needs no minutes. Spaces and tabs around the text are trimmed but a
    // newline is not. A bare hour, a sign, minute 60 or hour 24 with minutes is refused.
    std::optional<std::pair<int, int>> wall;  // hour and minute of today, or no value
  } cases[] = {
      {"16:00", {{16, 0}}},      {"9:05", {{9, 5}}},
      {"09:05", {{9, 5}}},       {"9:5", {{9, 5}}},
      {"9am", {{9, 0}}},         {"9 AM", {{9, 0}}},
      {" \t9 aM\t", {{9, 0}}},   {"12am", {{0, 0}}},
      {"12:30 pm", {{12, 30}}},  {"4:30PM", {{16, 30}}},
      {"0:00", {{0, 0}}},        {"23:59", {{23, 59}}},
      {"0009:0005", {{9, 5}}},   {"9", std::nullopt},
      {"24:30", std::nullopt},   {"7:60", std::nullopt},
      {"13pm", std::nullopt},    {"0am", std::nullopt},
      {"16:00pm", std::nullopt}, {"9:", std::nullopt},
      {":30", std::nullopt},     {"", std::nullopt},
      {"am", std::nullopt},      {"1:2:3", std::nullopt},
      {"-1:00", std::nullopt},   {"+9:00", std::nullopt},
      {"9:00\n", std::nullopt},  {"99999999999999999999:00", std::nullopt},
      {"٩:٠٠", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = TimeParse::parse(c.text, today, cal);
    ASSERT_EQ(d.has_value(), c.wall.has_value());
    if (d) {
      EXPECT_EQ(*d, at(cal, 2025, 6, 2, c.wall->first, c.wall->second));
    }
  }
  // 24:00 with nothing after it is allowed and means the next day's midnight.
  EXPECT_EQ(TimeParse::parse("24:00", today, cal), at(cal, 2025, 6, 3, 0));
}

TEST(TimeParse, WallClockTimesOnDaylightSavingDays) {
  // Instants given in UTC where the clock skips or repeats, so the expectation does not go
  // through the calendar under test.
  struct Case {
    const char* zone;
    int month, day;  // of 2025
    const char* text;
    std::optional<double> utc;       // the instant, or
    // Only one of utc and wall is used per case; a set utc wins, so skipped and repeated times
    // never depend on the calendar being tested.
    std::array<int, 3> wall{};       // the wall-clock day of month, hour and minute that day
  } cases[] = {
      // Berlin springs forward at 02:00 on 30 March: a day of 23 hours.
      {"Europe/Berlin", 3, 30, "1:00", {}, {30, 1, 0}},
      {"Europe/Berlin", 3, 30, "16:00", {}, {30, 16, 0}},
      {"Europe/Berlin", 3, 30, "23:00", {}, {30, 23, 0}},
      {"Europe/Berlin", 3, 30, "2:30", 1743296400, {}},  // skipped: 03:00 CEST
      {"Europe/Berlin", 3, 30, "24:00", {}, {31, 0, 0}},
      // Berlin falls back at 03:00 on 26 October: a day of 25 hours.
      {"Europe/Berlin", 10, 26, "2:30", 1761438600, {}},  // repeated: the first, 02:30 CEST
      {"Europe/Berlin", 10, 26, "23:00", {}, {26, 23, 0}},
      {"Europe/Berlin", 10, 26, "24:00", {}, {27, 0, 0}},
      {"America/New_York", 11, 2, "9am", 1762092000, {}},
      // Santiago skips its midnight on 7 September: the day starts at 01:00.
      {"America/Santiago", 9, 7, "0:00", 1757217600, {}},
      {"America/Santiago", 9, 6, "24:00", 1757217600, {}},
      {"America/Santiago", 9, 7, "12am", 1757217600, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.month) + "/" + std::to_string(c.day) + " " +
                 c.text);
    Calendar cal(c.zone);
    // Today is noon of the case's day, away from any change of offset.
    Date today = at(cal, 2025, c.month, c.day, 12);
    Date expected = c.utc ? Date(*c.utc) : at(cal, 2025, c.month, c.wall[0], c.wall[1], c.wall[2]);
    EXPECT_EQ(TimeParse::parse(c.text, today, cal), expected);
  }
}

TEST(TimeParse, DateTimes) {
  Calendar cal("Asia/Kolkata");       // +05:30
  const double utc1400 = 1748786400;  // 2025-06-01 14:00 UTC
  struct Case {
    const char* text;
    // Without an offset the time is read in the calendar's zone, +05:30 or 19800 seconds, so the
    // instant is 19800 seconds earlier than the same text in UTC; with +02:00 it is 7200 earlier.
    // T and Z match in any case, seconds are optional, and fractions are refused.
    std::optional<double> seconds;
  } cases[] = {
      {"2025-06-01T14:00:00Z", utc1400},
      {"2025-06-01t14:00:00z", utc1400},
      {"2025-06-01t14:00:00+02:00", utc1400 - 7200},
      {"2025-06-01T14:00+02:00", utc1400 - 7200},
      {"2025-06-01T14:00Z", utc1400},
      {"2025-06-01T14:00", utc1400 - 19800},
      {"2025-06-01T14:00:30", utc1400 - 19800 + 30},
      {"2025-06-01", std::nullopt},
      {"2025-06-01T14", std::nullopt},
      {"2025-06-01T14:00:00.5Z", std::nullopt},
      {"2025-06-01T14:00:00Z trailing", std::nullopt},
      {"2025-02-30T10:00", std::nullopt},
      {"2025-06-01T24:30", std::nullopt},
      {"2025-13-01T10:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // iso returns no value for text that is not a whole date-time with every field in range.
    auto d = TimeParse::iso(c.text, cal);
    ASSERT_EQ(d.has_value(), c.seconds.has_value());
    if (d) {
      EXPECT_EQ(d->seconds, *c.seconds);
    }
    // Through `parse`, a text with "t" and "-" is only ever a date-time.
    EXPECT_EQ(TimeParse::parse(c.text, Date(0), cal), d);
  }
}

}  // namespace
}  // namespace orvane
