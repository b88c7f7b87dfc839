#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "Platform/system/AtomicFile.h"
#include "RealProgram.h"
#include "TestSupport/Files.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Every file and folder below `root`, with what a write would change.
std::map<fs::path, std::tuple<fs::file_type, std::uintmax_t, fs::file_time_type>> snapshot(const fs::path& root) {
  std::map<fs::path, std::tuple<fs::file_type, std::uintmax_t, fs::file_time_type>> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    fs::file_status st = e.symlink_status();
    files[e.path()] = {st.type(), e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  }
  return files;
}

// A second start in the same session ends at once and leaves the running copy and every file
// alone; it says why on its standard error and in the system log.
TEST(SecondCopy, EndsAtOnceTouchingNothing) {
  test::TempDir home, logs;
  test::RealProgram first(home.path());
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.waitUntilServing());
  auto before = snapshot(home.path());

  test::RealProgram second(home.path());
  second.captureLog(logs / "syslog");
  ASSERT_TRUE(second.start());
  ASSERT_TRUE(second.process().waitForFinished(5000)) << "the second copy keeps running";
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0);
  std::string said = second.process().readAllStandardError().toStdString();
  EXPECT_NE(said.find("Vantor is already running"), std::string::npos) << said;
  ASSERT_TRUE(fs::exists(logs / "syslog"));
  EXPECT_NE(test::readFile(logs / "syslog").find("Vantor is already running"), std::string::npos);

  EXPECT_EQ(snapshot(home.path()), before);
  EXPECT_EQ(first.process().state(), QProcess::Running);
  EXPECT_TRUE(first.waitUntilServing(2000));
}

// A copy that was killed leaves its lock file behind, but not its lock: the next start runs.
TEST(SecondCopy, StartsAfterTheFirstWasKilled) {
  test::TempDir home;
  {
    test::RealProgram first(home.path());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitUntilServing());
    first.process().kill();
    ASSERT_TRUE(first.process().waitForFinished(5000));
  }
  ASSERT_TRUE(fs::exists(home / "com.vantor.lock"));
  test::RealProgram next(home.path());
  ASSERT_TRUE(next.start());
  EXPECT_TRUE(next.waitUntilServing());
}

}  // namespace
}  // namespace orvane
