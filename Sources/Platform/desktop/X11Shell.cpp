/*
 * Follows an X11 session through x11::DesktopEvents, turning its pointer-move and property-change
 * callbacks into pointerMoved and monitorsChanged. It also notes whether the window manager is
 * mutter.
 */
#include "Platform/desktop/X11Shell.h"

#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"

namespace orvane::platform {

X11Shell::X11Shell() : events_(std::make_unique<x11::DesktopEvents>()) {
  events_->onPointerMove = [this] { emit pointerMoved(); };
  events_->onPropertyChange = [this] { emit monitorsChanged(); };
  const std::string windowManager = x11::windowManagerName();
  // Either reported name counts as mutter; docksMayBeTyped reads this flag.
  mutter_ = windowManager == "Mutter" || windowManager == "GNOME Shell";
}

X11Shell::~X11Shell() = default;

std::optional<QPointF> X11Shell::pointer() {
  return toQt(mouseLocation());
}

bool X11Shell::pushesPointerMoves() const {
  return events_->hasPointerMoves();
}

bool X11Shell::pushesMonitorChanges() const {
  return events_->isActive();
}

}  // namespace orvane::platform
