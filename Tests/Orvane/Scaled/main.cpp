// The pointer on a screen at scale 2 (QT_SCALE_FACTOR), on a private X server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QScreen>
#include <memory>

#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"
#include "TestSupport/Spin.h"
#include "TestSupport/XvfbSession.h"

namespace orvane {
namespace {

bool scaled = false;

void warp(int x, int y) {
  xcb_connection_t* c = platform::x11::connection();
  xcb_warp_pointer(c, XCB_NONE, platform::x11::rootWindow(), 0, 0, 0, 0, int16_t(x), int16_t(y));
  // A round trip: the warp has happened once it returns.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The line is 8 pt tall, 16 pixels at scale 2: its last pixel row lies at 7.5 pt and must read
// as on the line, not rounded down to the row below it.
TEST(ScaledPointer, HalfPointsOfTheServersPixelsAreKept) {
  if (!scaled) GTEST_SKIP() << "no X server";
  ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  for (int row : {0, 1, 15, 16}) {
    warp(300, row);
    Point p = platform::mouseLocation();
    EXPECT_DOUBLE_EQ(p.y, row / 2.0) << row;
    EXPECT_DOUBLE_EQ(p.x, 150.0);
  }
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<orvane::test::XvfbSession> session;
  if (!GTEST_FLAG_GET(list_tests)) session = std::make_unique<orvane::test::XvfbSession>(false);
  if (session && session->ok()) {
    qputenv("DISPLAY", QByteArray::fromStdString(session->display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_SCALE_FACTOR", "2");
    qunsetenv("WAYLAND_DISPLAY");
    orvane::scaled = true;
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
