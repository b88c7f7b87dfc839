#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "../Platform/TempDir.h"
#include "Platform/AtomicFile.h"

namespace orvane {
namespace {

// Runs the real program on `home` until its launch steps are done.
void launchOnce(const test::TempDir& home) {
  QProcess vantor;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", QString::fromStdString(home.path().string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
  env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path().string()));
  vantor.setProcessEnvironment(env);
  vantor.start(VANTOR_BINARY, {});
  ASSERT_TRUE(vantor.waitForStarted(5000));
  EXPECT_FALSE(vantor.waitForFinished(1500));
  vantor.terminate();
  if (!vantor.waitForFinished(3000)) vantor.kill();
}

// The first launch starts the program at login; once the user turned that off, later
// launches leave it off.
TEST(LoginLaunch, OfferedOnTheFirstLaunchOnly) {
  test::TempDir home;
  std::filesystem::path entry = home / "config" / "autostart" / "vantor.desktop";
  launchOnce(home);
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::string text = platform::readFile(entry);
  std::string binary = std::filesystem::canonical(VANTOR_BINARY).string();
  EXPECT_NE(text.find("\nExec=\"" + binary + "\"\n"), std::string::npos) << text;

  std::filesystem::remove(entry);
  launchOnce(home);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace orvane
