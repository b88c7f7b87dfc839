#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include "Orvane/calendar/BlockStore.h"
#include "Orvane/day/DayModel.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/ScreenGeometry.h"
#include "Orvane/top/WindowMotion.h"
#include "Platform/system/Clock.h"
#include "Platform/x11/X11.h"
#include "X11Support.h"

namespace orvane {
namespace {

using test::OtherClient;
using test::waitFor;

// The real controller on the private 1280 x 800 screen, driven by the real pointer.
class LineControllerX11 : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  platform::UserDefaults defaults{"com.vantor", dir.path().toStdString()};
  MemoryStore store;
  DayModel model{store,
                 platform::currentDate(),
                 WorkHours(540, 1080),
                 Preferences(ClockStyle::twentyFour),
                 Calendar("Europe/Berlin"),
                 defaults};
  SettingsMenu settings{model, platform::LoginItem(dir.path().toStdString() + "/login.desktop", "/bin/true")};

  static bool movePointer(int x, int y) {
    return test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
  }
  static double menuBar() { return menuBarHeight(*QGuiApplication::primaryScreen()); }
  // Where the server has the window, on the root.
  static std::optional<QRectF> onScreen(QWidget& w) {
    auto p = platform::x11::placements({std::uint32_t(w.winId())})[0];
    if (!p || !p->viewable) return std::nullopt;
    return p->frame;
  }
  // A 30 px top panel, as desktop panels reserve one.
  static xcb_window_t topPanel(OtherClient& other) {
    xcb_window_t top = other.window(QRect(0, 0, 1280, 30), "_NET_WM_WINDOW_TYPE_DOCK");
    other.setCardinals(top, "_NET_WM_STRUT", XCB_ATOM_CARDINAL, {0, 0, 30, 0});
    other.setCardinals(top, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL,
                       {0, 0, 30, 0, 0, 0, 0, 0, 0, 1279, 0, 0});
    other.map(top);
    other.sync();
    return top;
  }
};

TEST_F(LineControllerX11, RestingOnTheLineDropsThePanel) {
  REQUIRE_X11();
  if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(movePointer(640, 400));

  OtherClient other;
  xcb_window_t top = topPanel(other);
  ASSERT_TRUE(waitFor([] { return menuBar() == 30; }));

  LineController line(model, settings, true, std::make_unique<SystemTopSensors>(platform::currentDate));
  ASSERT_TRUE(waitFor([&] { return line.linePanel().isVisible(); }));
  EXPECT_EQ(line.linePanel().frame(), (Rect{0, 30, 1280, 8}));
  // The real window: right under the 30 px top panel.
  EXPECT_TRUE(waitFor([&] { return onScreen(line.linePanel()) == QRectF(0, 30, 1280, 8); }));
  EXPECT_FALSE(line.panelOpen());

  // Onto the line just under the top panel, then no further move.
  ASSERT_TRUE(movePointer(640, 33));
  ASSERT_TRUE(waitFor([&] { return line.panelOpen() && line.hoverPanel().isVisible(); }));
  EXPECT_EQ(line.panelMotion().place, (Rect{8, 31, 1264, 84}));
  EXPECT_TRUE(waitFor([&] { return line.panelMotion().reveal.isSettled(); }));
  // The panel's top edge 1 px under the top panel's bottom; its content has come all the way
  // down into it.
  EXPECT_TRUE(waitFor([&] { return onScreen(line.hoverPanel()) == QRectF(8, 31, 1264, 84); }));
  ASSERT_TRUE(line.panelMotion().content());
  EXPECT_EQ(line.panelMotion().content()->mapToGlobal(QPoint(0, 0)), QPoint(8, 31));

  ASSERT_TRUE(movePointer(640, 400));
  EXPECT_TRUE(waitFor([&] { return !line.panelOpen() && !line.hoverPanel().isVisible(); }));

  // Without a top panel nothing slides in: the line at the very top edge is the way in.
  other.destroy(top);
  other.sync();
  ASSERT_TRUE(waitFor([&] { return line.linePanel().frame() == Rect{0, 0, 1280, 8}; }));
  EXPECT_TRUE(waitFor([&] { return onScreen(line.linePanel()) == QRectF(0, 0, 1280, 8); }));
  ASSERT_TRUE(movePointer(640, 2));
  EXPECT_TRUE(waitFor([&] { return line.panelOpen() && line.hoverPanel().isVisible(); }));
  EXPECT_FALSE(line.isFast()) << "nothing can slide in";
  ASSERT_TRUE(movePointer(640, 400));
  EXPECT_TRUE(waitFor([&] { return !line.panelOpen(); }));
}

// A full-screen window over a top dock: the dock is not shown, so the top 30 px are no way in
// and nothing needs the 60 Hz timer; only the line at the very edge opens the panel.
TEST_F(LineControllerX11, FullScreenWindowOverATopDock) {
  REQUIRE_X11();
  if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(movePointer(640, 400));
  OtherClient other;
  // Not the first number of a fresh connection, which the previous test's dock had.
  other.window(QRect(0, 0, 1, 1), "_NET_WM_WINDOW_TYPE_NORMAL");
  xcb_window_t top = topPanel(other);
  ASSERT_TRUE(waitFor([] { return menuBar() == 30; }));

  LineController line(model, settings, true, std::make_unique<SystemTopSensors>(platform::currentDate));
  ASSERT_TRUE(waitFor([&] { return line.linePanel().frame() == Rect{0, 30, 1280, 8}; }));

  xcb_window_t full = other.window(QRect(100, 100, 400, 300), "_NET_WM_WINDOW_TYPE_NORMAL");
  other.setCardinals(full, "_NET_WM_STATE", XCB_ATOM_ATOM, {other.atom("_NET_WM_STATE_FULLSCREEN")});
  other.map(full);
  other.sync();
  ASSERT_TRUE(waitFor([&] {
    return line.linePanel().frame() == Rect{0, 0, 1280, 8};
  })) << "the line moves to the top edge";

  ASSERT_TRUE(movePointer(640, 15));  // where the covered dock lies
  EXPECT_FALSE(waitFor([&] { return line.panelOpen(); }, 600));
  EXPECT_FALSE(line.isFast());
  ASSERT_TRUE(movePointer(640, 2));
  EXPECT_TRUE(waitFor([&] { return line.panelOpen(); }));
  ASSERT_TRUE(movePointer(640, 400));
  EXPECT_TRUE(waitFor([&] { return !line.panelOpen(); }));
  other.destroy(full);
  other.destroy(top);
  other.sync();
  ASSERT_TRUE(waitFor([] { return menuBar() == 24; }));
}

}  // namespace
}  // namespace orvane
