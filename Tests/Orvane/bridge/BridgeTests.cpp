/*
 * Drives the bridge end to end over a loopback TCP socket, as its connector would. exchange writes
 * raw request bytes and gathers everything until the bridge closes the connection. read splits
 * those bytes into status, Retry-After and JSON body, and insists they equal what
 * BridgeWire::response writes for the same reply. BridgeTest builds a day model and a bridge on a
 * free port whose wall clock is the fixture's clockNow. It reads back the secret the bridge stored
 * on start and sends it with a matching Host on every request, unless a test supplies its own
 * headers.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <string>

#include "DayModelFixture.h"
#include "Orvane/bridge/Bridge.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spin.h"

namespace orvane {
namespace {

using test::ids;

}  // namespace

// Failures show the reply as text.
void PrintTo(const BridgeReply& r, std::ostream* os) {
  *os << r.status << (r.retryAfter ? " retry after " + std::to_string(r.retryAfter) : "") << " "
      << r.body.dump();
}

namespace {

// The bytes a client received on one connection to the bridge, until the bridge closed it.
std::string exchange(quint16 port, const std::string& request) {
  // The lambdas below capture these locals by reference, so they are only used while this function
  // waits; a bridge that never closes leaves received partial and fails the expectation once the
  // spin limit passes.
  QTcpSocket socket;
  std::string received;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll().toStdString(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
  socket.connectToHost(QHostAddress::LocalHost, port);
  socket.write(request.data(), qint64(request.size()));
  // A reply counts as complete only when the bridge closes the connection, so each call is one
  // request on one connection.
  EXPECT_TRUE(test::spinUntil([&] { return closed; }, 10000)) << "no reply to " << request;
  return received;
}

// The reply as the connector reads it. Every reply is exactly what `BridgeWire::response`
// writes for its status and JSON value.
BridgeReply read(const std::string& response) {
  BridgeReply r;
  // The blank line ends the headers, and everything after it is the JSON body.
  std::size_t end = response.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << response;
  // Status 0 makes any comparison with an expected reply fail, instead of reading past the end.
  if (end == std::string::npos) return {0, {}};
  // Skips a nine-character status line prefix such as "HTTP/1.1 ", so atoi reads the code and
  // stops at the next space.
  r.status = std::atoi(response.c_str() + 9);
  std::size_t retry = response.find("\r\nRetry-After: ");
  // 15 is the length of "\r\nRetry-After: ". The test against end ignores a match inside the body,
  // and npos from a failed find is never below end.
  if (retry < end) r.retryAfter = std::atoi(response.c_str() + retry + 15);
  // With exceptions off, text that is not JSON gives a discarded value rather than throwing, so
  // the round-trip check below still reports the raw reply.
  r.body = nlohmann::json::parse(response.substr(end + 4), nullptr, false);
  // Rebuilding the bytes from the parsed reply catches any header, spacing or serialization that
  // the parsing above skipped over.
  EXPECT_EQ(response, BridgeWire::response(r));
  return r;
}

// The bridge on the day model of Monday 10 March 2025 in Berlin (+01:00), asked over TCP as the
// connector asks: trusted headers unless a test says otherwise.
class BridgeTest : public test::DayModelTest {
 protected:
  // 14:07 on the fixture's day. SetUp leaves the model at 9:00, so the first request has to move
  // the model's clock up to this time.
  Date clockNow = at(14, 7);
  std::unique_ptr<Bridge> bridge;

  void SetUp() override { restart(at(9, 0), clockNow); }  // the model's clock lags; the bridge moves it on

  // A new model and bridge, the model's clock at `modelNow` and the wall clock at `clock`.
  void restart(Date modelNow, Date clock, std::chrono::milliseconds readingHold = std::chrono::seconds(5)) {
    // The old bridge was built on *model, so it is dropped before make() builds the new model.
    bridge.reset();
    make(modelNow);
    clockNow = clock;
    BridgeSettings settings;
    // Port 0 lets the system pick a free port; host and every request use bridge->port() from then
    // on.
    settings.port = 0;
    settings.secretFolder = dir / "config";
    settings.readingHold = readingHold;
    // The clock reads clockNow on each call, so assigning clockNow moves the bridge's wall clock
    // without a restart.
    bridge = std::make_unique<Bridge>(
        *model, [this] { return clockNow; }, settings);
    ASSERT_TRUE(bridge->start());
    // The secret file is read only after start() succeeds; its contents become the connector
    // header that request() sends.
    secret = test::readFile(dir / "config" / BridgeSecret::fileName);
    host = "127.0.0.1:" + std::to_string(bridge->port());
  }

  std::string secret, host;

  std::string request(const std::string& method, const std::string& path, const std::string& body = {},
                      const std::string& headers = {}) const {
    // Custom headers replace both Host and the connector header, so the untrusted cases control
    // exactly what is sent. Content-Length always matches the body.
    return method + " " + path + " HTTP/1.1\r\n" +
           (headers.empty() ? "Host: " + host + "\r\nX-Vantor-Connector: " + secret + "\r\n" : headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  BridgeReply call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return read(exchange(bridge->port(), request(method, path, body)));
  }
  // A refusal is a status plus {"error": text}, with no Retry-After.
  static BridgeReply error(int status, const std::string& text) { return {status, {{"error", text}}}; }
};

// The 400 help texts for unreadable POST and PUT bodies, compared word for word.
const char* const kPost = "Send title, start and end. Times like \"16:00\" (today) or ISO 8601.";
const char* const kPut = "Send start and end. Times like \"16:00\" (today) or ISO 8601.";

TEST_F(BridgeTest, TodayAsTheConnectorReadsIt) {
  store.items = {meeting("m@cal", 9, 30, 10, 30, "Standup"), block("b/1", "Deep work", 10, 0, 12, 0),
                 meeting("late", 17, 30, 19, 0, "Dinner")};
  BridgeReply r = call("GET", "/api/v1/today");
  ASSERT_EQ(r.status, 200);
  // The read moved the model's clock from 9:00 up to the wall clock.
  EXPECT_EQ(model->now(), clockNow);
  // bookedInWorkHours is a union: Standup 9:30–10:30 and Deep work 10:00–12:00 cover 2.5 h, and
  // Dinner adds its 17:30–18:00 inside work hours, giving 3h. The slash in "b/1" is written
  // escaped as "\/".
  EXPECT_EQ(BridgeWire::serialize(r.body),
            R"({
  "bookedInWorkHours" : "3h",
  "date" : "2025-03-10",
  "items" : [
    {
      "end" : "10:30",
      "endISO" : "2025-03-10T10:30:00+01:00",
      "id" : "m@cal",
      "kind" : "meeting",
      "start" : "9:30",
      "startISO" : "2025-03-10T09:30:00+01:00",
      "title" : "Standup"
    },
    {
      "end" : "12:00",
      "endISO" : "2025-03-10T12:00:00+01:00",
      "id" : "b\/1",
      "kind" : "block",
      "start" : "10:00",
      "startISO" : "2025-03-10T10:00:00+01:00",
      "title" : "Deep work"
    },
    {
      "end" : "19:00",
      "endISO" : "2025-03-10T19:00:00+01:00",
      "id" : "late",
      "kind" : "meeting",
      "start" : "17:30",
      "startISO" : "2025-03-10T17:30:00+01:00",
      "title" : "Dinner"
    }
  ],
  "now" : "14:07",
  "workHours" : {
    "end" : "18:00",
    "start" : "9:00"
  }
})");

  store.items.clear();
  // An empty item list still serializes as an array, with a blank line inside it.
  EXPECT_EQ(BridgeWire::serialize(call("GET", "/api/v1/today").body["items"]), "[\n\n]");
}

TEST_F(BridgeTest, UntrustedCallersNeitherReadNorMoveTheDay) {
  store.items = {meeting("m", 9, 30, 10, 30)};
  struct Case {
    const char* name;
    std::string headers;
  } cases[] = {
      {"evil host", "Host: evil.example\r\nX-Vantor-Connector: " + secret + "\r\n"},
      {"host with another port", "Host: 127.0.0.1:1\r\nX-Vantor-Connector: " + secret + "\r\n"},
      {"any origin",
       "Host: " + host + "\r\nX-Vantor-Connector: " + secret + "\r\nOrigin: http://localhost\r\n"},
      {"no marker", "Host: " + host + "\r\n"},
      {"wrong marker", "Host: " + host + "\r\nX-Vantor-Connector: 0000\r\n"},
  };
  // Every untrusted variant gets the same 403, whichever part of the check it fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(exchange(bridge->port(), request("GET", "/api/v1/today", {}, c.headers))),
              error(403, "Only the Vantor connector on this computer can call this."));
  }
  // Nothing was read into the model and its clock stayed at 9:00, so the refusal comes before the
  // bridge touches the model.
  EXPECT_TRUE(model->events().empty());
  EXPECT_EQ(model->now(), at(9, 0));
}

TEST_F(BridgeTest, RoutesAndRefusals) {
  store.items = {meeting("m", 9, 30, 10, 30, "Standup"), block("b", "Focus", 11, 0, 12, 0)};
  const BridgeReply noEndpoint = error(404, "No such endpoint.");
  // Methods match case-sensitively. A query string, doubled slashes and a trailing slash leave the
  // route unchanged, but an extra segment does not.
  EXPECT_EQ(call("get", "/api/v1/today"), noEndpoint);
  EXPECT_EQ(call("GET", "/api/v1/today?x=1").status, 200);
  EXPECT_EQ(call("GET", "/api//v1/today/").status, 200);
  EXPECT_EQ(call("GET", "/api/v1/today/x"), noEndpoint);
  EXPECT_EQ(call("GET", "???"), noEndpoint);
  EXPECT_EQ(call("POST", "/api/v1/today"), noEndpoint);
  EXPECT_EQ(call("PUT", "/api/v1/blocks", R"({"start":"9:00","end":"10:00"})"), noEndpoint);
  EXPECT_EQ(call("PUT", "/api/v1/blocks/b/x", R"({"start":"13:00","end":"14:00"})"), noEndpoint);
  EXPECT_EQ(call("DELETE", "/api/v1/blocks"), noEndpoint);

  // Missing or unreadable fields.
  for (const char* body :
       {R"({"title":"A","start":1600,"end":"17:00"})", R"({"title":"A","start":"16:00"})",
        R"({"title":7,"start":"16:00","end":"17:00"})", R"({"title":"A","start":"9","end":"10"})", "not json",
        R"(["A","16:00","17:00"])", ""}) {
    SCOPED_TRACE(body);
    // Each body misses, mistypes or cannot parse a field, and all of them share the one POST help
    // text.
    EXPECT_EQ(call("POST", "/api/v1/blocks", body), error(400, kPost));
  }
  EXPECT_EQ(call("PUT", "/api/v1/blocks/b", R"({"start":"13:00"})"), error(400, kPut));
  EXPECT_EQ(call("PUT", "/api/v1/blocks/b", R"({"start":null,"end":"14:00"})"), error(400, kPut));

  // A block request is small: a body over the limit is not read at all, however it is made,
  // and one within it is read as JSON nested no deeper than any document from outside.
  const std::string booking = R"({"title":"Padded","start":"16:00","end":"17:00"})";
  // Pads the booking with trailing spaces to exactly BridgeRoutes::maxBody bytes, which is still
  // valid JSON.
  const std::string atLimit = booking + std::string(BridgeRoutes::maxBody - booking.size(), ' ');
  const BridgeReply bad = error(400, "Bad request.");
  // One byte over the limit is refused as "Bad request." before any JSON is read.
  EXPECT_EQ(call("POST", "/api/v1/blocks", atLimit + " "), bad);
  EXPECT_EQ(call("POST", "/api/v1/blocks", std::string(HTTPRequest::maxBody, '[')), bad);
  // A GET gets the same refusal for an oversized body, even though it has no use for one.
  EXPECT_EQ(call("GET", "/api/v1/today", std::string(BridgeRoutes::maxBody + 1, '{')), bad);
  // At the limit, nesting this deep is read and refused as an unreadable field rather than as a
  // bad request.
  EXPECT_EQ(call("POST", "/api/v1/blocks", std::string(BridgeRoutes::maxBody, '[')), error(400, kPost));
  EXPECT_EQ(call("POST", "/api/v1/blocks", atLimit).status, 200);
  // Removes the padded booking, so the model's refusals below see only m and b.
  EXPECT_EQ(call("DELETE", "/api/v1/blocks/" + store.items.back().id).status, 200);

  // The day model's refusals.
  EXPECT_EQ(call("POST", "/api/v1/blocks", R"({"title":"  ","start":"16:00","end":"17:00"})"),
            error(409, "Give the block a name."));
  // 9:00–10:00 overlaps Standup at 9:30–10:30.
  EXPECT_EQ(call("POST", "/api/v1/blocks", R"({"title":"Write","start":"9:00","end":"10:00"})"),
            error(409, "It overlaps \"Standup\". Pick a free time."));
  // The start is read on 11 March but the bare "10:00" on today, so the end comes before the
  // start.
  EXPECT_EQ(call("POST", "/api/v1/blocks", R"({"title":"Write","start":"2025-03-11T09:00","end":"10:00"})"),
            error(409, "The end has to be after the start."));
  EXPECT_EQ(call("PUT", "/api/v1/blocks/nope", R"({"start":"13:00","end":"14:00"})"),
            error(404, "No block with that id today."));
  EXPECT_EQ(call("DELETE", "/api/v1/blocks/m"),
            error(409, "That is a meeting. Meetings are read only here."));
  // None of the refusals changed the day.
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{"m", "b"}));
}

TEST_F(BridgeTest, BooksMovesAndDeletesThroughTheModel) {
  // The worked example of the connector booking a block.
  BridgeReply added =
      call("POST", "/api/v1/blocks", R"({"title":"Write launch post","start":"16:00","end":"17:30"})");
  ASSERT_EQ(added.status, 200);
  ASSERT_EQ(store.items.size(), 1u);
  const std::string id = store.items[0].id;
  EXPECT_EQ(BridgeWire::serialize(added.body), R"({
  "block" : {
    "end" : "17:30",
    "endISO" : "2025-03-10T17:30:00+01:00",
    "id" : ")" + id + R"(",
    "kind" : "block",
    "start" : "16:00",
    "startISO" : "2025-03-10T16:00:00+01:00",
    "title" : "Write launch post"
  }
})");
  ASSERT_EQ(tracked.size(), 1u);

  // "4:30 pm" is read as 16:30 today, and the UTC time 17:15Z is 18:15 at Berlin's +01:00.
  BridgeReply moved =
      call("PUT", "/api/v1/blocks/" + id, R"({"start":"4:30 pm","end":"2025-03-10T17:15:00Z"})");
  ASSERT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body["block"]["start"], "16:30");
  EXPECT_EQ(moved.body["block"]["end"], "18:15");

  // The body of a DELETE is not read.
  BridgeReply deleted = call("DELETE", "/api/v1/blocks/" + id, "ignored");
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["deleted"]["id"], id);
  EXPECT_TRUE(store.items.empty());
  // A second delete of the same id finds nothing.
  EXPECT_EQ(call("DELETE", "/api/v1/blocks/" + id), error(404, "No block with that id today."));
}

TEST_F(BridgeTest, ControlCharactersNeverReachTheCalendar) {
  // Trace: \t becomes one space, and "\r\n" counts as one break and becomes one space, as does
  // U+0085. NUL and ESC are dropped, which leaves "[2J". The surrogate pair becomes the four UTF-8
  // bytes of one character.
  BridgeReply r = call("POST", "/api/v1/blocks",
                       R"({"title":"Deep\twork\u0000\r\n\u001b[2J\u0085 \ud83d\ude80","start":"16:00","end":"17:00"})");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(store.items.size(), 1u);
  // Tabs and line breaks keep the words apart; other control characters go.
  EXPECT_EQ(store.items[0].title, "Deep work [2J  \xF0\x9F\x9A\x80");
  EXPECT_EQ(r.body["block"]["title"], store.items[0].title);
  // Nothing but control characters and spaces is no name at all.
  EXPECT_EQ(call("POST", "/api/v1/blocks", R"({"title":"\u0000\r\n\t","start":"18:00","end":"19:00"})"),
            error(409, "Give the block a name."));
}

TEST_F(BridgeTest, IdsArePercentDecoded) {
  store.items = {block("a:b/c@d", "Focus", 11, 0, 12, 0), block("50%", "Half", 13, 0, 14, 0)};
  // "a%3Ab%2Fc%40d" decodes to "a:b/c@d"; the encoded slash stays part of the one id segment.
  EXPECT_EQ(call("DELETE", "/api/v1/blocks/a%3Ab%2Fc%40d").status, 200);
  // Not valid percent-encoding: the segment is the id as it stands.
  EXPECT_EQ(call("DELETE", "/api/v1/blocks/50%").status, 200);
  EXPECT_TRUE(store.items.empty());
}

TEST_F(BridgeTest, WithoutCalendarAccessEveryRouteIsRefused) {
  store.setAccess(Access::denied);
  const BridgeReply refused = error(
      409,
      "Vantor can't see the calendar. Start Evolution Data Server, or let Vantor read and write its calendar folder.");
  EXPECT_EQ(call("GET", "/api/v1/today"), refused);
  // Even an unknown path gets the access refusal, so the access check comes before routing.
  EXPECT_EQ(call("GET", "/nowhere"), refused);
  EXPECT_EQ(call("POST", "/api/v1/blocks", R"({"title":"A","start":"16:00","end":"17:00"})"), refused);
}

TEST_F(BridgeTest, FieldsForProgramsUseASCIIDigitsInEveryLocale) {
  // A locale whose own digits are not ASCII, as the user's.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale arabic("ar_EG");
  std::unique_ptr<icu::NumberingSystem> digits(icu::NumberingSystem::createInstance(arabic, status));
  ASSERT_TRUE(U_SUCCESS(status));
  // Confirms that this locale really uses non-ASCII digits, so the checks below would catch
  // localized formatting.
  ASSERT_STREQ(digits->getName(), "arab");
  // Swaps the ICU default locale, and the destructor puts the previous one back even when an
  // assertion ends the test early.
  struct DefaultLocale {
    icu::Locale before = icu::Locale::getDefault();
    explicit DefaultLocale(const icu::Locale& l) {
      UErrorCode s = U_ZERO_ERROR;
      icu::Locale::setDefault(l, s);
    }
    ~DefaultLocale() {
      UErrorCode s = U_ZERO_ERROR;
      icu::Locale::setDefault(before, s);
    }
  } arabicDefault(arabic);

  store.items = {block("b", "Focus", 10, 0, 12, 0)};
  BridgeReply r = call("GET", "/api/v1/today");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["date"], "2025-03-10");
  EXPECT_EQ(r.body["now"], "14:07");
  EXPECT_EQ(r.body["workHours"], (nlohmann::json{{"start", "9:00"}, {"end", "18:00"}}));
  // The one block, 10:00–12:00, lies wholly inside work hours.
  EXPECT_EQ(r.body["bookedInWorkHours"], "2h");
  EXPECT_EQ(r.body["items"][0]["start"], "10:00");
  EXPECT_EQ(r.body["items"][0]["startISO"], "2025-03-10T10:00:00+01:00");
}

TEST_F(BridgeTest, RequestsWithinTheSameMinuteChangeNothing) {
  store.items = {meeting("m", 9, 30, 10, 30, "Standup")};
  ASSERT_EQ(call("GET", "/api/v1/today").status, 200);
  ASSERT_EQ(model->now(), clockNow);

  test::SignalLog log(*model);
  // Every moment within 14:07, from 0 to 59.9 seconds, still reports 14:07 and emits nothing.
  for (double second : {0.0, 1.5, 30.0, 59.9}) {
    clockNow = at(14, 7) + second;
    EXPECT_EQ(call("GET", "/api/v1/today").body["now"], "14:07");
  }
  EXPECT_TRUE(log.names.empty()) << log.names.size() << " notifications, the first " << log.names.front();
  // The model keeps the minute's first time, not the later seconds.
  EXPECT_EQ(model->now(), at(14, 7));

  // The first request in a new minute moves the model to the exact wall time, seconds included,
  // with one "now" notification.
  clockNow = at(14, 8) + 0.2;
  EXPECT_EQ(call("GET", "/api/v1/today").body["now"], "14:08");
  EXPECT_EQ(model->now(), clockNow);
  EXPECT_EQ(log.count("now"), 1);
}

TEST_F(BridgeTest, ABookingJustAfterMidnightLandsOnTheNewDay) {
  // The model still says 23:59 while the wall clock is 5 s into 11 March.
  restart(at(23, 59), at(24, 0) + 5);

  BridgeReply r = call("POST", "/api/v1/blocks", R"({"title":"Early","start":"0:15","end":"0:45"})");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // "0:15" is read on the wall clock's day, not the model's.
  EXPECT_EQ(r.body["block"]["startISO"], "2025-03-11T00:15:00+01:00");
  EXPECT_EQ(call("GET", "/api/v1/today").body["date"], "2025-03-11");
}

TEST_F(BridgeTest, ClockTimesAreWallClockTimesOnADaylightSavingDay) {
  // 30 March 2025: Berlin's clocks go from 02:00 to 03:00.
  Date noon = test::at(cal, 2025, 3, 30, 12);
  restart(noon, noon);
  // Work hours still read 9:00–18:00 on the wall clock, even though the day is an hour short.
  EXPECT_EQ(call("GET", "/api/v1/today").body["workHours"], (nlohmann::json{{"start", "9:00"}, {"end", "18:00"}}));
  BridgeReply afternoon = call("POST", "/api/v1/blocks", R"({"title":"Write","start":"16:00","end":"5pm"})");
  ASSERT_EQ(afternoon.status, 200) << afternoon.body.dump();
  // Afternoon times carry +02:00, the offset after the switch.
  EXPECT_EQ(afternoon.body["block"]["startISO"], "2025-03-30T16:00:00+02:00");
  EXPECT_EQ(afternoon.body["block"]["endISO"], "2025-03-30T17:00:00+02:00");
  BridgeReply late = call("POST", "/api/v1/blocks", R"({"title":"Late","start":"23:00","end":"24:00"})");
  ASSERT_EQ(late.status, 200) << late.body.dump();
  EXPECT_EQ(late.body["block"]["start"], "23:00");
  // "24:00" ends the block at the midnight that opens 31 March.
  EXPECT_EQ(late.body["block"]["endISO"], "2025-03-31T00:00:00+02:00");
}

// The bridge may end while a caller's day is being written on a worker: it ends at once, the
// caller is closed without a reply, and nothing is left to answer later.
TEST_F(BridgeTest, EndingWhileADayIsWrittenAnswersNobody) {
  // Enough meetings that the day is still being written on a worker when the bridge ends.
  for (int i = 0; i < 2000; ++i) store.items.push_back(meeting("m" + std::to_string(i), 9, 0, 10, 0));
  QTcpSocket socket;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
  socket.connectToHost(QHostAddress::LocalHost, bridge->port());
  const std::string get = request("GET", "/api/v1/today");
  socket.write(get.data(), qint64(get.size()));
  // The bridge has accepted the connection.
  ASSERT_TRUE(test::spinUntil([&] { return bridge->openConnections() == 1; }));
  // This spin can never succeed; it only lets time and events pass.
  test::spinUntil([] { return false; }, 5);  // the request is read and handed to a worker
  bridge.reset();
  EXPECT_TRUE(test::spinUntil([&] { return closed; }));
  test::spinUntil([] { return false; }, 100);
  // Spinning a while longer after the close brings no late reply.
  EXPECT_EQ(socket.bytesAvailable(), 0);
}

// While the calendars are still being read for the first time, the day the store has is not
// whole: a request waits for the reading, and one still waiting after the hold is told to come
// back, never answered from part of the calendar. A booking is checked only against the whole day.
TEST_F(BridgeTest, ASlowFirstReadingIsNeverAnsweredAsAWholeDay) {
  using namespace std::chrono_literals;
  // Restarts with a 400 ms hold, so the test does not have to wait out the five-second default.
  restart(at(9, 0), clockNow, 400ms);
  const DayEvent notYetRead = meeting("late", 10, 0, 11, 0, "Planning");
  store.items = {meeting("m", 9, 30, 10, 0, "Standup")};
  store.stillLoading = true;
  BridgeReply later = error(503, "Vantor is still reading your calendars.");
  later.retryAfter = 2;

  QElapsedTimer held;
  held.start();
  EXPECT_EQ(call("GET", "/api/v1/today"), later);
  // The GET was held for close to the full hold before it was told to retry.
  EXPECT_GE(held.elapsed(), 350);
  EXPECT_EQ(call("POST", "/api/v1/blocks", R"({"title":"Focus","start":"10:15","end":"10:45"})"), later);
  EXPECT_EQ(call("DELETE", "/api/v1/blocks/m"), later);
  // Neither the booking nor the delete reached the store while it was still loading.
  EXPECT_EQ(ids(store.items), (std::vector<std::string>{"m"}));
  EXPECT_TRUE(tracked.empty());

  // The reading ends while a request waits: it gets the whole day.
  QTimer::singleShot(150, [&] {
    store.items.push_back(notYetRead);
    store.stillLoading = false;
  });
  BridgeReply day = call("GET", "/api/v1/today");
  ASSERT_EQ(day.status, 200);
  EXPECT_EQ(day.body["items"].size(), 2u);
  // The booking refused earlier with 503 now meets Planning at 10:00–11:00, which only the
  // finished reading added.
  EXPECT_EQ(call("POST", "/api/v1/blocks", R"({"title":"Focus","start":"10:15","end":"10:45"})"),
            error(409, "It overlaps \"Planning\". Pick a free time."));
}

}  // namespace
}  // namespace orvane
