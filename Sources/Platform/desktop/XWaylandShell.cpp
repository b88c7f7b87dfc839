#include "Platform/desktop/XWaylandShell.h"

#include <QWindow>

#include "Platform/x11/X11.h"

namespace orvane::platform {

XWaylandShell::XWaylandShell() : needs_(needsOf(x11::windowManagerName())) {}

std::optional<QPointF> XWaylandShell::pointer() {
  if (!events_->pointerOverOwnWindow()) return std::nullopt;
  return X11Shell::pointer();
}

void XWaylandShell::ignorePointerOver(QWindow* window) {
  if (window) events_->ignoreCrossings(std::uint32_t(window->winId()));
}

XWaylandNeeds XWaylandShell::needsOf(const std::string& windowManager) {
  // What each compositor's XWayland needs beyond X's rules; a compositor not listed needs none.
  struct Row {
    const char* windowManager;
    XWaylandNeeds needs;
  };
  static const Row table[] = {
      {"KWin", {.keysThroughManagedHelper = true}},
  };
  for (const Row& row : table)
    if (windowManager == row.windowManager) return row.needs;
  return {};
}

}  // namespace orvane::platform
