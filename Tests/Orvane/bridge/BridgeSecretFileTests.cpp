#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "Orvane/bridge/Bridge.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/LogLines.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;

TEST(BridgeSecretFile, AFifoInItsPlaceDoesNotStallTheStart) {
  test::TempDir dir;
  fs::path file = dir / BridgeSecret::fileName;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [&] { return BridgeSecret::loadOrCreate(dir.path()); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // let the blocked reader go
    if (writer >= 0) ::close(writer);
    loading.wait();
    FAIL() << "reading the secret file blocked";
  }
  std::string secret = loading.get();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_TRUE(fs::is_regular_file(file));  // a fresh secret replaced it
}

// A secret file that others could read is not used: a new private one replaces it, and the
// log says so and why; a missing file is simply made.
TEST(BridgeSecretFile, ASecretOthersCouldReadIsReplacedAndSaidSo) {
  test::TempDir dir;
  fs::path file = dir / BridgeSecret::fileName;
  std::string old(64, 'a');
  test::writeFile(file, old, 0644);
  test::clearLog();
  std::string secret = BridgeSecret::loadOrCreate(dir.path());
  EXPECT_NE(secret, old);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> lines = test::loggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("other users could read it"), std::string::npos) << lines[0];

  // Read back as it is now: nothing more to say.
  test::clearLog();
  EXPECT_EQ(BridgeSecret::loadOrCreate(dir.path()), secret);
  test::TempDir fresh;
  BridgeSecret::loadOrCreate(fresh.path());
  EXPECT_TRUE(test::loggedLines().empty());
}

}  // namespace
}  // namespace orvane
