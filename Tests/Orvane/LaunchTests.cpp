#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "../Platform/TempDir.h"

namespace orvane {
namespace {

// The real program starts headless on empty folders and stays up until it is ended.
TEST(Launch, StartsOffscreenAndKeepsRunning) {
  test::TempDir home;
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
  // Still running after its launch steps have run.
  EXPECT_FALSE(vantor.waitForFinished(2000)) << vantor.readAllStandardError().toStdString();
  EXPECT_EQ(vantor.state(), QProcess::Running);
  vantor.terminate();
  if (!vantor.waitForFinished(3000)) vantor.kill();
}

}  // namespace
}  // namespace orvane
