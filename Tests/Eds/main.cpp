#include <gtest/gtest.h>

#include "TestSupport/EdsSession.h"
#include "EdsTestSupport.h"

// One private session bus with a real Evolution Data Server for every test of this program,
// started before the application object so that GLib and this process use it and nothing else.
#include <QApplication>

namespace orvane::test {
namespace {
EdsSession* session = nullptr;
}
EdsSession& edsSession() {
  return *session;
}
}  // namespace orvane::test

int main(int argc, char** argv) {
  orvane::test::EdsSession eds;
  orvane::test::session = &eds;
  if (eds.ok()) eds.exportToProcess();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // EDS's replies arrive through Qt's GLib event dispatcher.
  qunsetenv("QT_NO_GLIB");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
