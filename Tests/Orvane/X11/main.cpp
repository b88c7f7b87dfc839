#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "TestSupport/XvfbSession.h"
#include "X11Support.h"

namespace orvane::test {

XvfbSession* x11Session = nullptr;

}  // namespace orvane::test

// Each test program run gets its own X server with openbox, started before the application
// object so that Qt connects to it. Listing the tests starts nothing.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<orvane::test::XvfbSession> session;
  if (!GTEST_FLAG_GET(list_tests)) {
    session = std::make_unique<orvane::test::XvfbSession>();
    orvane::test::x11Session = session.get();
  }
  if (session && session->ok()) {
    qputenv("DISPLAY", QByteArray::fromStdString(session->display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("WAYLAND_DISPLAY");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
