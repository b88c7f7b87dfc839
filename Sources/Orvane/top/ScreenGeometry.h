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

  // Lists the dock windows again.
  void refreshIDs();

  // How far a top panel spanning the screen reaches below its top edge now, at least 0.
  // Absent when the cache may be stale (windows came or went since `refreshIDs()`) or nothing
  // can be told. When the window manager speaks EWMH and no dock window lies at the top of the
  // screen the answer is 0, not absent: there is no panel, and the line and the panel stay at
  // the very top instead of jumping between two heights.
  std::optional<double> read(const QScreen& screen) const;

 private:
  // The EWMH client list at the last refresh; absent without an EWMH window manager.
  std::optional<std::vector<std::uint32_t>> clients_;
};

namespace FullScreenSpaceReader {

// The upper-cased identifiers of the screens that show a full-screen window on the current
// desktop (EWMH _NET_WM_STATE_FULLSCREEN, shown and not minimised, placed by its centre).
// Absent without an EWMH window manager, and off X11.
std::optional<std::set<std::string>> fullScreenDisplays();

}  // namespace FullScreenSpaceReader

}  // namespace orvane
