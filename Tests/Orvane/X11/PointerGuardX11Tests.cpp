#include <gtest/gtest.h>

#include <QWidget>
#include <string>

#include "Platform/desktop/XWaylandShell.h"
#include "Platform/x11/FloatingPanel.h"
#include "X11Support.h"

// Where X sees the pointer only over our own windows, a guard lies below a window of ours while
// the pointer is on it. The guard must be gone the moment the pointer has left our windows,
// whether it crossed the guard or jumped past it, with nothing else to hide it: a click right
// after belongs to the window below.
namespace orvane {
namespace {

using platform::FloatingPanel;
using test::waitFor;

bool moveTo(QPoint at) {
  return test::run({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
}

TEST(PointerGuardX11, GoesTheMomentThePointerHasLeftOurWindows) {
  REQUIRE_X11();
  if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  platform::XWaylandShell shell;
  FloatingPanel own(false);
  own.setContentView(new QWidget);
  own.setFrame(Rect{100, 100, 300, 40}, true);
  own.orderFrontRegardless();
  platform::PointerGuard guard([&](QWindow* w) { shell.ignorePointerOver(w); });
  const struct {
    const char* how;
    QPoint to;
  } cases[] = {
      {"onto the guard", {250, 160}},
      {"past it in one step", {250, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(moveTo({250, 120}));
    ASSERT_TRUE(waitFor([&] { return shell.pointer().has_value(); }, 5000));
    guard.show(Rect{100, 140, 300, 48}, QRegion(0, 0, 300, 48));
    ASSERT_TRUE(guard.window()->isVisible());
    ASSERT_TRUE(moveTo(c.to));
    EXPECT_TRUE(waitFor([&] { return !guard.window()->isVisible(); }, 5000));
    EXPECT_FALSE(shell.pointer().has_value());
  }
}

}  // namespace
}  // namespace orvane
