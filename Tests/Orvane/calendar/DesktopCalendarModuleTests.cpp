// The desktop's calendar service is reached through a module the program loads only when that
// service is on the session bus: elsewhere none of its client libraries are mapped, and a missing
// module leaves the folders alone, as an absent service does. Each case says why once in the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/system/AtomicFile.h"
#include "RealProgram.h"
#include "TestSupport/EdsSession.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spawn.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST(DesktopCalendarModule, LoadedOnlyWhereTheServiceIsOnTheBusAndTheModuleIsThere) {
  enum class Bus { none, withoutService, withService };
  struct Case {
    const char* name;
    Bus bus;
    bool programAwayFromModule;
    std::string why;  // after "Desktop calendars not reached: "
  };
  const Case cases[] = {
      {"no session bus", Bus::none, false, "no session bus"},
      {"a bus without the service", Bus::withoutService, false,
       "the calendar service is not on the session bus"},
      // The service can be started, but the program was copied away from its module.
      {"no module beside the program", Bus::withService, true, "vantor-eds.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<test::EdsSession> bus;
    if (c.bus != Bus::none) {
      bus = std::make_unique<test::EdsSession>(c.bus == Bus::withService);
      if (!bus->ok()) {
        std::cout << "[  SKIPPED ] " << c.name << ": " << bus->why() << "\n";
        continue;
      }
    }
    test::TempDir home;
    fs::create_directories(home.path() / "data/vantor/calendars/work");
    std::ofstream(home.path() / "data/vantor/calendars/work/displayname") << "Work";
    test::RealProgram vantor(home.path());
    if (bus) vantor.environment().insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus->address()));
    if (c.programAwayFromModule) {
      fs::create_directories(home.path() / "bin");
      fs::copy_file(VANTOR_BINARY, home.path() / "bin/vantor");
      vantor.setProgram(home.path() / "bin/vantor");
    }
    vantor.captureLog(home.path() / "syslog");
    ASSERT_TRUE(vantor.start());
    ASSERT_TRUE(vantor.waitUntilServing());
    const std::string said = "Desktop calendars not reached: ";
    auto log = [&] {
      return fs::exists(home.path() / "syslog") ? test::readFile(home.path() / "syslog") : "";
    };
    ASSERT_TRUE(test::spinUntil([&] { return count(log(), said) > 0; }, 10000)) << log();
    std::string line = log().substr(log().find(said));
    EXPECT_NE(line.substr(0, line.find('\n')).find(c.why, said.size()), std::string::npos) << line;

    std::string maps = test::readFile("/proc/" + std::to_string(vantor.process().processId()) + "/maps");
    for (const char* library : {"libecal", "libedataserver", "libcamel", "vantor-eds"})
      EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
    EXPECT_EQ(vantor.process().state(), QProcess::Running);
    EXPECT_EQ(count(log(), said), 1u) << log();
  }
}

// A service that starts after the program (installed meanwhile, or started by another program)
// is joined then.
TEST(DesktopCalendarModule, LoadedWhenTheServiceStartsLater) {
  const char* registry = "/usr/libexec/evolution-source-registry";
  test::EdsSession bus(false);
  if (!bus.ok() || access(registry, X_OK) != 0) GTEST_SKIP() << (bus.ok() ? "no source registry" : bus.why());
  test::TempDir home;
  fs::create_directories(home.path() / "data/vantor/calendars/work");
  std::ofstream(home.path() / "data/vantor/calendars/work/displayname") << "Work";
  test::RealProgram vantor(home.path());
  vantor.environment().insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
  vantor.captureLog(home.path() / "syslog");
  ASSERT_TRUE(vantor.start());
  ASSERT_TRUE(vantor.waitUntilServing());
  auto log = [&] { return fs::exists(home.path() / "syslog") ? test::readFile(home.path() / "syslog") : ""; };
  ASSERT_TRUE(test::spinUntil([&] { return count(log(), "Desktop calendars not reached: ") == 1; }, 10000)) << log();

  pid_t started = test::spawnProgram({registry}, bus.environment());
  ASSERT_GT(started, 0);
  std::string maps = "/proc/" + std::to_string(vantor.process().processId()) + "/maps";
  EXPECT_TRUE(
      test::spinUntil([&] { return test::readFile(maps).find("vantor-eds") != std::string::npos; }, 15000))
      << log();
  EXPECT_EQ(vantor.process().state(), QProcess::Running);
  kill(started, SIGTERM);
  waitpid(started, nullptr, 0);
}

}  // namespace
}  // namespace orvane
