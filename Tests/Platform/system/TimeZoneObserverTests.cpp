#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/system/TimeZoneObserver.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;

// The zone file replaced while running, as the system's tools do it (a new link renamed over
// the old one), is reported once with the new zone; a change that keeps the zone is not.
TEST(TimeZoneObserver, AReplacedZoneFileIsReported) {
  test::TempDir etc;
  fs::path file = etc / "localtime";
  auto point = [&](const std::string& zone) {
    fs::path fresh = etc / "localtime.new";
    fs::create_symlink("/usr/share/zoneinfo/" + zone, fresh);
    fs::rename(fresh, file);
  };
  point("Europe/Berlin");
  EXPECT_EQ(TimeZoneObserver::zoneOf(file), "Europe/Berlin");
  std::vector<std::string> seen;
  TimeZoneObserver observer([&](const std::string& zone) { seen.push_back(zone); }, file);

  point("America/New_York");
  EXPECT_TRUE(test::spinUntil([&] { return !seen.empty(); }, 5000));
  point("America/New_York");
  test::spinUntil([] { return false; }, 600);
  point("Asia/Kolkata");
  EXPECT_TRUE(test::spinUntil([&] { return seen.size() >= 2; }, 5000));
  test::spinUntil([] { return false; }, 400);
  EXPECT_EQ(seen, (std::vector<std::string>{"America/New_York", "Asia/Kolkata"}));
}

}  // namespace
}  // namespace orvane::platform
