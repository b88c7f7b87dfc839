/*
 * Checks the X11 window helpers against Qt itself. Rect and Point convert to Qt's floating types
 * and back unchanged, and a screen's frame and visible frame equal its geometry and available
 * geometry, with minY as the top edge. The panel tests check the flags and attributes a panel
 * starts with. They also check that input and focus flags change on a shown window and reach its
 * native window, and that a set frame keeps fractions while the widget sits on whole pixels.
 * ViewHost must keep one root view filling it and delete the one it replaces.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/ScreenCoordinates.h"

namespace orvane::platform {
namespace {

TEST(ScreenCoordinates, QtsOwnGlobalCoordinates) {
  Rect r{10.5, -20, 300, 40};
  EXPECT_EQ(toQt(r), QRectF(10.5, -20, 300, 40));
  EXPECT_EQ(fromQt(toQt(r)), r);
  EXPECT_EQ(toQt(Point{5, 7}), QPointF(5, 7));
  EXPECT_EQ(fromQt(QPointF(7, 0)), (Point{7, 0}));
  QScreen* s = QGuiApplication::primaryScreen();
  EXPECT_EQ(toQt(frame(*s)), QRectF(s->geometry()));
  EXPECT_EQ(toQt(visibleFrame(*s)), QRectF(s->availableGeometry()));
  EXPECT_EQ(frame(*s).minY(), s->geometry().top()) << "minY is the top edge";
}

TEST(FloatingPanel, ShapeOfTheWindow) {
  FloatingPanel p(true);
  Qt::WindowFlags f = p.windowFlags();
  EXPECT_TRUE(f & Qt::FramelessWindowHint);
  EXPECT_TRUE(f & Qt::X11BypassWindowManagerHint);
  EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(f & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(f & Qt::WindowTransparentForInput);
  EXPECT_TRUE(p.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(p.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_FALSE(p.keyable());
  EXPECT_FALSE(p.canBecomeKey());
  EXPECT_FALSE(p.hasShadow());
  EXPECT_EQ(FloatingPanel::level, 23);

  // Mouse handling and focus switch on the live window without hiding it.
  p.orderFrontRegardless();
  // Both calls run on the shown panel; the checks below need it still visible and the flag gone
  // from both the widget and its native window.
  p.setIgnoresMouseEvents(false);
  p.setKeyable(true);
  EXPECT_TRUE(p.isVisible());
  EXPECT_FALSE(p.windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_FALSE(p.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  ASSERT_NE(p.windowHandle(), nullptr);
  EXPECT_FALSE(p.windowHandle()->flags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(p.canBecomeKey());
  p.setIgnoresMouseEvents(true);
  EXPECT_TRUE(p.windowHandle()->flags() & Qt::WindowTransparentForInput);
  p.orderOut();
  EXPECT_FALSE(p.isVisible());
}

TEST(FloatingPanel, FrameAndContent) {
  FloatingPanel p(false);
  // Created without a parent; after setContentView the panel is its parent, so Qt deletes it with
  // the panel.
  auto* view = new QLabel("x");
  p.setContentView(view);
  EXPECT_EQ(view->parentWidget(), &p);
  Rect r{8, 25, 784, 84};
  p.setFrame(r, true);
  EXPECT_EQ(p.frame(), r);
  EXPECT_EQ(p.geometry(), QRect(8, 25, 784, 84));
  EXPECT_EQ(view->geometry(), QRect(0, 0, 784, 84)) << "the content fills the window";
  // Half points: the frame keeps them, the window sits on whole pixels.
  Rect half{8.5, 10.5, 100, 20};
  // The frame keeps 8.5, 10.5 and the height exactly, while geometry() holds whole pixels.
  p.setFrame(half, false);
  EXPECT_EQ(p.frame(), half);
  EXPECT_EQ(p.geometry().height(), 20);
  p.setAlphaValue(0.3);
  EXPECT_EQ(p.alphaValue(), 0.3);
}

TEST(ViewHost, HostsOneViewFillingIt) {
  ViewHost<QLabel> host(new QLabel("first"));
  host.resize(120, 30);
  host.show();
  EXPECT_EQ(host.rootView()->geometry(), QRect(0, 0, 120, 30));
  EXPECT_EQ(host.fittingSize(), host.rootView()->sizeHint());
  // QPointer turns null when its label is destroyed, which is how the check below proves
  // setRootView deleted it.
  QPointer<QLabel> first = host.rootView();
  host.setRootView(new QLabel("second"));
  EXPECT_TRUE(first.isNull()) << "the old root view is deleted";
  EXPECT_EQ(host.rootView()->text(), QStringLiteral("second"));
  EXPECT_EQ(host.rootView()->geometry(), QRect(0, 0, 120, 30));
}

}  // namespace
}  // namespace orvane::platform
