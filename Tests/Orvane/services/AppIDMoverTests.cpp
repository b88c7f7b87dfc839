#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <fstream>

#include "Orvane/services/AppIDMover.h"
#include "OrvaneCore/services/AppIDMove.h"
#include "RealProgram.h"
#include "TestHTTPServer.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::UserDefaults;

TEST(AppIDMover, CopiesOldSettingsOnce) {
  test::TempDir dir;
  {
    UserDefaults old("com.brelwick.vantor", dir.path());
    old.set("workStartMinute", std::int64_t{480});
    old.set("clockStyle", std::string("twelve"));
    old.set("didOfferLoginItem", true);
    old.set("hiddenMeetings", PropertyData{R"({"day":0,"keys":[]})"});
  }
  UserDefaults current("com.vantor", dir.path());
  current.set("clockStyle", std::string("twentyFour"));
  AppIDMover::run(current, "com.vantor");

  UserDefaults reread("com.vantor", dir.path());
  EXPECT_EQ(reread.integer("workStartMinute"), 480);
  EXPECT_EQ(reread.string("clockStyle"), "twentyFour");
  EXPECT_EQ(reread.data("hiddenMeetings"), R"({"day":0,"keys":[]})");
  EXPECT_FALSE(reread.object("didOfferLoginItem"));
  EXPECT_EQ(reread.boolean("movedOldSettings"), true);

  // Later launches skip the copy, even when the old domain changed.
  {
    UserDefaults old("com.brelwick.vantor", dir.path());
    old.set("nowTag", false);
  }
  AppIDMover::run(reread, "com.vantor");
  EXPECT_FALSE(reread.object("nowTag"));
}

TEST(AppIDMover, FreshInstallOnlySetsTheMarker) {
  test::TempDir dir;
  UserDefaults current("com.vantor", dir.path());
  AppIDMover::run(current, "com.vantor");
  EXPECT_EQ(current.dictionaryRepresentation(), (PropertyDictionary{{"movedOldSettings", true}}));

  UserDefaults other("com.vantor", (dir / "other"));
  AppIDMover::run(other, "com.vantor", [] { return std::nullopt; });
  EXPECT_EQ(other.dictionaryRepresentation(), (PropertyDictionary{{"movedOldSettings", true}}));
}

// A stand-in for a copy under the old identifier: takes the old lock file like the program
// does, then waits. In "ignore" mode it ignores the terminate signal; otherwise it exits with
// status 15 on it.
const char* copyScript = R"(
import fcntl, os, signal, sys, time
path, mode, exe = sys.argv[1], sys.argv[2], sys.argv[3]
if mode == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
else:
    signal.signal(signal.SIGTERM, lambda *a: os._exit(15))
fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
if mode != "stale":
    fcntl.flock(fd, fcntl.LOCK_EX)
os.ftruncate(fd, 0)
os.write(fd, f"{os.getpid()}\n{exe or os.readlink('/proc/self/exe')}\n".encode())
print("ready", flush=True)
while True:
    time.sleep(1)
)";

struct OldCopy {
  QProcess process;
  bool ready = false;
  OldCopy(const fs::path& locks, const char* mode, const std::string& exe = "") {
    // The system's python starts fastest; the one on PATH may be a slow wrapper.
    QString python = QFileInfo("/usr/bin/python3").isExecutable() ? "/usr/bin/python3" : "python3";
    process.start(python,
                  {"-c", copyScript, QString::fromStdString((locks / "com.brelwick.vantor.lock").string()),
                   mode, QString::fromStdString(exe)});
    ready = process.waitForReadyRead(20000);
  }
  ~OldCopy() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(3000);
    }
  }
  // The event loop may have seen the end already.
  bool endsWithin(int ms) {
    return test::spinUntil([&] { return process.state() == QProcess::NotRunning; }, ms);
  }
  // The program the stand-in runs, as its lock file names it: the mover is told that this is
  // the program whose copies it quits.
  std::string program() const {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(process.processId()) + "/exe", ec).string();
  }
};

TEST(AppIDMover, NoOldCopyReturnsAtOnce) {
  test::TempDir locks;
  QElapsedTimer clock;
  clock.start();
  AppIDMover::quitOldApp(locks.path());
  EXPECT_LT(clock.elapsed(), 500);
}

TEST(AppIDMover, OldCopyThatQuitsIsNotForced) {
  test::TempDir locks;
  OldCopy copy(locks.path(), "term");
  ASSERT_TRUE(copy.ready);
  QElapsedTimer clock;
  clock.start();
  AppIDMover::quitOldApp(locks.path(), copy.program());
  // Not waited out: it ended on the request.
  EXPECT_LT(clock.elapsed(), 2900);
  ASSERT_TRUE(copy.endsWithin(3000));
  EXPECT_EQ(copy.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.process.exitCode(), 15);
}

TEST(AppIDMover, HangingOldCopyIsForcedAfterThreeSeconds) {
  test::TempDir locks;
  OldCopy copy(locks.path(), "ignore");
  ASSERT_TRUE(copy.ready);
  // The event loop keeps running while the mover waits.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(100);
  QElapsedTimer clock;
  clock.start();
  AppIDMover::quitOldApp(locks.path(), copy.program());
  EXPECT_GE(clock.elapsed(), 2900);
  EXPECT_LT(clock.elapsed(), 6000);
  EXPECT_GE(ticks, 10);
  ASSERT_TRUE(copy.endsWithin(3000));
  EXPECT_EQ(copy.process.exitStatus(), QProcess::CrashExit);
}

TEST(AppIDMover, ProcessesThatAreNoOldCopyAreLeftAlone) {
  test::TempDir locks;
  {
    // A lock file nobody holds, naming a live process.
    OldCopy stale(locks.path(), "stale");
    ASSERT_TRUE(stale.ready);
    QElapsedTimer clock;
    clock.start();
    AppIDMover::quitOldApp(locks.path(), stale.program());
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_FALSE(stale.endsWithin(300));
  }
  {
    // A held lock whose process runs another executable than the one named.
    OldCopy other(locks.path(), "term", "/usr/bin/vantor");
    ASSERT_TRUE(other.ready);
    AppIDMover::quitOldApp(locks.path(), "/usr/bin/vantor");
    AppIDMover::quitOldApp(locks.path(), other.program());
    EXPECT_FALSE(other.endsWithin(300));
  }
  {
    // A held lock that names its holder truthfully, but the holder is another program than
    // this one: nobody else's process is ever signalled through the old lock.
    fs::remove(locks / "com.brelwick.vantor.lock");
    AppIDMover::keepOldAppOut(locks.path());
    OldCopy foreign(locks.path(), "term");
    ASSERT_TRUE(foreign.ready);
    EXPECT_FALSE(foreign.endsWithin(500));
    AppIDMover::quitOldApp(locks.path());
    EXPECT_FALSE(foreign.endsWithin(300));
    delete AppIDMover::watch.data();
  }
  {
    // A lock file naming a pid that is not the holder's.
    std::ofstream(locks / "com.brelwick.vantor.lock") << getppid() << "\n/bin/sh\n";
    EXPECT_TRUE(
        platform::RunningApplication::runningApplications("com.brelwick.vantor", locks.path()).empty());
  }
}

TEST(AppIDMover, CopiesThatStartLaterAreAskedToQuit) {
  test::TempDir locks;
  QString python = QFileInfo("/usr/bin/python3").isExecutable() ? "/usr/bin/python3" : "python3";
  AppIDMover::keepOldAppOut(locks.path(), QFileInfo(python).canonicalFilePath().toStdString());
  ASSERT_TRUE(AppIDMover::watch);
  OldCopy copy(locks.path(), "term");
  ASSERT_TRUE(copy.ready);
  EXPECT_TRUE(copy.endsWithin(5000));
  EXPECT_EQ(copy.process.exitCode(), 15);
  delete AppIDMover::watch.data();
}

TEST(InstanceLock, HeldByThisProcess) {
  test::TempDir locks;
  using Hold = platform::InstanceLock::Hold;
  ASSERT_EQ(platform::InstanceLock::hold("org.example.test", locks.path()), Hold::held);
  std::ifstream in(locks / "org.example.test.lock");
  std::string pid, exe;
  std::getline(in, pid);
  std::getline(in, exe);
  EXPECT_EQ(pid, std::to_string(getpid()));
  EXPECT_EQ(exe, fs::read_symlink("/proc/self/exe").string());
  // A second holder is refused, and a process never finds itself.
  EXPECT_EQ(platform::InstanceLock::hold("org.example.test", locks.path()), Hold::taken);
  EXPECT_TRUE(platform::RunningApplication::runningApplications("org.example.test", locks.path()).empty());
  EXPECT_EQ(platform::InstanceLock::hold("../escape", locks.path()), Hold::failed);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The real program takes its own lock and moves the old settings before it reads any; a
// process of another program holding the old lock is left running.
TEST(AppIDMover, LaunchOfTheRealProgram) {
  test::TempDir home;
  fs::path config = home / "config", runtime = home / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  {
    UserDefaults old("com.brelwick.vantor", config / "vantor");
    old.set("workStartMinute", std::int64_t{480});
    old.set("didOfferLoginItem", true);
  }
  OldCopy copy(runtime, "term");
  ASSERT_TRUE(copy.ready);

  test::RealProgram vantor(home.path());
  vantor.environment().insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
  ASSERT_TRUE(vantor.start());

  // The program's own lock names it.
  EXPECT_TRUE(test::spinUntil(
      [&] {
        std::ifstream in(runtime / "com.vantor.lock");
        std::string pid;
        return std::getline(in, pid) && pid == std::to_string(vantor.process().processId());
      },
      10000));
  EXPECT_TRUE(test::spinUntil(
      [&] { return UserDefaults("com.vantor", config / "vantor").boolean("movedOldSettings") == true; },
      10000));
  UserDefaults moved("com.vantor", config / "vantor");
  EXPECT_EQ(moved.integer("workStartMinute"), 480);
  // By now the program has looked at the old lock: its holder runs python, not Vantor.
  EXPECT_FALSE(copy.endsWithin(300));
  EXPECT_FALSE(moved.object("didOfferLoginItem"));
}

}  // namespace
}  // namespace orvane
