#pragma once
// Where the pointer's coming and going matters at the top: the desktop is told the line's hit
// band, the open panel and an open menu of the panel; where only this program's own windows see
// the pointer, the line takes it on its hit band and a see-through guard lies around the line
// and the open panel, so that a pointer leaving them is seen leaving.
#include <memory>

#include "Orvane/top/TopSensors.h"
#include "Platform/desktop/XWaylandShell.h"
#include "Platform/x11/FloatingPanel.h"

namespace orvane {

class PointerRegions {
 public:
  // `line` is the line's window; `live` false never shows the guard.
  PointerRegions(TopSensors& sensors, platform::FloatingPanel& line, bool live);
  ~PointerRegions();

  // After a tick that found `g`; `menuBarBottom` is how far a sliding top panel reaches down,
  // `pointerOnOwn` whether the pointer is on the line, its hit band or the open panel.
  void update(const TopReading& r, const TopGeometry& g, double menuBarBottom, bool panelOpen,
              bool pointerOnOwn, bool settingsOpen);
  // The line gave way: neither the line nor the panel is a region any more.
  void forgetLineAndPanel();
  void hideGuard();

  platform::FloatingPanel* guard() { return guard_.window(); }

 private:
  void placeGuard(const TopGeometry& g, double lineRows, bool pointerHere, bool panelOpen, bool settingsOpen);

  TopSensors& sensors_;
  platform::FloatingPanel& line_;
  const bool live_;
  platform::PointerGuard guard_;
};

}  // namespace orvane
