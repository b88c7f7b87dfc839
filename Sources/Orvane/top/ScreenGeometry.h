#pragma once
// Facts about the screens for the top-of-screen tick, read from the X11 desktop. The rules that
// combine them are TopRule and FullScreenHide. On X11 the "menu bar" is the desktop's top panel:
// its height is the strip that the panels reserve at the top of the first screen (the work
// area), and how far a panel that hides itself reaches down is read from the dock windows at
// the top. Lengths are points.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QScreen;

namespace orvane {

namespace platform::x11 {
class DesktopEvents;
}

// The screen's identifier (its output name; the full-screen set compares it upper-cased); absent
// when it has none.
std::optional<std::string> displayUUID(const QScreen& screen);

// The height of the screen's top panel, never 0: the strip the work area leaves free at the
// top, or 24 when there is none.
double menuBarHeight(const QScreen& screen);

// The dock windows of the desktop's top panel, cached by their window numbers.
class MenuBarWindow {
 public:
  // The cached window numbers, in the window manager's order; empty at creation.
  std::vector<std::uint32_t> ids;

  // Lists the dock windows again, and which of them full-screen windows cover.
  void refreshIDs();

  // Tells staleness from the property changes `events` counts instead of reading the window
  // list on every read. Null: the list is read again on every read.
  void follow(platform::x11::DesktopEvents* events) { events_ = events; }

  // How far a top panel spanning the screen reaches below its top edge now, at least 0.
  // Absent when the cache may be stale (windows came or went since `refreshIDs()`) or nothing
  // can be told. When the window manager speaks EWMH and no dock window lies at the top of the
  // screen the answer is 0, not absent: there is no panel, and the line and the panel stay at
  // the very top instead of jumping between two heights.
  // A dock below a full-screen window on its screen is not shown and does not count.
  std::optional<double> read(const QScreen& screen) const;

  // After a read: the window manager lists no dock at the top of the screen that could show
  // (none at all, or only covered ones), so nothing can slide in.
  bool absent() const { return absent_; }

  // After a read: the full height of the tallest top panel found, from its own window, whether
  // it is slid in or out now; absent when none was. A panel that reserves no space at the top
  // leaves the work area whole, and only its window tells how tall it is.
  std::optional<double> panelHeight() const { return panelHeight_; }

 private:
  // The EWMH client list at the last refresh; absent without an EWMH window manager.
  std::optional<std::vector<std::uint32_t>> clients_;
  // Docks under a full-screen window at the last refresh.
  std::vector<std::uint32_t> covered_;
  platform::x11::DesktopEvents* events_ = nullptr;
  std::uint64_t generation_ = 0;
  mutable std::optional<double> panelHeight_;
  mutable bool absent_ = false;
};

namespace FullScreenSpaceReader {

// The upper-cased identifiers of the screens that show a full-screen window on the current
// desktop (EWMH _NET_WM_STATE_FULLSCREEN, shown and not minimised, placed by its centre).
// Absent without an EWMH window manager, and off X11. With `events`, the managed windows'
// states are followed from then on.
std::optional<std::set<std::string>> fullScreenDisplays(platform::x11::DesktopEvents* events = nullptr);

}  // namespace FullScreenSpaceReader

}  // namespace orvane
