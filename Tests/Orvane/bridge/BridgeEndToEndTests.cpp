// The bridge of the real program, started headless on a temporary calendar folder and asked
// with real clients: curl for the routes and the trust table, raw sockets for the abuse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unicode/timezone.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OrvaneCore/time/Calendar.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/Clock.h"
#include "RealProgram.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::spinUntil;
using test::utcStamp;

// A response split at its first blank line. When no blank line arrived, status stays 0 and every
// other field stays empty.
struct Http {
  int status = 0;
  std::string head;  // status line and headers, without the blank line
  std::string text;  // the body as sent
  nlohmann::json body;
};

Http parseResponse(const std::string& raw) {
  Http r;
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = raw.substr(0, end);
  r.text = raw.substr(end + 4);
  // The code is read nine characters into a "HTTP/1.1 " status line; any other status line leaves
  // status 0.
  if (r.head.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(r.head.c_str() + 9);
  // With exceptions turned off, a body that is not JSON becomes a discarded value instead of
  // throwing, so it fails the comparison rather than ending the test.
  r.body = nlohmann::json::parse(r.text, nullptr, false);
  return r;
}

// Sockets the process holds open.
int openSockets(qint64 pid) {
  // Counts the entries of /proc/<pid>/fd whose link target starts with "socket:". Errors are kept
  // in error codes, so a process that is gone counts 0 and an unreadable entry is skipped.
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code e2;
    if (fs::read_symlink(entry.path(), e2).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// SetUp writes one "Work" calendar holding a 10:00 to 11:00 Standup but starts nothing. Each test
// launches the program itself, through launch() or by hand, and TearDown stops it.
class BridgeEndToEnd : public ::testing::Test {
 protected:
  // The zone's offset is not a whole number of hours, so the ISO times checked below carry a
  // nonzero minute part.
  const char* zone = "Pacific/Chatham";
  Calendar cal{zone};
  test::TempDir home;
  test::RealProgram vantor{home.path()};
  // Initialized from vantor, which is declared just above; members are built in declaration order,
  // so vantor already exists here.
  quint16 port = vantor.port();
  std::string secret;
  Date dayStart;

  void SetUp() override {
    // A day that ends while the test runs would move its meetings to yesterday.
    Date now = platform::currentDate();
    Date next = cal.dateByAdding(Calendar::Component::day, 1, cal.startOfDay(now));
    // When the zone's next midnight is under two minutes away, the test sleeps past it so that
    // dayStart and every request fall on the same day. For example, 90 s left means sleeping 91 s.
    if (next - now < 120) QThread::sleep(unsigned(next - now) + 1);
    dayStart = cal.startOfDay(platform::currentDate());
    fs::create_directories(home / "data/vantor/calendars/work");
    fs::create_directories(home / "config/vantor");
    std::ofstream(home / "data/vantor/calendars/work/displayname") << "Work";
    writeMeeting("standup", "Standup", 10 * 60, 11 * 60);
  }

  void TearDown() override { vantor.stop(); }

  Date at(int minuteOfDay) const { return dayStart + minuteOfDay * 60.0; }

  // Writes a minimal VEVENT with CRLF lines and UTC times, so the program has to convert them into
  // the zone. The file is named after the uid, so the same uid overwrites the file.
  void writeMeeting(const std::string& uid, const std::string& title, int from, int to) {
    std::ofstream(home / "data/vantor/calendars/work" / (uid + ".ics"))
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vantor tests//EN\r\nBEGIN:VEVENT\r\nUID:" << uid
        << "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" << utcStamp(at(from))
        << "\r\nDTEND:" << utcStamp(at(to)) << "\r\nSUMMARY:" << title
        << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }

  void launch(bool onboardingDone = true, bool unprivileged = false) {
    // With "onboardingDone" true the program asks for the calendars at once; the empty object
    // leaves the welcome steps undone.
    test::writeFile(home / "config/vantor/com.vantor.json",
                    onboardingDone ? "{\"onboardingDone\": true}\n" : "{}\n", 0600);
    vantor.environment().insert("TZ", zone);
    if (unprivileged) {
      vantor.runUnprivileged();
      // The home is handed to the unprivileged user as well, so that the program can still write
      // there.
      test::RealProgram::ownFolder(home.path());
    }
    ASSERT_TRUE(vantor.start());
    ASSERT_TRUE(vantor.waitUntilServing());
    // The token is read only once the bridge is serving, since the program writes it during
    // launch.
    secret = test::readFile(home / "config/vantor/bridge-token");
  }

  // The host is a parameter so that a test can ask as "localhost" instead of the address.
  std::string url(const std::string& path, const char* host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port) + path;
  }

  // curl with the connector's marker, unless `trusted` is false; `args` come before the URL.
  Http curl(std::vector<std::string> args, const std::string& path, bool trusted = true) {
    // -i puts the head in the output for parseResponse to split. --max-time and the 15 s wait
    // below make a hung bridge fail the test instead of blocking it.
    QStringList list{"-sS", "-i", "--max-time", "10"};
    if (trusted) list << "-H" << QString::fromStdString("X-Vantor-Connector: " + secret);
    for (const auto& a : args) list << QString::fromStdString(a);
    // A path that already starts with "http" is taken as a whole URL.
    list << QString::fromStdString(path.rfind("http", 0) == 0 ? path : url(path));
    QProcess p;
    p.start("curl", list);
    EXPECT_TRUE(p.waitForFinished(15000));
    return parseResponse(p.readAllStandardOutput().toStdString());
  }

  // Raw bytes, for requests curl would not send. Reading stops once 2 s pass without data or the
  // bridge closes the connection.
  Http send(const QByteArray& bytes) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(s.waitForConnected(2000));
    s.write(bytes);
    QByteArray all;
    while (s.waitForReadyRead(2000)) all += s.readAll();
    return parseResponse(all.toStdString());
  }

  // The .ics files of the "Time blocks" calendar.
  std::vector<fs::path> blockFiles() const {
    std::vector<fs::path> out;
    // Only folders whose displayname's first line is "Time blocks" count; a folder without that
    // file reads as an empty title and is skipped.
    for (const auto& dir : fs::directory_iterator(home / "data/vantor/calendars")) {
      std::ifstream name(dir.path() / "displayname");
      std::string title;
      std::getline(name, title);
      if (title != "Time blocks") continue;
      for (const auto& f : fs::directory_iterator(dir.path()))
        if (f.path().extension() == ".ics") out.push_back(f.path());
    }
    return out;
  }
};

// The shape of every error the bridge sends, for whole-body comparisons.
nlohmann::json errorBody(const std::string& text) {
  return {{"error", text}};
}

TEST_F(BridgeEndToEnd, EveryRouteThroughCurl) {
  launch();

  Http day = curl({}, "/api/v1/today");
  ASSERT_EQ(day.status, 200) << day.head;
  // The head must match exactly: no header beyond these three.
  EXPECT_EQ(day.head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(day.text.size()) + "\r\nConnection: close");
  Calendar::Parts p = cal.components(dayStart);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", p.year, p.month, p.day);
  EXPECT_EQ(day.body["date"], date);
  ASSERT_EQ(day.body["items"].size(), 1u);
  EXPECT_EQ(day.body["items"][0]["title"], "Standup");
  EXPECT_EQ(day.body["items"][0]["start"], "10:00");
  EXPECT_EQ(day.body["items"][0]["kind"], "meeting");
  // The zone's own offset, +12:45 or +13:45 in Chatham.
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  cal.timeZone().getOffset(at(600).seconds * 1000.0, false, raw, dst, status);
  // raw and dst come in milliseconds, so dividing by 60000 gives minutes; for example, +12:45 is
  // 765, printed below as 12 and 45.
  int offset = (raw + dst) / 60000;
  char iso[40];
  std::snprintf(iso, sizeof iso, "%sT10:00:00+%02d:%02d", date, offset / 60, offset % 60);
  EXPECT_EQ(day.body["items"][0]["startISO"], iso);
  // Nothing is stored for work hours, so the defaults of 9:00 to 18:00 apply, and the one Standup
  // hour is "1h" of booked time.
  EXPECT_EQ(day.body["workHours"], (nlohmann::json{{"start", "9:00"}, {"end", "18:00"}}));
  EXPECT_EQ(day.body["bookedInWorkHours"], "1h");
  // A "localhost" host and a query string still reach the route.
  EXPECT_EQ(curl({}, url("/api/v1/today?x=1", "localhost")).status, 200);

  // Book: a new file in the "Time blocks" folder.
  Http added = curl({"-H", "Content-Type: application/json", "--data-raw",
                     R"({"title":"Write launch post","start":"16:00","end":"17:30"})"},
                    "/api/v1/blocks");
  ASSERT_EQ(added.status, 200) << added.text;
  const nlohmann::json& block = added.body["block"];
  EXPECT_EQ(block["title"], "Write launch post");
  EXPECT_EQ(block["kind"], "block");
  EXPECT_EQ(block["start"], "16:00");
  EXPECT_EQ(block["end"], "17:30");
  std::vector<fs::path> files = blockFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(test::readFile(files[0]).find("Write launch post"), std::string::npos);
  const std::string id = block["id"];

  // The block would overlap the 10:00 to 11:00 Standup. The same request is sent twice, once for
  // the body and once for the status, and neither writes a file.
  EXPECT_EQ(curl({"--data-raw", R"({"title":"Clash","start":"10:30","end":"11:30"})"}, "/api/v1/blocks").body,
            errorBody("It overlaps \"Standup\". Pick a free time."));
  Http clash = curl({"--data-raw", R"({"title":"Clash","start":"10:30","end":"11:30"})"}, "/api/v1/blocks");
  EXPECT_EQ(clash.status, 409);
  // A number start and no end at all are both refused with the same hint.
  Http missing = curl({"--data-raw", R"({"title":"A","start":16})"}, "/api/v1/blocks");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, errorBody("Send title, start and end. Times like \"16:00\" (today) or ISO 8601."));

  // Move, then delete: the file follows.
  Http moved =
      curl({"-X", "PUT", "--data-raw", R"({"start":"4:30pm","end":"18:00"})"}, "/api/v1/blocks/" + id);
  ASSERT_EQ(moved.status, 200) << moved.text;
  EXPECT_EQ(moved.body["block"]["start"], "16:30");
  EXPECT_EQ(moved.body["block"]["end"], "18:00");
  Http badMove = curl({"-X", "PUT", "--data-raw", R"({"start":"16:30"})"}, "/api/v1/blocks/" + id);
  EXPECT_EQ(badMove.status, 400);
  EXPECT_EQ(badMove.body, errorBody("Send start and end. Times like \"16:00\" (today) or ISO 8601."));
  Http unknown = curl({"-X", "PUT", "--data-raw", R"({"start":"9:00","end":"9:30"})"}, "/api/v1/blocks/nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, errorBody("No block with that id today."));

  Http deleted = curl({"-X", "DELETE"}, "/api/v1/blocks/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.text;
  EXPECT_EQ(deleted.body["deleted"]["id"], id);
  EXPECT_TRUE(blockFiles().empty());
  // A second delete of the same id finds nothing.
  EXPECT_EQ(curl({"-X", "DELETE"}, "/api/v1/blocks/" + id).status, 404);

  // No such route, and bytes that are no request.
  Http nowhere = curl({}, "/api/v2/today");
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_EQ(nowhere.body, errorBody("No such endpoint."));
  // The method is matched case by case, so a lower-case "get" is no route.
  EXPECT_EQ(curl({"-X", "get"}, "/api/v1/today").status, 404);
  Http bad = send("HELLO\r\n\r\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.head, "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(bad.text.size()) + "\r\nConnection: close");
  // The exact bytes: pretty-printed with two spaces and " : ".
  EXPECT_EQ(bad.text, "{\n  \"error\" : \"Bad request.\"\n}");
  // A chunked body is refused as a bad request even though the JSON it carries is valid.
  Http chunked = curl({"-H", "Transfer-Encoding: chunked", "--data-raw", "{}"}, "/api/v1/blocks");
  EXPECT_EQ(chunked.status, 400);
  EXPECT_EQ(chunked.body, errorBody("Bad request."));
}

TEST_F(BridgeEndToEnd, OnlyTheConnectorIsTrusted) {
  launch();
  const nlohmann::json forbidden = errorBody("Only the Vantor connector on this computer can call this.");
  const std::string p = std::to_string(port);
  // Each case sends the marker unless trusted is false, so only the header under test differs. The
  // "another port" case picks 1 or 2, whichever is not the bridge's port.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool trusted;
  } cases[] = {
      {"evil host", {"-H", "Host: evil.example"}, true},
      {"evil host with the port", {"-H", "Host: evil.example:" + p}, true},
      {"another port", {"-H", "Host: 127.0.0.1:" + std::to_string(port == 1 ? 2 : 1)}, true},
      {"upper-case host", {"-H", "Host: LOCALHOST:" + p}, true},
      {"a prefix of the host", {"-H", "Host: localhost:" + p + ".evil.example"}, true},
      {"any origin", {"-H", "Origin: http://127.0.0.1:" + p}, true},
      {"no marker", {}, false},
      {"wrong marker", {"-H", "X-Vantor-Connector: 0123456789abcdef"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http r = curl(c.args, "/api/v1/today", c.trusted);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, forbidden);
  }
  // Even a booking is refused before the day is read.
  EXPECT_EQ(
      curl({"--data-raw", R"({"title":"X","start":"16:00","end":"17:00"})"}, "/api/v1/blocks", false).status,
      403);
  // The refused booking left no file, and a proper request afterwards is still served.
  EXPECT_TRUE(blockFiles().empty());
  EXPECT_EQ(curl({}, "/api/v1/today").status, 200);
}

TEST_F(BridgeEndToEnd, WithoutCalendarAccessEveryRouteIsRefused) {
  launch(false);  // the welcome card has not asked for the calendars yet
  const nlohmann::json refused = errorBody(
      "Vantor can't see the calendar. Start Evolution Data Server, or let Vantor read and write its calendar folder.");
  // Even a path with no route gets 409, not 404, so the calendar check comes before routing.
  for (const char* path : {"/api/v1/today", "/nowhere"}) {
    Http r = curl({}, path);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, refused);
  }
}

// A permission changed from outside shows at the very next request, both ways: on the calendars
// folder, and on a folder on the way to it.
TEST_F(BridgeEndToEnd, PermissionChangesShowAtTheNextRequest) {
  // Launched unprivileged so that the folder modes take effect; a privileged user passes
  // permission checks.
  launch(true, true);
  ASSERT_EQ(curl({}, "/api/v1/today").status, 200);
  // The calendars folder cannot be written; the one above it cannot be entered.
  for (auto [folder, closed] :
       {std::pair{home / "data/vantor/calendars", 0500}, {home / "data/vantor", 0600}}) {
    SCOPED_TRACE(folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode_t(closed)), 0);
    EXPECT_EQ(curl({}, "/api/v1/today").status, 409);
    // Restores the permission bits saved by stat, so the next folder in the loop starts from a
    // working calendar.
    ASSERT_EQ(::chmod(folder.c_str(), st.st_mode & 07777), 0);
    EXPECT_EQ(curl({}, "/api/v1/today").status, 200);
  }
}

TEST_F(BridgeEndToEnd, IdleAndTricklingSendersDoNotStopAPromptCaller) {
  launch();
  ASSERT_EQ(curl({}, "/api/v1/today").status, 200);
  // The socket count after one served request, to compare with once the abusive connections are
  // closed.
  const int baseline = openSockets(vantor.process().processId());

  std::vector<std::unique_ptr<QTcpSocket>> idle;
  int idleClosed = 0;
  // Two hundred connections that never send a byte.
  for (int i = 0; i < 200; ++i) {
    auto s = std::make_unique<QTcpSocket>();
    QObject::connect(s.get(), &QTcpSocket::disconnected, [&idleClosed] { ++idleClosed; });
    s->connectToHost(QHostAddress::LocalHost, port);
    idle.push_back(std::move(s));
  }
  QTcpSocket trickle;
  bool trickleClosed = false;
  QObject::connect(&trickle, &QTcpSocket::disconnected, [&] { trickleClosed = true; });
  trickle.connectToHost(QHostAddress::LocalHost, port);
  // More than 460 bytes; at one byte per 40 ms this takes over 18 s, longer than the 15 s allowed
  // below for the bridge to close it.
  const QByteArray slow = "GET /api/v1/today HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                          "\r\nX-Padding: " + QByteArray(400, 'x') + "\r\n\r\n";
  int sent = 0;
  QTimer drip;
  QObject::connect(&drip, &QTimer::timeout, [&] {
    if (sent < slow.size() && trickle.state() == QAbstractSocket::ConnectedState) {
      trickle.write(slow.mid(sent++, 1));
      trickle.flush();
    }
  });
  drip.start(40);
  // A condition that never holds makes this a one-second wait that still runs events, so the
  // connects land and the drip starts.
  spinUntil([] { return false; }, 1000);

  QElapsedTimer t;
  t.start();
  Http prompt = curl({}, "/api/v1/today");
  EXPECT_EQ(prompt.status, 200);
  // The prompt caller is served within 3 s despite the 201 open connections.
  EXPECT_LT(t.elapsed(), 3000);

  // The idle ones and the trickler are closed by the deadline at the latest; nothing is left.
  EXPECT_TRUE(spinUntil([&] { return idleClosed == 200 && trickleClosed; }, 15000))
      << idleClosed << " idle closed, trickle closed: " << trickleClosed;
  // The trickler was cut off before it could finish its request.
  EXPECT_LT(sent, slow.size());
  // Every socket the abuse opened in the program is released again.
  EXPECT_TRUE(spinUntil([&] { return openSockets(vantor.process().processId()) <= baseline; }, 3000))
      << openSockets(vantor.process().processId()) << " sockets open, " << baseline << " before";
  EXPECT_EQ(curl({}, "/api/v1/today").status, 200);
}

// The bridge's port lies in the kernel's range for outgoing ports, so an outgoing connection
// may hold it when Vantor starts: the bridge says so once and listens as soon as it is free.
TEST_F(BridgeEndToEnd, APortHeldByAnOutgoingConnectionIsTriedAgain) {
  QTcpServer peer;
  ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
  // Binds the bridge's port on loopback and connects from it to peer, so the port is held by an
  // outgoing connection, not by a listener.
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in remote = local;
  remote.sin_port = htons(peer.serverPort());
  ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);

  test::TempDir logs;
  vantor.captureLog(logs / "syslog");
  test::writeFile(home / "config/vantor/com.vantor.json", "{\"onboardingDone\": true}\n", 0600);
  vantor.environment().insert("TZ", zone);
  ASSERT_TRUE(vantor.start());
  auto said = [&] { return fs::exists(logs / "syslog") ? test::readFile(logs / "syslog") : std::string(); };
  ASSERT_TRUE(spinUntil([&] { return said().find("Vantor bridge could not start") != std::string::npos; }, 20000));
  // A few tries later, still said once.
  spinUntil([] { return false; }, 7000);
  std::string log = said();
  std::size_t first = log.find("Vantor bridge could not start");
  EXPECT_EQ(log.find("Vantor bridge could not start", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("Trying again every few seconds."), std::string::npos) << log;

  // Closed at once (reset), as a finished connection frees its port.
  linger reset{1, 0};
  ::setsockopt(held, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(held);
  ASSERT_TRUE(vantor.waitUntilServing(10000));
  // The token is read here because launch() was not used.
  secret = test::readFile(home / "config/vantor/bridge-token");
  EXPECT_EQ(curl({}, "/api/v1/today").status, 200);
}

}  // namespace
}  // namespace orvane
