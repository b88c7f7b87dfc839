#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "Orvane/top/LineController.h"
#include "Orvane/top/ScreenGeometry.h"
#include "OrvaneCore/day/FullScreenHide.h"
#include "OrvaneCore/day/HoverRule.h"
#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"
#include "X11Support.h"

namespace orvane {
namespace {

using test::OtherClient;
using test::waitFor;
namespace x11 = platform::x11;

QScreen& screen() {
  return *QGuiApplication::primaryScreen();
}

bool managed(xcb_window_t w) {
  auto list = x11::clientList();
  return list && std::find(list->begin(), list->end(), w) != list->end();
}

// A top panel as desktop panels make one: a dock window, reserving `strut` pixels at the top.
xcb_window_t panel(OtherClient& other, QRect r, std::optional<std::uint32_t> topStrut,
                   std::uint32_t bottomStrut = 0) {
  xcb_window_t w = other.window(r, "_NET_WM_WINDOW_TYPE_DOCK");
  if (topStrut || bottomStrut) {
    std::uint32_t top = topStrut.value_or(0);
    other.setCardinals(w, "_NET_WM_STRUT", XCB_ATOM_CARDINAL, {0, 0, top, bottomStrut});
    other.setCardinals(
        w, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL,
        {0, 0, top, bottomStrut, 0, 0, 0, 0, 0, top ? 1279u : 0u, 0, bottomStrut ? 1279u : 0u});
  }
  other.map(w);
  other.sync();
  return w;
}

// The tick's calling order: a read, and when it finds the cache stale a refresh and a second
// read. Windows of other programs may come and go at any moment, so this repeats until the
// answer is `want`.
bool reads(MenuBarWindow& menuBar, std::optional<double> want) {
  return waitFor([&] {
    auto r = menuBar.read(screen());
    if (!r) {
      menuBar.refreshIDs();
      r = menuBar.read(screen());
    }
    return r == want;
  });
}

TEST(ScreenGeometryX11, MenuBarHeightFollowsTheTopPanel) {
  REQUIRE_X11();
  MenuBarWindow menuBar;
  EXPECT_EQ(menuBar.read(screen()), std::nullopt) << "nothing cached yet";
  // No top panel on an EWMH desktop: the line and the panel sit at the very top.
  EXPECT_TRUE(reads(menuBar, 0.0));
  EXPECT_TRUE(menuBar.ids.empty());
  EXPECT_EQ(menuBarHeight(screen()), 24);

  OtherClient other;
  xcb_window_t top = panel(other, QRect(0, 0, 1280, 30), 30);
  ASSERT_TRUE(waitFor([&] { return menuBarHeight(screen()) == 30 && managed(top); }))
      << menuBarHeight(screen());
  EXPECT_EQ(platform::visibleFrame(screen()).minY(), platform::frame(screen()).minY() + 30);
  EXPECT_EQ(menuBar.read(screen()), std::nullopt) << "a new dock makes the cache stale";
  EXPECT_TRUE(reads(menuBar, 30.0));
  EXPECT_EQ(menuBar.ids, std::vector<std::uint32_t>{top});

  other.destroy(top);
  other.sync();
  ASSERT_TRUE(waitFor([&] { return menuBarHeight(screen()) == 24 && !managed(top); }));
  EXPECT_EQ(menuBar.read(screen()), std::nullopt) << "a dock went";
  EXPECT_TRUE(reads(menuBar, 0.0));
}

TEST(ScreenGeometryX11, SelfHidingPanelReachAndBottomPanels) {
  REQUIRE_X11();
  OtherClient other;
  // A panel that hides itself reserves nothing; one at the bottom reserves the bottom only.
  xcb_window_t sliding = panel(other, QRect(0, 0, 1280, 18), std::nullopt);
  xcb_window_t bottom = panel(other, QRect(0, 770, 1280, 30), std::nullopt, 30);
  ASSERT_TRUE(waitFor([&] { return managed(sliding) && managed(bottom); }));
  ASSERT_TRUE(waitFor([&] { return platform::visibleFrame(screen()).maxY() == platform::frame(screen()).maxY() - 30; }));
  EXPECT_EQ(menuBarHeight(screen()), 24) << "a bottom strut is no menu bar";
  EXPECT_EQ(platform::visibleFrame(screen()).minY(), platform::frame(screen()).minY())
      << "so the menu bar slides";

  MenuBarWindow menuBar;
  EXPECT_TRUE(reads(menuBar, 18.0)) << "only the panel at the top counts";
  EXPECT_EQ(menuBar.ids.size(), 2u);
  // Its height comes from its own window, as the work area tells nothing.
  EXPECT_EQ(menuBar.panelHeight(), 18.0);

  other.destroy(sliding);
  other.sync();
  ASSERT_TRUE(waitFor([&] { return !managed(sliding); }));
  EXPECT_TRUE(reads(menuBar, 0.0)) << "a bottom panel alone leaves the top free";
  EXPECT_EQ(menuBar.panelHeight(), std::nullopt);
}

// A 30 px dock at the top that reserves no space: the drop-down panel goes under it, not over
// its lower rows at the stand-in height of 24.
TEST(ScreenGeometryX11, ATopDockWithoutAStrutGivesTheTopPanelItsHeight) {
  REQUIRE_X11();
  OtherClient other;
  xcb_window_t dock = panel(other, QRect(0, 0, 1280, 30), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return managed(dock); }));
  SystemTopSensors sensors([] { return Date(0); });
  EXPECT_TRUE(waitFor([&] {
    if (!sensors.menuBarRead()) {
      sensors.refreshMenuBarIDs();
      sensors.menuBarRead();
    }
    return sensors.menuBarHeight() == 30.0;
  }));
  EXPECT_EQ(TopRule::panelTop(true, *sensors.menuBarRead(), sensors.menuBarHeight()), 30.0);
  other.destroy(dock);
  other.sync();
}

// Compositors choose shadows by window type, some by _COMPTON_SHADOW too: the drop-down panel
// and the notes carry a type that gets one, the line and the now tag the dock type that gets
// none. The line then looks like a top dock, yet must never count as one in our own reading.
TEST(ScreenGeometryX11, OurWindowsCarryShadowTypesAndTheLineIsNoTopPanel) {
  REQUIRE_X11();
  using platform::FloatingPanel;
  FloatingPanel line(true), tag(true), dropDown(false), note(false);
  dropDown.setHasShadow(true);
  note.setRole(FloatingPanel::Role::Notification);
  note.setHasShadow(true);
  const Rect top = platform::frame(screen());
  line.setFrame(Rect{top.minX(), top.minY(), top.width, 8}, true);
  tag.setFrame(Rect{top.minX() + 600, top.minY(), 80, 20}, true);
  dropDown.setFrame(Rect{top.minX() + 100, top.minY() + 30, 400, 200}, true);
  note.setFrame(Rect{top.minX() + 600, top.minY() + 30, 300, 80}, true);
  struct Case {
    FloatingPanel& window;
    const char* type;
    std::uint32_t shadow;
  };
  const Case cases[] = {{line, "_NET_WM_WINDOW_TYPE_DOCK", 0},
                        {tag, "_NET_WM_WINDOW_TYPE_DOCK", 0},
                        {dropDown, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", 1},
                        {note, "_NET_WM_WINDOW_TYPE_NOTIFICATION", 1}};
  for (const Case& c : cases) c.window.orderFrontRegardless();
  using Values = std::vector<std::uint32_t>;
  for (const Case& c : cases) {
    const auto id = std::uint32_t(c.window.winId());
    ASSERT_TRUE(waitFor([&] {
      auto p = x11::placements({id})[0];
      return p && p->viewable;
    })) << c.type;
    auto rows = x11::cardinals({id}, {x11::atom("_NET_WM_WINDOW_TYPE"), x11::atom("_COMPTON_SHADOW")});
    EXPECT_EQ(rows[0][0], Values{x11::atom(c.type)}) << c.type;
    EXPECT_EQ(rows[1][0], Values{c.shadow}) << c.type;
  }
  // Qt writes a type of its own whenever the flags change; ours stays.
  line.setIgnoresMouseEvents(false);
  EXPECT_EQ(x11::cardinals({std::uint32_t(line.winId())}, x11::atom("_NET_WM_WINDOW_TYPE"))[0],
            Values{x11::atom("_NET_WM_WINDOW_TYPE_DOCK")});

  MenuBarWindow menuBar;
  EXPECT_TRUE(reads(menuBar, 0.0)) << "the line is no top panel";
  EXPECT_TRUE(menuBar.ids.empty());
  EXPECT_EQ(menuBar.panelHeight(), std::nullopt);
  EXPECT_EQ(menuBarHeight(screen()), 24);
}

TEST(ScreenGeometryX11, FullScreenWindowMakesItsScreenFullScreen) {
  REQUIRE_X11();
  std::optional<std::string> id = displayUUID(screen());
  ASSERT_TRUE(id);
  auto none = FullScreenSpaceReader::fullScreenDisplays();
  ASSERT_TRUE(none) << "an EWMH window manager runs";
  EXPECT_TRUE(none->empty());

  // A floating window shown first stays above the full-screen window.
  platform::FloatingPanel line(true);
  Rect top = platform::frame(screen());
  line.setFrame(Rect{top.minX(), top.minY(), top.width, 8}, true);
  line.orderFrontRegardless();

  OtherClient other;
  xcb_window_t w = other.window(QRect(100, 100, 400, 300), "_NET_WM_WINDOW_TYPE_NORMAL");
  other.setCardinals(w, "_NET_WM_STATE", XCB_ATOM_ATOM, {other.atom("_NET_WM_STATE_FULLSCREEN")});
  other.map(w);
  other.sync();
  std::optional<std::set<std::string>> full;
  ASSERT_TRUE(waitFor([&] {
    full = FullScreenSpaceReader::fullScreenDisplays();
    return full && !full->empty();
  }));
  EXPECT_TRUE(FullScreenHide::isFullScreen(id, *full));
  EXPECT_EQ(full->size(), 1u);

  // Stacking, bottom to top: the floating window lies above the full-screen one's frame.
  auto index = [](std::uint32_t window) {
    auto all = x11::topLevelWindows();
    return std::find(all.begin(), all.end(), window) - all.begin();
  };
  auto frameOf = [&](xcb_window_t client) {
    // Openbox reparents managed windows into a frame on the root.
    for (std::uint32_t candidate : x11::topLevelWindows()) {
      auto p = x11::placements({candidate})[0];
      if (p && p->viewable && p->frame.contains(QRectF(x11::placements({client})[0]->frame)))
        return candidate;
    }
    return std::uint32_t(client);
  };
  EXPECT_TRUE(waitFor([&] { return index(std::uint32_t(line.winId())) > index(frameOf(w)); }));

  other.destroy(w);
  other.sync();
  ASSERT_TRUE(waitFor([&] {
    full = FullScreenSpaceReader::fullScreenDisplays();
    return full && full->empty();
  }));
}

// A window shown full screen over a top dock hides it: the dock no longer counts, so nothing can
// slide in; once the window goes, the dock counts again. Staleness comes from the desktop's
// property changes, not from reading the window list on every read.
TEST(ScreenGeometryX11, FullScreenWindowOverATopDockHidesIt) {
  REQUIRE_X11();
  OtherClient other;
  // A fresh connection numbers its windows as the previous test's did, and the window manager
  // may still be forgetting that test's full-screen window: the dock does not take its number.
  other.window(QRect(0, 0, 1, 1), "_NET_WM_WINDOW_TYPE_NORMAL");
  xcb_window_t top = panel(other, QRect(0, 0, 1280, 30), 30);
  ASSERT_TRUE(waitFor([&] { return managed(top); }));
  x11::DesktopEvents events;
  ASSERT_TRUE(events.isActive());
  MenuBarWindow menuBar;
  menuBar.follow(&events);
  EXPECT_TRUE(reads(menuBar, 30.0));
  EXPECT_FALSE(menuBar.absent());

  xcb_window_t w = other.window(QRect(100, 100, 400, 300), "_NET_WM_WINDOW_TYPE_NORMAL");
  other.setCardinals(w, "_NET_WM_STATE", XCB_ATOM_ATOM, {other.atom("_NET_WM_STATE_FULLSCREEN")});
  std::uint64_t before = events.generation();
  other.map(w);
  other.sync();
  ASSERT_TRUE(waitFor([&] { return managed(w); }));
  EXPECT_GT(events.generation(), before);
  EXPECT_TRUE(reads(menuBar, 0.0)) << "the dock lies under the full-screen window";
  EXPECT_TRUE(menuBar.absent());
  EXPECT_EQ(menuBar.ids, std::vector<std::uint32_t>{top}) << "still listed";

  // Leaving full screen is a change of the window's own state.
  xcb_client_message_event_t leave{};
  leave.response_type = XCB_CLIENT_MESSAGE;
  leave.format = 32;
  leave.window = w;
  leave.type = other.atom("_NET_WM_STATE");
  leave.data.data32[0] = 0;  // remove
  leave.data.data32[1] = other.atom("_NET_WM_STATE_FULLSCREEN");
  other.sendToRoot(leave);
  other.sync();
  EXPECT_TRUE(reads(menuBar, 30.0)) << "shown again";
  EXPECT_FALSE(menuBar.absent());
  other.destroy(w);
  other.destroy(top);
  other.sync();
}

// Pointer moves anywhere on the screen arrive as events, without polling.
TEST(ScreenGeometryX11, PointerMovesArriveAsEvents) {
  REQUIRE_X11();
  if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  x11::DesktopEvents events;
  ASSERT_TRUE(events.hasPointerMoves());
  int moves = 0;
  events.onPointerMove = [&] { ++moves; };
  ASSERT_TRUE(test::run({"xdotool", "mousemove", "300", "300"}));
  // A device's move (a warp of the pointer is none).
  ASSERT_TRUE(test::run({"xdotool", "mousemove_relative", "--", "10", "20"}));
  EXPECT_TRUE(waitFor([&] { return moves > 0; }));
}

}  // namespace
}  // namespace orvane
