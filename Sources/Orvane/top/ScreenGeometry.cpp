#include "Orvane/top/ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "OrvaneCore/day/FullScreenHide.h"
#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"

namespace orvane {

namespace x11 = platform::x11;

namespace {

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Windows whose _NET_WM_WINDOW_TYPE names a dock, in the given order, leaving out our own.
std::vector<std::uint32_t> docks(const std::vector<std::uint32_t>& windows) {
  std::uint32_t dock = x11::atom("_NET_WM_WINDOW_TYPE_DOCK");
  std::vector<std::uint32_t> own = x11::ownWindows();
  auto types = x11::cardinals(windows, x11::atom("_NET_WM_WINDOW_TYPE"));
  std::vector<std::uint32_t> out;
  for (size_t i = 0; i < windows.size(); ++i)
    if (types[i] && contains(*types[i], dock) && !contains(own, windows[i])) out.push_back(windows[i]);
  return out;
}

// The managed windows shown full screen on the current desktop: _NET_WM_STATE_FULLSCREEN, not
// hidden, on this desktop or on all of them.
std::vector<std::uint32_t> shownFullScreen(const x11::Ewmh& desk) {
  std::uint32_t fullScreen = x11::atom("_NET_WM_STATE_FULLSCREEN"),
                hidden = x11::atom("_NET_WM_STATE_HIDDEN");
  auto rows = x11::cardinals(desk.clients, {x11::atom("_NET_WM_STATE"), x11::atom("_NET_WM_DESKTOP")});
  const auto& states = rows[0];
  const auto& desktops = rows[1];
  std::vector<std::uint32_t> out;
  for (size_t i = 0; i < desk.clients.size(); ++i) {
    if (!states[i] || !contains(*states[i], fullScreen) || contains(*states[i], hidden)) continue;
    // On another desktop it is not on screen; 0xFFFFFFFF is on every desktop.
    if (desk.currentDesktop && desktops[i] && !desktops[i]->empty() &&
        (*desktops[i])[0] != *desk.currentDesktop && (*desktops[i])[0] != 0xFFFFFFFFu)
      continue;
    out.push_back(desk.clients[i]);
  }
  return out;
}

// The docks that a shown full-screen window stacked above them overlaps: the window covers its
// whole screen, so any overlap in x puts the dock under it. Without the stacking list nothing
// can be told and no dock counts as covered.
std::vector<std::uint32_t> coveredDocks(const x11::Ewmh& desk, const std::vector<std::uint32_t>& docks) {
  if (docks.empty()) return {};
  std::vector<std::uint32_t> full = shownFullScreen(desk);
  if (full.empty()) return {};
  auto stacking = x11::cardinals({x11::rootWindow()}, x11::atom("_NET_CLIENT_LIST_STACKING"))[0];
  if (!stacking) return {};
  auto level = [&](std::uint32_t w) {
    return std::find(stacking->begin(), stacking->end(), w) - stacking->begin();
  };
  auto fullPlaces = x11::placements(full);
  auto dockPlaces = x11::placements(docks);
  std::vector<std::uint32_t> out;
  for (size_t d = 0; d < docks.size(); ++d) {
    if (!dockPlaces[d] || level(docks[d]) == std::ssize(*stacking)) continue;
    const QRectF& dock = dockPlaces[d]->frame;
    for (size_t f = 0; f < full.size(); ++f) {
      if (!fullPlaces[f] || !fullPlaces[f]->viewable || level(full[f]) <= level(docks[d])) continue;
      const QRectF& window = fullPlaces[f]->frame;
      if (window.left() < dock.right() && dock.left() < window.right()) {
        out.push_back(docks[d]);
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> displayUUID(const QScreen& screen) {
  QString name = screen.name();
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

double menuBarHeight(const QScreen& screen) {
  Rect frame = platform::frame(screen), visible = platform::visibleFrame(screen);
  double strip = visible.minY() - frame.minY();
  if (strip > 0) return strip;
  // No safe area and no application menu bar on this desktop.
  return 24;
}

void MenuBarWindow::refreshIDs() {
  covered_.clear();
  if (!x11::connection()) {
    ids.clear();
    clients_.reset();
    return;
  }
  // Taken first: a change while the lists are read makes the next read stale.
  if (events_) generation_ = events_->generation();
  auto desk = x11::ewmh();
  clients_.reset();
  if (desk) clients_ = desk->clients;
  // Without a window manager a panel maps its window straight on the root.
  ids = docks(clients_ ? *clients_ : x11::topLevelWindows());
  if (!desk) return;
  if (events_) events_->watch(desk->clients);
  covered_ = coveredDocks(*desk, ids);
}

std::optional<double> MenuBarWindow::read(const QScreen& screen) const {
  absent_ = false;
  if (!x11::connection()) return std::nullopt;
  if (ids.empty() && !clients_) return std::nullopt;
  // Docks that came or went, or windows that went full screen, since the refresh make the
  // cache stale.
  if (clients_) {
    if (events_ && events_->isActive()) {
      if (events_->generation() != generation_) return std::nullopt;
    } else if (x11::clientList() != clients_) {
      return std::nullopt;
    }
  }
  QRectF s = screen.geometry();
  std::optional<double> reach, tallest;
  bool atTopAtAll = false;
  std::vector<std::uint32_t> shown;
  for (std::uint32_t id : ids)
    if (!contains(covered_, id)) shown.push_back(id);
  auto placements = x11::placements(shown);
  for (const auto& p : placements) {
    if (!p) continue;
    const QRectF& b = p->frame;
    bool spans = std::abs(b.x() - s.x()) < 2 && std::abs(b.width() - s.width()) < 2;
    // A panel at the top: a bottom panel spans the screen just the same.
    bool atTop = b.y() - s.y() < s.height() / 2;
    if (!spans || !atTop) continue;
    // A hidden one may show again.
    atTopAtAll = true;
    tallest = std::max(tallest.value_or(0.0), b.height());
    if (!p->viewable) continue;
    double r = b.y() + b.height() - s.y();
    reach = reach ? std::max(*reach, r) : r;
  }
  absent_ = clients_ && !atTopAtAll;
  panelHeight_ = tallest;
  if (reach) return std::max(0.0, *reach);
  // An EWMH window manager lists every dock: none at the top means no top panel.
  if (clients_) return 0.0;
  return std::nullopt;
}

std::optional<std::set<std::string>> FullScreenSpaceReader::fullScreenDisplays(x11::DesktopEvents* events) {
  auto desk = x11::ewmh();
  if (!desk) return std::nullopt;
  if (events) events->watch(desk->clients);
  std::vector<std::uint32_t> candidates = shownFullScreen(*desk);
  std::set<const QScreen*> full;
  auto placements = x11::placements(candidates);
  for (const auto& p : placements) {
    if (!p || !p->viewable) continue;
    if (const QScreen* s = QGuiApplication::screenAt(p->frame.center().toPoint())) full.insert(s);
  }
  // The same list of spaces the rule reads: one entry per screen, type 4 when full screen.
  std::vector<nlohmann::json> spaces;
  for (const QScreen* s : QGuiApplication::screens()) {
    auto id = displayUUID(*s);
    if (!id) continue;
    int type = full.count(s) ? FullScreenHide::fullScreenSpaceType : 0;
    spaces.push_back({{"Display Identifier", *id}, {"Current Space", {{"type", type}}}});
  }
  return FullScreenHide::fullScreenDisplays(spaces);
}

}  // namespace orvane
