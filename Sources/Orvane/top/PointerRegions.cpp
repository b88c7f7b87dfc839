#include "Orvane/top/PointerRegions.h"

#include <QApplication>
#include <QMenu>
#include <QWindow>
#include <cmath>

#include "Platform/x11/ScreenCoordinates.h"

namespace orvane {

namespace {

// How far the guard reaches beyond the line's hit band and the open panel: more than a quick
// hand moves the pointer between two of its events.
constexpr double guardDepth = 48;

}  // namespace

PointerRegions::PointerRegions(TopSensors& sensors, platform::FloatingPanel& line, bool live)
    : sensors_(sensors), line_(line), live_(live), guard_([&sensors](QWindow* w) { sensors.ignorePointerOver(w); }) {}

PointerRegions::~PointerRegions() = default;

void PointerRegions::update(const TopReading& r, const TopGeometry& g, double c, bool panelOpen, bool onOwn,
                            bool settingsOpen) {
  const double h = g.menuBarHeight;
  const Rect line = g.lineFrame();
  const Rect place = g.panelPlace();
  // Where the desktop tells the pointer's coming and going, it is told where that matters: the
  // line's hit band (or the strip a sliding top panel shows in) and the open panel.
  const double bandTop = g.belowMenuBar ? h + TopGeometry::hitBelow - TopGeometry::hitHeight : 0;
  const double bandBottom = g.belowMenuBar ? h + TopGeometry::hitBelow + 1
                                           : std::max(c, TopGeometry::lineHeight) + TopGeometry::fastReach;
  sensors_.setPointerRegion(
      "line", Rect{r.screen.minX(), r.screen.minY() + bandTop, r.screen.width, bandBottom - bandTop});
  sensors_.setPointerRegion("panel", panelOpen ? std::optional<Rect>(Rect{place.minX(), place.minY(),
                                                                          place.width + 1, place.height + 1})
                                               : std::nullopt);
  // A click beside the panel's menu reaches no window of ours where X does not see the whole
  // screen, so there the menu goes once the pointer has left it, the panel and the line.
  QRect menus;
  if (settingsOpen)
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMenu*>(w) && w->isVisible()) menus |= w->geometry();
  sensors_.setPointerRegion(
      "menu", menus.isEmpty() ? std::nullopt : std::optional<Rect>(platform::fromQt(QRectF(menus))));
  if (!menus.isEmpty() && r.pointer == awayPointer)
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  // Where only our own windows see the pointer, the line takes it on the rows of its hit band
  // (clicks there are the line's); elsewhere it lets every click through.
  if (sensors_.pointerSeenOnlyOverOwnWindows()) {
    const double rows = g.belowMenuBar ? TopGeometry::hitBelow + 1 : TopGeometry::lineHeight;
    line_.setInputRegion(QRect(0, 0, int(std::ceil(line.width)), int(rows)));
    // Over a window of ours other than the line and the panel (a note, the card) the guard
    // would cover it and take the pointer from it, and give it back once gone, a frame each.
    placeGuard(g, rows, r.pointer != awayPointer && onOwn, panelOpen, settingsOpen);
  } else {
    line_.setInputRegion(std::nullopt);
    hideGuard();
  }
}

void PointerRegions::forgetLineAndPanel() {
  sensors_.setPointerRegion("line", std::nullopt);
  sensors_.setPointerRegion("panel", std::nullopt);
}

void PointerRegions::hideGuard() {
  guard_.hide();
}

void PointerRegions::placeGuard(const TopGeometry& g, double lineRows, bool pointerHere, bool panelOpen,
                                bool settingsOpen) {
  // The guard lies all around the line and the open panel while the pointer is on them.
  if (!pointerHere || !live_) {
    hideGuard();
    return;
  }
  // Qt closes an open menu when another window shows, and the tray menu's pointer grab has the X
  // server report the pointer on our windows wherever it is (opened over a Wayland panel): the
  // guard comes once that menu has closed. (The panel's own menu closes with the panel.)
  if (QApplication::activePopupWidget() && !settingsOpen && !(guard_.window() && guard_.window()->isVisible()))
    return;
  const double top = g.lineTop() + lineRows;
  const Rect place = g.panelPlace();
  const double reach = panelOpen ? std::max(top, place.maxY() - g.screen.minY()) : top;
  const Rect frame{g.screen.minX(), g.screen.minY() + top, g.screen.width, reach - top + guardDepth};
  QRegion region(0, 0, int(std::ceil(frame.width)), int(std::ceil(frame.height)));
  if (panelOpen)
    region -=
        QRect(int(std::lround(place.minX() - frame.minX())), int(std::lround(place.minY() - frame.minY())),
              int(std::lround(place.width)), int(std::lround(place.height)));
  guard_.show(frame, region);
}

}  // namespace orvane
