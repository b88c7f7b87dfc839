// The real program with the desktop's calendars on a private EDS: blocks booked through the
// bridge land in EDS where another client sees them, the folders and EDS make one day, and an
// absent or frozen EDS leaves the bridge answering from the folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EdsPeer.h"
#include "EdsTestSupport.h"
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
using test::EdsPeer;
using test::spinUntil;
using test::utcStamp;

struct Http {
  int status = 0;
  nlohmann::json body;
  qint64 ms = 0;  // how long the answer took
};

class EdsProgram : public ::testing::Test {
 protected:
  const char* zone = "Pacific/Chatham";
  Calendar cal{zone};
  test::TempDir home;
  test::RealProgram vantor{home.path()};
  std::string secret;
  Date dayStart;

  void SetUp() override {
    REQUIRE_EDS();
    // A day that ends while the test runs would move its events to yesterday.
    Date now = platform::currentDate();
    Date next = cal.dateByAdding(Calendar::Component::day, 1, cal.startOfDay(now));
    if (next - now < 120) QThread::sleep(unsigned(next - now) + 1);
    dayStart = cal.startOfDay(platform::currentDate());
    fs::create_directories(home.path() / "data/vantor/calendars/work");
    fs::create_directories(home.path() / "config/vantor");
    std::ofstream(home.path() / "data/vantor/calendars/work/displayname") << "Work folder";
    std::ofstream(home.path() / "data/vantor/calendars/work/standup.ics") << ics("standup", "Folder standup", 9 * 60, 9 * 60 + 30);
  }

  void TearDown() override { vantor.stop(); }

  Date at(int minuteOfDay) const { return dayStart + minuteOfDay * 60.0; }

  std::string ics(const std::string& uid, const std::string& title, int from, int to) const {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vantor tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" + utcStamp(at(from)) + "\r\nDTEND:" + utcStamp(at(to)) +
           "\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }

  // Starts the program on `bus` (the EDS session's unless given) and waits for its day.
  void launch(const test::EdsSession& bus) {
    test::writeFile(home.path() / "config/vantor/com.vantor.json", "{\"onboardingDone\": true}\n", 0600);
    vantor.environment().insert("TZ", zone);
    vantor.environment().insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    vantor.environment().insert("GSETTINGS_BACKEND", "memory");
    // The program sets Qt's GLib event dispatcher itself, which EDS's replies need.
    vantor.environment().insert("QT_NO_GLIB", "1");
    ASSERT_TRUE(vantor.start());
    ASSERT_TRUE(vantor.waitUntilServing());
    secret = test::readFile(home.path() / "config/vantor/bridge-token");
  }

  Http curl(std::vector<std::string> args, const std::string& path) {
    QStringList list{"-sS", "--max-time", "20", "-w", "\n%{http_code}", "-H",
                     QString::fromStdString("X-Vantor-Connector: " + secret)};
    for (const auto& a : args) list << QString::fromStdString(a);
    list << QString::fromStdString("http://127.0.0.1:" + std::to_string(vantor.port()) + path);
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.start("curl", list);
    EXPECT_TRUE(p.waitForFinished(25000));
    Http r;
    r.ms = clock.elapsed();
    std::string out = p.readAllStandardOutput().toStdString();
    std::size_t nl = out.rfind('\n');
    if (nl == std::string::npos) return r;
    r.status = std::atoi(out.c_str() + nl + 1);
    r.body = nlohmann::json::parse(out.substr(0, nl), nullptr, false);
    return r;
  }

  std::set<std::string> titles() {
    std::set<std::string> out;
    Http day = curl({}, "/api/v1/today");
    if (day.status == 200)
      for (const auto& item : day.body["items"]) out.insert(item["title"].get<std::string>());
    return out;
  }

  // Today's occurrences in the EDS calendar with this title, seen by another EDS client.
  std::vector<std::string> edsDay(const std::string& title) {
    std::string uid = EdsPeer::calendarNamed(title);
    if (uid.empty()) return {};
    return EdsPeer::occurrences(uid, (long long)dayStart.seconds, (long long)at(24 * 60).seconds);
  }

  std::string stamp(int from, int to) const {
    return "@" + std::to_string((long long)at(from).seconds) + "-" + std::to_string((long long)at(to).seconds);
  }

  // The program on the EDS session with an event of the desktop's own in its day, then a block
  // booked, so that writes have to reach EDS; the block's path on the bridge.
  std::string launchWithABlock(const std::string& uid, const std::string& booking) {
    EdsPeer::import("system-calendar", ics(uid, "Desktop sync", 11 * 60, 11 * 60 + 30));
    launch(test::edsSession());
    EXPECT_TRUE(spinUntil([&] { return titles().count("Desktop sync") > 0; }, 20000));
    Http added = curl({"--data-raw", booking}, "/api/v1/blocks");
    EXPECT_EQ(added.status, 200) << added.body.dump();
    if (added.status != 200) return {};
    return "/api/v1/blocks/" + added.body["block"]["id"].get<std::string>();
  }

  // EDS's processes on the bus (all but the program, and `spared`), stopped and resumed at
  // will; whatever a test stopped runs again when it ends, pass or fail.
  struct Frozen {
    std::vector<pid_t> pids;
    void stop() const {
      for (pid_t pid : pids) kill(pid, SIGSTOP);
    }
    void resume() const {
      for (pid_t pid : pids) kill(pid, SIGCONT);
    }
    ~Frozen() { resume(); }
  };
  std::unique_ptr<Frozen> edsProcesses(pid_t spared = 0) {
    auto eds = std::make_unique<Frozen>();
    for (pid_t pid : test::edsSession().busClients())
      if (pid != vantor.process().processId() && pid != spared) eds->pids.push_back(pid);
    EXPECT_FALSE(eds->pids.empty());
    return eds;
  }

  // A request left running while the test goes on; its output is the status code alone.
  void startCurl(QProcess& p, std::vector<std::string> args, const std::string& path) {
    QStringList list{"-sS", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                     QString::fromStdString("X-Vantor-Connector: " + secret)};
    for (const auto& a : args) list << QString::fromStdString(a);
    list << QString::fromStdString("http://127.0.0.1:" + std::to_string(vantor.port()) + path);
    p.start("curl", list);
    ASSERT_TRUE(p.waitForStarted());
  }
};

TEST_F(EdsProgram, BlocksBookedThroughTheBridgeLandInEdsBesideTheFolders) {
  std::string personal = "system-calendar";
  EdsPeer::import(personal, ics("eds-lunch", "Desktop lunch", 12 * 60, 13 * 60));
  launch(test::edsSession());
  std::set<std::string> both{"Desktop lunch", "Folder standup"};
  ASSERT_TRUE(spinUntil([&] { return titles() == both; }, 20000)) << ::testing::PrintToString(titles());

  Http added = curl({"--data-raw", R"({"title":"Focus","start":"16:00","end":"17:00"})"}, "/api/v1/blocks");
  ASSERT_EQ(added.status, 200) << added.body.dump();
  std::string id = added.body["block"]["id"];
  EXPECT_EQ(id.find('/'), std::string::npos);
  EXPECT_EQ(edsDay("Time blocks"), std::vector<std::string>{"Focus" + stamp(16 * 60, 17 * 60)})
      << "made in EDS as a local calendar, which other programs list";

  Http moved = curl({"-X", "PUT", "--data-raw", R"({"start":"17:00","end":"18:30"})"}, "/api/v1/blocks/" + id);
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_EQ(moved.body["block"]["id"], id);
  EXPECT_EQ(edsDay("Time blocks"), std::vector<std::string>{"Focus" + stamp(17 * 60, 18 * 60 + 30)});

  Http deleted = curl({"-X", "DELETE"}, "/api/v1/blocks/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_TRUE(edsDay("Time blocks").empty());
  EXPECT_TRUE(fs::exists(home.path() / "data/vantor/calendars/work/standup.ics"));
  EXPECT_EQ(fs::directory_iterator(home.path() / "data/vantor/calendars") != fs::directory_iterator(), true);
  int folders = 0;
  for ([[maybe_unused]] const auto& d : fs::directory_iterator(home.path() / "data/vantor/calendars")) ++folders;
  EXPECT_EQ(folders, 1) << "no blocks folder while EDS answers";

  // An event another program adds shows without anything asked of Vantor's store.
  EdsPeer::import(personal, ics("eds-later", "Desktop review", 14 * 60, 15 * 60));
  both.insert("Desktop review");
  EXPECT_TRUE(spinUntil([&] { return titles() == both; }, 10000));
}

// The first block makes the blocks calendar in EDS. A calendar service slow to open it (a new
// backend starting on a busy machine) fails that one block, never puts it in a folder; the block
// lands in EDS once the service answers, and there is still one blocks calendar.
TEST_F(EdsProgram, AFirstBlockWaitingOnASlowCalendarServiceNeverGoesToAFolder) {
  // One left by another test would be found by its title and nothing made.
  for (std::string made; !(made = EdsPeer::calendarNamed("Time blocks")).empty();) {
    EdsPeer::removeCalendar(made);
    ASSERT_TRUE(spinUntil([&] { return EdsPeer::calendarNamed("Time blocks") != made; }, 10000));
  }
  std::string personal = "system-calendar";
  EdsPeer::import(personal, ics("eds-slow", "Desktop planning", 10 * 60, 10 * 60 + 30));
  launch(test::edsSession());
  ASSERT_TRUE(spinUntil([&] { return titles().count("Desktop planning") > 0; }, 20000));

  // The calendar factory (and what it started) stops; the source registry still answers.
  pid_t registry = test::edsSession().owner(test::EdsSession::registryName);
  ASSERT_GT(registry, 0);
  auto factory = edsProcesses(registry);
  factory->stop();
  std::string block = R"({"title":"Planning","start":"22:30","end":"23:30"})";
  Http first = curl({"--data-raw", block}, "/api/v1/blocks");
  factory->resume();

  int folders = 0;
  for ([[maybe_unused]] const auto& d : fs::directory_iterator(home.path() / "data/vantor/calendars"))
    ++folders;
  EXPECT_EQ(folders, 1) << "no blocks folder while EDS makes the calendar; the answer was " << first.status
                        << " " << first.body.dump();
  Http booked = first;
  ASSERT_TRUE(spinUntil(
      [&] {
        if (booked.status != 200) booked = curl({"--data-raw", block}, "/api/v1/blocks");
        return booked.status == 200;
      },
      20000))
      << "booked in EDS once it answers";
  EXPECT_EQ(edsDay("Time blocks"), std::vector<std::string>{"Planning" + stamp(22 * 60 + 30, 23 * 60 + 30)});
  std::vector<std::string> calendars = EdsPeer::calendarTitles();
  EXPECT_EQ(std::count(calendars.begin(), calendars.end(), "Time blocks"), 1)
      << ::testing::PrintToString(calendars);
  // The calendar is shared with the other tests here.
  EXPECT_EQ(curl({"-X", "DELETE"}, "/api/v1/blocks/" + booked.body["block"]["id"].get<std::string>()).status,
            200);
}

TEST_F(EdsProgram, WithoutEdsOnTheBusTheFoldersAloneAnswer) {
  test::EdsSession bare(false);
  ASSERT_TRUE(bare.ok()) << bare.why();
  launch(bare);
  Http day;
  ASSERT_TRUE(spinUntil([&] { return (day = curl({}, "/api/v1/today")).status == 200; }, 10000));
  EXPECT_EQ(titles(), std::set<std::string>{"Folder standup"});
  Http added = curl({"--data-raw", R"({"title":"Focus","start":"16:00","end":"17:00"})"}, "/api/v1/blocks");
  EXPECT_EQ(added.status, 200) << "a blocks folder instead";
}

TEST_F(EdsProgram, AFrozenEdsNeverFreezesTheBridge) {
  std::string path = launchWithABlock("eds-frozen", R"({"title":"Focus","start":"16:00","end":"17:00"})");
  ASSERT_FALSE(HasFailure());

  auto eds = edsProcesses();
  eds->stop();
  Http day = curl({}, "/api/v1/today");
  Http write = curl({"-X", "PUT", "--data-raw", R"({"start":"17:00","end":"18:00"})"}, path);
  Http after = curl({}, "/api/v1/today");
  eds->resume();

  EXPECT_EQ(day.status, 200);
  EXPECT_LT(day.ms, 1000) << "reads never wait on EDS";
  EXPECT_EQ(write.status, 409) << write.body.dump();
  EXPECT_EQ(write.body["error"], "Calendar didn't save it. The calendar didn't answer in time.");
  EXPECT_LT(write.ms, 6000) << "a write waits at most its deadline";
  EXPECT_EQ(after.status, 200);
  EXPECT_LT(after.ms, 1000);
  EXPECT_TRUE(spinUntil(
      [&] {
        return curl({"-X", "PUT", "--data-raw", R"({"start":"17:00","end":"18:00"})"}, path).status == 200;
      },
      20000))
      << "writes work again once EDS runs";
}

// A write waiting on a frozen EDS holds up nothing else: a read asked meanwhile is answered at
// once, the write after its deadline with the same refusal as ever, and a caller that gave up
// before its answer costs the program nothing.
TEST_F(EdsProgram, AWriteWaitingOnAFrozenEdsHoldsUpNoRead) {
  std::string path = launchWithABlock("eds-waiting", R"({"title":"Focus","start":"19:00","end":"20:00"})");
  ASSERT_FALSE(HasFailure());

  auto eds = edsProcesses();
  eds->stop();
  // Gives up after half a second, long before EDS's deadline.
  Http leaver =
      curl({"--max-time", "0.5", "-X", "PUT", "--data-raw", R"({"start":"21:00","end":"22:00"})"}, path);
  EXPECT_EQ(leaver.status, 0);
  QProcess write;
  startCurl(write, {"-X", "PUT", "--data-raw", R"({"start":"20:00","end":"21:00"})"}, path);
  QThread::msleep(300);  // the write is with the program
  Http day = curl({}, "/api/v1/today");
  EXPECT_EQ(write.state(), QProcess::Running) << "the write still waits";
  ASSERT_TRUE(write.waitForFinished(20000));
  Http refused = curl({"-X", "PUT", "--data-raw", R"({"start":"20:00","end":"21:00"})"}, path);
  eds->resume();

  EXPECT_EQ(day.status, 200);
  EXPECT_LT(day.ms, 1000) << "answered while the write waited";
  EXPECT_EQ(write.readAllStandardOutput().toStdString(), "409");
  EXPECT_EQ(refused.status, 409) << refused.body.dump();
  EXPECT_EQ(refused.body["error"], "Calendar didn't save it. The calendar didn't answer in time.");
  EXPECT_EQ(vantor.process().state(), QProcess::Running);
  EXPECT_EQ(curl({}, "/api/v1/today").status, 200);
}

// Moves EDS took only after they were refused are undone, and only they: the block ends where
// the last move answered as done put it (where it was booked when none was), under the id its
// booking returned, and can be deleted by that id.
TEST_F(EdsProgram, MovesUndoneAfterAFrozenEdsLeaveTheBlockWhereTheLastAnswerPutIt) {
  std::string path = launchWithABlock("eds-undone", R"({"title":"Undone","start":"06:00","end":"07:00"})");
  ASSERT_FALSE(HasFailure());
  std::string id = path.substr(path.rfind('/') + 1);

  auto eds = edsProcesses();
  // Other tests leave their blocks in the shared blocks calendar.
  auto inEds = [&] {
    std::vector<std::string> out;
    for (const std::string& o : edsDay("Time blocks"))
      if (o.rfind("Undone@", 0) == 0) out.push_back(o);
    return out;
  };
  auto shown = [&] {
    Http day = curl({}, "/api/v1/today");
    for (const auto& item : day.body["items"])
      if (item["title"] == "Undone") return item;
    return nlohmann::json();
  };
  auto refuseMoves = [&] {
    eds->stop();
    for (const char* to : {R"({"start":"07:00","end":"08:00"})", R"({"start":"07:15","end":"08:15"})",
                           R"({"start":"07:30","end":"08:30"})"}) {
      Http refused = curl({"-X", "PUT", "--data-raw", to}, path);
      EXPECT_EQ(refused.status, 409) << refused.body.dump();
    }
  };

  {
    SCOPED_TRACE("no move answered as done");
    refuseMoves();
    eds->resume();
    std::vector<std::string> booked{"Undone" + stamp(6 * 60, 7 * 60)};
    EXPECT_TRUE(spinUntil([&] { return inEds() == booked; }, 20000)) << ::testing::PrintToString(inEds());
    QThread::sleep(2);  // the undos and their changes reach EDS and the program
    EXPECT_EQ(inEds(), booked);
    nlohmann::json block = shown();
    EXPECT_EQ(block["id"], id) << block.dump();
    EXPECT_EQ(block["start"], "6:00") << block.dump();
    EXPECT_EQ(block["end"], "7:00") << block.dump();
  }

  SCOPED_TRACE("a move answered as done after the refused ones");
  refuseMoves();
  // It reaches EDS behind the refused ones, and EDS resumes in time for it.
  QProcess last;
  startCurl(last, {"-X", "PUT", "--data-raw", R"({"start":"08:00","end":"08:45"})"}, path);
  QThread::msleep(500);
  eds->resume();
  ASSERT_TRUE(last.waitForFinished(20000));
  EXPECT_EQ(last.readAllStandardOutput().toStdString(), "200");
  QThread::sleep(3);
  EXPECT_EQ(inEds(), std::vector<std::string>{"Undone" + stamp(8 * 60, 8 * 60 + 45)});
  nlohmann::json block = shown();
  EXPECT_EQ(block["id"], id) << block.dump();
  EXPECT_EQ(block["start"], "8:00") << block.dump();
  EXPECT_EQ(block["end"], "8:45") << block.dump();

  Http deleted = curl({"-X", "DELETE"}, path);
  EXPECT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_TRUE(inEds().empty()) << ::testing::PrintToString(inEds());
  EXPECT_TRUE(shown().is_null());
}

// A source registry that never answers: the log says so in the user's words.
TEST_F(EdsProgram, AnEdsThatDoesNotAnswerIsLoggedInPlainWords) {
  fs::create_directories(home.path() / "logs");
  vantor.captureLog(home.path() / "logs/syslog");
  EdsPeer::calendarTitles();  // the bus starts the registry on its first call
  pid_t registry = test::edsSession().owner(test::EdsSession::registryName);
  ASSERT_GT(registry, 0);
  Frozen stopped{{registry}};
  stopped.stop();
  launch(test::edsSession());
  auto log = [&] { return test::readFile(home.path() / "logs/syslog"); };
  EXPECT_TRUE(
      spinUntil([&] { return log().find("Desktop calendars not reached") != std::string::npos; }, 15000))
      << log();
  EXPECT_NE(log().find("Desktop calendars not reached: the calendar service didn't answer within 3 s"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("cancelled"), std::string::npos) << log();
}

// The calendar factory killed outright: the bridge goes on from the folders at once, each loss
// is logged once, and the desktop's calendars come back with a new factory (D-Bus activation
// starts one when the program connects again), changes made elsewhere included.
TEST_F(EdsProgram, AKilledCalendarFactoryIsLoggedOnceAndReconnected) {
  std::string personal = "system-calendar";
  EdsPeer::import(personal, ics("eds-killed", "Desktop sync", 11 * 60, 11 * 60 + 30));
  fs::create_directories(home.path() / "logs");
  vantor.captureLog(home.path() / "logs/syslog");
  launch(test::edsSession());
  // Other tests of this program leave events in the shared Personal calendar.
  std::set<std::string> both{"Desktop sync", "Folder standup"};
  auto showsBoth = [&] {
    std::set<std::string> now = titles();
    return std::includes(now.begin(), now.end(), both.begin(), both.end());
  };
  ASSERT_TRUE(spinUntil(showsBoth, 20000)) << ::testing::PrintToString(titles());

  // Twice: each outage is logged, once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    pid_t factory = test::edsSession().owner(test::EdsSession::calendarName);
    ASSERT_GT(factory, 0);
    ASSERT_EQ(kill(factory, SIGKILL), 0);
    Http day = curl({}, "/api/v1/today");
    EXPECT_EQ(day.status, 200);
    EXPECT_LT(day.ms, 1000) << "reads never wait on EDS";
    EXPECT_TRUE(titles().count("Folder standup"));

    EXPECT_TRUE(spinUntil(showsBoth, 20000)) << "connected again by itself";
    pid_t again = test::edsSession().owner(test::EdsSession::calendarName);
    EXPECT_GT(again, 0);
    EXPECT_NE(again, factory);
    std::string title = "Desktop review " + std::to_string(round);
    EdsPeer::import(personal, ics("eds-after-" + std::to_string(round), title, 14 * 60, 15 * 60));
    both.insert(title);
    EXPECT_TRUE(spinUntil(showsBoth, 10000)) << "watched again";
  }

  std::string log = test::readFile(home.path() / "logs/syslog");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("Desktop calendar", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << log;
}

}  // namespace
}  // namespace orvane
