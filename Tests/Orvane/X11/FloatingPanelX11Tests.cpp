#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"
#include "X11Support.h"

namespace orvane {
namespace {

using platform::FloatingPanel;
using test::waitFor;
namespace x11 = platform::x11;

// Counts the presses that reach it.
class ClickCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

bool shown(QWidget& w) {
  auto p = x11::placements({std::uint32_t(w.winId())})[0];
  return p && p->viewable;
}

std::optional<QRectF> placement(QWidget& w) {
  auto p = x11::placements({std::uint32_t(w.winId())})[0];
  if (!p) return std::nullopt;
  return p->frame;
}

bool click(QPoint at) {
  return test::run(
      {"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

TEST(FloatingPanelX11, SitsExactlyWhereAskedOutsideTheWindowManager) {
  REQUIRE_X11();
  FloatingPanel p(true);
  Rect asked{37, 123, 321, 45};
  p.setFrame(asked, true);
  p.orderFrontRegardless();
  ASSERT_TRUE(waitFor([&] { return shown(p); }));
  EXPECT_EQ(placement(p), QRectF(37, 123, 321, 45));
  p.setFrame(asked.offsetBy(10, 5), false);
  EXPECT_TRUE(waitFor([&] { return placement(p) == QRectF(47, 128, 321, 45); }));

  // Not managed: no taskbar entry, no window switcher, no decoration.
  auto clients = x11::clientList();
  ASSERT_TRUE(clients);
  EXPECT_EQ(std::count(clients->begin(), clients->end(), std::uint32_t(p.winId())), 0);
}

// Compositors draw shadows of their own; each window says on the server whether it wants one,
// from before it is first shown and whenever that changes.
TEST(FloatingPanelX11, TellsCompositorsWhetherToDrawAShadow) {
  REQUIRE_X11();
  std::uint32_t property = x11::atom("_COMPTON_SHADOW");
  auto hint = [&](FloatingPanel& p) { return x11::cardinals({std::uint32_t(p.winId())}, property)[0]; };
  using Values = std::vector<std::uint32_t>;
  FloatingPanel line(true), panel(false);
  panel.setHasShadow(true);
  for (FloatingPanel* p : {&line, &panel}) {
    p->setFrame(Rect{0, 0, 100, 20}, true);
    p->orderFrontRegardless();
  }
  ASSERT_TRUE(waitFor([&] { return shown(line) && shown(panel); }));
  EXPECT_EQ(hint(line), Values{0});
  EXPECT_EQ(hint(panel), Values{1});
  panel.setHasShadow(false);
  EXPECT_TRUE(waitFor([&] { return hint(panel) == Values{0}; }));
}

// A fade changes nothing but the opacity: each step must reach the server (and so the
// compositor) at once, not whenever something else is sent.
TEST(FloatingPanelX11, EachOpacityStepReachesTheServerAtOnce) {
  REQUIRE_X11();
  FloatingPanel panel(false);
  panel.setFrame(Rect{0, 0, 100, 20}, true);
  panel.orderFrontRegardless();
  ASSERT_TRUE(waitFor([&] { return shown(panel); }));
  test::OtherClient other;
  for (double alpha : {0.2, 0.4, 0.6}) {
    panel.setAlphaValue(alpha);
    // Read by another client, with no turn of this program's event loop. Sent is not yet handled:
    // the server may answer the other client first, so it asks until the step shows.
    std::vector<std::uint32_t> value;
    auto shows = [&] {
      value = other.cardinals(std::uint32_t(panel.winId()), "_NET_WM_WINDOW_OPACITY");
      return value.size() == 1 && std::abs(value[0] / double(0xffffffffu) - alpha) < 1e-6;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shows() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(value.size(), 1u) << alpha;
    EXPECT_NEAR(value[0] / double(0xffffffffu), alpha, 1e-6);
  }
}

// Bottom to top, as the server stacks the windows on the root.
long stackIndex(std::uint32_t window) {
  auto all = x11::topLevelWindows();
  return std::find(all.begin(), all.end(), window) - all.begin();
}

TEST(FloatingPanelX11, RaisedAgainWhenTheWindowManagerRestacks) {
  REQUIRE_X11();
  FloatingPanel line(true);
  Rect screen = platform::frame(*QGuiApplication::primaryScreen());
  line.setFrame(Rect{screen.minX(), screen.minY(), screen.width, 8}, true);
  line.orderFrontRegardless();
  ASSERT_TRUE(waitFor([&] { return shown(line); }));
  std::uint32_t id = std::uint32_t(line.winId());

  // Something ends up above the line, and the window manager announces a restack.
  test::OtherClient other;
  xcb_window_t intruder = other.overrideRedirectWindow(QRect(0, 0, 1280, 100));
  other.sync();
  ASSERT_TRUE(waitFor([&] { return stackIndex(intruder) > stackIndex(id); }));
  other.announceRestack();
  other.sync();
  EXPECT_TRUE(waitFor([&] { return stackIndex(id) > stackIndex(intruder); }));
}

TEST(FloatingPanelX11, ClicksPassThroughWhileItIgnoresTheMouse) {
  REQUIRE_X11();
  if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ClickCounter below;
  below.setWindowTitle("below");
  below.setGeometry(200, 200, 400, 300);
  below.show();
  ASSERT_TRUE(waitFor([&] { return shown(below) && below.windowHandle()->isExposed(); }));
  QPoint centre = below.mapToGlobal(below.rect().center());

  FloatingPanel p(true);
  auto* counter = new ClickCounter;
  p.setContentView(counter);
  p.setFrame(platform::fromQt(QRectF(centre.x() - 50, centre.y() - 50, 100, 100)), true);
  p.orderFrontRegardless();
  ASSERT_TRUE(waitFor([&] { return shown(p) && p.windowHandle()->isExposed(); }));

  ASSERT_TRUE(click(centre));
  EXPECT_TRUE(waitFor([&] { return below.presses == 1; }));
  EXPECT_EQ(counter->presses, 0);

  p.setIgnoresMouseEvents(false);
  ASSERT_TRUE(click(centre + QPoint(1, 0)));
  EXPECT_TRUE(waitFor([&] { return counter->presses == 1; }));
  EXPECT_EQ(below.presses, 1);

  p.setIgnoresMouseEvents(true);
  ASSERT_TRUE(click(centre));
  EXPECT_TRUE(waitFor([&] { return below.presses == 2; }));
  EXPECT_EQ(counter->presses, 1);
}

// The server's own input shape follows the window through every way it is shown, resized and
// switched between taking and passing clicks: it takes them exactly where it is drawn.
TEST(FloatingPanelX11, TakesClicksWhereItIsDrawnAtEverySize) {
  REQUIRE_X11();
  test::OtherClient other;
  FloatingPanel p(false);
  p.setContentView(new QWidget);
  const auto id = xcb_window_t(p.winId());
  auto takesClicksOn = [&](const QRegion& expected) {
    QRegion seen;
    return waitFor([&] { return (seen = other.inputShape(id)) == expected; }, 3000)
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure()
                     << "the server takes clicks on " << seen.boundingRect().width() << "x"
                     << seen.boundingRect().height() << " in " << seen.rectCount() << " rectangles";
  };
  auto showAt = [&](Rect r) {
    p.setFrame(r, true);
    p.orderFrontRegardless();
    return waitFor([&] { return shown(p) && placement(p) == platform::toQt(r); });
  };

  ASSERT_TRUE(showAt({100, 100, 440, 148}));
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 440, 148)));
  // Hidden as the windows' motion hides them, clicks off first; shown again larger, clicks on
  // first.
  p.setIgnoresMouseEvents(true);
  p.orderOut();
  EXPECT_TRUE(takesClicksOn(QRegion()));
  p.setIgnoresMouseEvents(false);
  ASSERT_TRUE(showAt({100, 100, 440, 207}));
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 440, 207)));
  // Resized while hidden and ignoring clicks, then taking them once shown.
  p.setIgnoresMouseEvents(true);
  p.orderOut();
  ASSERT_TRUE(showAt({100, 100, 486, 90}));
  EXPECT_TRUE(takesClicksOn(QRegion()));
  p.setIgnoresMouseEvents(false);
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 486, 90)));
  // Resized while shown.
  ASSERT_TRUE(showAt({100, 100, 600, 120}));
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 600, 120)));

  // A band that takes clicks while the rest lets them through, and the whole window again after.
  p.setIgnoresMouseEvents(true);
  p.setInputRegion(QRegion(0, 0, 600, 6));
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 600, 6)));
  p.setIgnoresMouseEvents(false);
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 600, 120)));
  ASSERT_TRUE(showAt({100, 100, 700, 130}));
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 700, 130)));
  p.setIgnoresMouseEvents(true);
  EXPECT_TRUE(takesClicksOn(QRegion(0, 0, 600, 6))) << "the band as given";
  p.setInputRegion(std::nullopt);
  EXPECT_TRUE(takesClicksOn(QRegion()));
}

TEST(FloatingPanelX11, FocusOnlyWhenKeyableAndBackAfterwards) {
  REQUIRE_X11();
  QWidget other;
  other.setWindowTitle("other");
  other.setGeometry(100, 300, 300, 200);
  other.show();
  ASSERT_TRUE(waitFor([&] { return shown(other); }));
  other.activateWindow();
  std::uint32_t otherId = std::uint32_t(other.winId());
  ASSERT_TRUE(waitFor([&] { return x11::inputFocus() == otherId; }));

  FloatingPanel p(false);
  auto* counter = new ClickCounter;
  p.setContentView(counter);
  p.setFrame(Rect{600, 100, 400, 84}, true);
  p.orderFrontRegardless();
  ASSERT_TRUE(waitFor([&] { return shown(p) && p.windowHandle()->isExposed(); }));
  EXPECT_EQ(x11::inputFocus(), otherId) << "shown without activation";
  p.makeKeyWindow();
  if (test::haveProgram("xdotool")) {
    ASSERT_TRUE(click(QPoint(800, 142)));
    EXPECT_TRUE(waitFor([&] { return counter->presses == 1; }));
  }
  EXPECT_EQ(x11::inputFocus(), otherId) << "not keyable: neither a request nor a click takes the focus";

  p.setKeyable(true);
  p.makeKeyWindow();
  EXPECT_EQ(x11::inputFocus(), std::uint32_t(p.winId()));
  EXPECT_TRUE(p.isKeyWindow());
  EXPECT_TRUE(waitFor([&] { return p.isActiveWindow(); }));
  p.orderOut();
  EXPECT_EQ(x11::inputFocus(), otherId);
  EXPECT_TRUE(waitFor([&] { return other.isActiveWindow(); }));

  // Turning keyable off while it has the focus gives it back too.
  p.orderFrontRegardless();
  p.makeKeyWindow();
  ASSERT_EQ(x11::inputFocus(), std::uint32_t(p.winId()));
  p.setKeyable(false);
  EXPECT_EQ(x11::inputFocus(), otherId);
}

}  // namespace
}  // namespace orvane
