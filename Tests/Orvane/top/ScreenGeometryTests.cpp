#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "Orvane/top/ScreenGeometry.h"

namespace orvane {
namespace {

// Off X11 (here the off-screen platform) nothing can be read: the readers answer "unknown" and
// the menu-bar height falls back to 24. The X11 answers are tested on a private X server.
TEST(ScreenGeometry, OffX11EverythingIsUnknown) {
  if (QGuiApplication::platformName() == "xcb") GTEST_SKIP() << "runs off X11 only";
  QScreen& s = *QGuiApplication::primaryScreen();
  EXPECT_EQ(menuBarHeight(s), 24);
  EXPECT_EQ(FullScreenSpaceReader::fullScreenDisplays(), std::nullopt);
  MenuBarWindow menuBar;
  menuBar.refreshIDs();
  EXPECT_TRUE(menuBar.ids.empty());
  EXPECT_EQ(menuBar.read(s), std::nullopt);
  EXPECT_EQ(displayUUID(s).has_value(), !s.name().isEmpty());
}

}  // namespace
}  // namespace orvane
