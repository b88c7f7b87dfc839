// The kernel's limit of watched folders, met while a calendar folder is added.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/LogLines.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace {
// While set, watching a folder of this name fails as it does at the limit.
std::atomic<const char*> refusedFolder{nullptr};
}  // namespace

// Replaces libc's for this test program; every other watch goes through.
extern "C" int inotify_add_watch(int fd, const char* path, std::uint32_t mask) {
  const char* refused = refusedFolder.load();
  std::size_t n = refused ? std::strlen(refused) : 0, length = std::strlen(path);
  if (refused && length >= n && std::strcmp(path + length - n, refused) == 0) {
    errno = ENOSPC;
    return -1;
  }
  using Real = int (*)(int, const char*, std::uint32_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "inotify_add_watch"));
  return real(fd, path, mask);
}

namespace orvane::platform {
namespace {

TEST(WatchLimit, TheLogNamesTheLimitNotAFullDisk) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "calendars" / "limited");
  test::writeFile(dir / "access", "granted\n");
  test::clearLog();
  refusedFolder = "/calendars/limited";
  {
    EventStore store([] { return test::utc(2025, 6, 2, 8); }, dir / "calendars", dir / "access", "UTC");
    EXPECT_TRUE(test::spinUntil(
        [&] {
          store.events(DateInterval(Date(0), Date(86400)));
          for (const std::string& line : test::loggedLines())
            if (line.find("limited") != std::string::npos) return true;
          return false;
        },
        5000));
  }
  refusedFolder = nullptr;
  std::vector<std::string> lines = test::loggedLines();
  ASSERT_FALSE(lines.empty());
  std::string said;
  for (const std::string& line : lines)
    if (line.find("limited") != std::string::npos) said = line;
  EXPECT_NE(said.find("limit of watched folders"), std::string::npos) << said;
  EXPECT_EQ(said.find("No space left"), std::string::npos) << said;
}

}  // namespace
}  // namespace orvane::platform
