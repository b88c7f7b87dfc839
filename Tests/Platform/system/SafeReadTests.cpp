#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <system_error>

#include "Platform/system/AtomicFile.h"
#include "Platform/system/SafeRead.h"
#include "TestSupport/Files.h"
#include "TestSupport/TempDir.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;

// The error a read ends with, 0 when it succeeds.
int errorOf(const fs::path& path, std::size_t maxBytes, Links links, int dir = -1) {
  Expected<std::string> read = readRegularFile(path, maxBytes, links, dir);
  return read ? 0 : read.failure().error;
}

TEST(SafeRead, AFifoInPlaceOfAFileNeverBlocks) {
  test::TempDir dir;
  fs::path fifo = dir / "calendar.ics";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The error a read of the FIFO ends with; -1 when it blocked (it is then let go, so the test ends).
  auto outcome = [&](const std::function<Expected<std::string>()>& read) {
    auto reading = std::async(std::launch::async, [&] {
      Expected<std::string> got = read();
      return got ? 0 : got.failure().error;
    });
    if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return reading.get();
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    reading.wait();
    return -1;
  };
  EXPECT_EQ(outcome([&] { return readRegularFile(fifo, 1 << 20); }), EINVAL);
  // The reader used for every settings and calendar file.
  EXPECT_EQ(outcome([&] { return readFile(fifo); }), EINVAL);
}

TEST(SafeRead, ReadsOnlyRegularFilesWithinTheBound) {
  test::TempDir dir;
  test::writeFile(dir / "file", "twelve bytes");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::size_t maxBytes;
    Links links;
    int error;
  } cases[] = {
      {"file", 12, Links::refuse, 0},        {"file", 11, Links::follow, EFBIG},
      {"link", 12, Links::follow, 0},        {"link", 12, Links::refuse, ELOOP},
      {"folder", 12, Links::follow, EINVAL}, {"missing", 12, Links::follow, ENOENT},
  };
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(dir / c.name, c.maxBytes, c.links), c.error) << c.name << " " << c.maxBytes;
    // The same name found from its folder held open.
    EXPECT_EQ(errorOf(c.name, c.maxBytes, c.links, folder), c.error) << c.name << " " << c.maxBytes << " at";
  }
  EXPECT_EQ(readRegularFile("file", 64, Links::refuse, folder).value(), "twelve bytes");
  ::close(folder);
  EXPECT_EQ(readRegularFile(dir / "link", 64).value(), "twelve bytes");
  EXPECT_EQ(errorOf("/dev/zero", 1 << 20, Links::follow), EINVAL);
}

}  // namespace
}  // namespace orvane::platform
