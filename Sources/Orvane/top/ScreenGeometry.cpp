#include "Orvane/top/ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "OrvaneCore/FullScreenHide.h"
#include "Platform/ScreenCoordinates.h"
#include "Platform/X11.h"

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

}  // namespace

std::optional<std::string> displayUUID(const QScreen& screen) {
  QString name = screen.name();
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

double menuBarHeight(const QScreen& screen) {
  Rect frame = platform::frame(screen), visible = platform::visibleFrame(screen);
  double strip = frame.maxY() - visible.maxY();
  if (strip > 0) return strip;
  // No safe area and no application menu bar on this desktop.
  return 24;
}

void MenuBarWindow::refreshIDs() {
  if (!x11::connection()) {
    ids.clear();
    clients_.reset();
    return;
  }
  clients_ = x11::clientList();
  // Without a window manager a panel maps its window straight on the root.
  ids = docks(clients_ ? *clients_ : x11::topLevelWindows());
}

std::optional<double> MenuBarWindow::read(const QScreen& screen) const {
  if (!x11::connection()) return std::nullopt;
  if (ids.empty() && !clients_) return std::nullopt;
  // Docks that came or went since the refresh make the cache stale.
  if (clients_ && x11::clientList() != clients_) return std::nullopt;
  QRectF s = screen.geometry();
  std::optional<double> reach;
  auto placements = x11::placements(ids);
  for (const auto& p : placements) {
    if (!p || !p->viewable) continue;
    const QRectF& b = p->frame;
    bool spans = std::abs(b.x() - s.x()) < 2 && std::abs(b.width() - s.width()) < 2;
    // A panel at the top: a bottom panel spans the screen just the same.
    bool atTop = b.y() - s.y() < s.height() / 2;
    if (!spans || !atTop) continue;
    double r = b.y() + b.height() - s.y();
    reach = reach ? std::max(*reach, r) : r;
  }
  if (reach) return std::max(0.0, *reach);
  // An EWMH window manager lists every dock: none at the top means no top panel.
  if (clients_) return 0.0;
  return std::nullopt;
}

std::optional<std::set<std::string>> FullScreenSpaceReader::fullScreenDisplays() {
  auto desk = x11::ewmh();
  if (!desk) return std::nullopt;
  const std::vector<std::uint32_t>* clients = &desk->clients;
  std::optional<std::uint32_t> desktop = desk->currentDesktop;
  std::uint32_t fullScreen = x11::atom("_NET_WM_STATE_FULLSCREEN"),
                hidden = x11::atom("_NET_WM_STATE_HIDDEN");
  auto rows = x11::cardinals(*clients, {x11::atom("_NET_WM_STATE"), x11::atom("_NET_WM_DESKTOP")});
  const auto& states = rows[0];
  const auto& desktops = rows[1];
  std::vector<std::uint32_t> candidates;
  for (size_t i = 0; i < clients->size(); ++i) {
    if (!states[i] || !contains(*states[i], fullScreen) || contains(*states[i], hidden)) continue;
    // On another desktop it is not on screen; 0xFFFFFFFF is on every desktop.
    if (desktop && desktops[i] && !desktops[i]->empty() && (*desktops[i])[0] != *desktop &&
        (*desktops[i])[0] != 0xFFFFFFFFu)
      continue;
    candidates.push_back((*clients)[i]);
  }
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
