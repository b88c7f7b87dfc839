/*
 * Checks dark-appearance detection against QApplication palettes: a dark window behind light text
 * reads as dark, the reverse as light, and each palette change calls the observer only while it
 * exists.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "Platform/system/Appearance.h"

namespace orvane::platform {
namespace {

TEST(Appearance, FollowsThePaletteAndReportsChanges) {
  QPalette original = QApplication::palette();
  int changes = 0;
  {
    AppearanceObserver observer([&] { ++changes; });
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    EXPECT_TRUE(prefersDarkAppearance());
    EXPECT_GE(changes, 1);

    QPalette light = original;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(10, 10, 10));
    int before = changes;
    QApplication::setPalette(light);
    EXPECT_FALSE(prefersDarkAppearance());
    EXPECT_GT(changes, before);
  }
  // A removed observer hears nothing more.
  int after = changes;
  // Putting the original palette back is itself a change, so it both restores the program's
  // palette and shows the destroyed observer stays silent.
  QApplication::setPalette(original);
  EXPECT_EQ(changes, after);
}

}  // namespace
}  // namespace orvane::platform
