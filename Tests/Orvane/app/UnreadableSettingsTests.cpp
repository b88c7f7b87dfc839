#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Platform/system/AtomicFile.h"
#include "RealProgram.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const std::string stored =
    R"({"clockStyle": "twelve", "onboardingDone": true, "workEndMinute": 900, "workStartMinute": 600})";

std::string bytesOf(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
  return test::readFile(file, 200u << 20);
}

// A settings file the program cannot read is never replaced by the few keys it writes at
// start: it is moved aside whole, or, where it cannot be moved, left as it is. Run as an
// ordinary user, for whom a file of mode 000 is unreadable.
TEST(UnreadableSettings, AreMovedAsideOrLeftAlone) {
  struct Row {
    const char* name;
    bool huge;           // 100 MB, past what is read
    bool folderLocked;   // the settings folder cannot be written
    bool movedAside;
    const char* logged;
  } rows[] = {
      {"mode 000", false, false, true, "was moved to"},
      {"100 MB", true, false, true, "was moved to"},
      {"mode 000 in a folder that cannot be written", false, true, false, "could not be moved aside"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir home, logs;
    fs::path folder = home / "config" / "vantor", file = folder / "com.vantor.json";
    fs::create_directories(folder);
    test::writeFile(file, stored, 0600);
    if (row.huge) fs::resize_file(file, 100u << 20);
    test::RealProgram::ownFolder(home.path());
    test::RealProgram::ownFolder(logs.path());
    ::chmod(file.c_str(), row.huge ? 0600 : 0);
    if (row.folderLocked) ::chmod(folder.c_str(), 0500);

    test::RealProgram vantor(home.path());
    vantor.runUnprivileged();
    vantor.captureLog(logs / "syslog");
    ASSERT_TRUE(vantor.start());
    // Launch is over once the bridge answers, or, where the settings folder cannot be
    // written, once the bridge has given up for want of its token file there.
    if (row.folderLocked)
      EXPECT_TRUE(test::spinUntil(
          [&] {
            return fs::exists(logs / "syslog") &&
                   test::readFile(logs / "syslog").find("bridge could not start") != std::string::npos;
          },
          20000));
    else
      ASSERT_TRUE(vantor.waitUntilServing());
    vantor.stop();
    ::chmod(folder.c_str(), 0700);

    fs::path aside = folder / "com.vantor.json.corrupt";
    EXPECT_EQ(fs::exists(aside), row.movedAside);
    fs::path kept = row.movedAside ? aside : file;
    ASSERT_TRUE(fs::exists(kept));
    std::string bytes = bytesOf(kept);
    EXPECT_EQ(bytes.size(), row.huge ? std::size_t(100u << 20) : stored.size());
    EXPECT_EQ(bytes.substr(0, stored.size()), stored);
    std::string log = fs::exists(logs / "syslog") ? test::readFile(logs / "syslog") : "";
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace orvane
