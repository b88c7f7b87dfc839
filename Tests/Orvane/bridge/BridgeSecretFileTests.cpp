#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "TestSupport/TempDir.h"
#include "Orvane/bridge/Bridge.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;

TEST(BridgeSecretFile, AFifoInItsPlaceDoesNotStallTheStart) {
  test::TempDir dir;
  fs::path file = dir / BridgeWire::secretFileName;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [&] { return BridgeWire::loadOrCreateSecret(dir.path()); });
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

}  // namespace
}  // namespace orvane
