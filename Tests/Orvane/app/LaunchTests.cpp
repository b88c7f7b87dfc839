#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/system/AtomicFile.h"
#include "RealProgram.h"
#include "TestSupport/Files.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

// The real program starts headless on empty folders and stays up until it is ended.
TEST(Launch, StartsOffscreenAndKeepsRunning) {
  test::TempDir home;
  test::RealProgram vantor(home.path());
  ASSERT_TRUE(vantor.start());
  EXPECT_TRUE(vantor.waitUntilServing()) << "exit code " << vantor.process().exitCode();
  EXPECT_EQ(vantor.process().state(), QProcess::Running);
}

// The first launch starts the program at login; once the user turned that off, later
// launches leave it off.
TEST(Launch, LoginEntryOfferedOnTheFirstLaunchOnly) {
  test::TempDir home;
  std::filesystem::path entry = home / "config" / "autostart" / "vantor.desktop";
  {
    test::RealProgram vantor(home.path());
    ASSERT_TRUE(vantor.start());
    ASSERT_TRUE(vantor.waitUntilServing());
  }
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::string text = test::readFile(entry);
  std::string binary = std::filesystem::canonical(VANTOR_BINARY).string();
  EXPECT_NE(text.find("\nExec=\"" + binary + "\"\n"), std::string::npos) << text;

  std::filesystem::remove(entry);
  test::RealProgram again(home.path());
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(again.waitUntilServing());
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace orvane
