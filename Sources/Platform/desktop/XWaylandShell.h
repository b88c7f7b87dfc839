#pragma once
// XWayland under a Wayland compositor that Vantor has no provider of its own for (or whose provider
// fell back), where X sees the pointer only over X windows. Everything XWayland needs beyond X's
// rules lives here, with the table of what each compositor's XWayland needs.
#include <string>

#include "Platform/desktop/X11Shell.h"

namespace orvane::platform {

class XWaylandShell : public X11Shell {
  Q_OBJECT

 public:
  XWaylandShell();

  QString name() const override { return QStringLiteral("XWayland"); }
  PointerSight pointerSight() const override { return PointerSight::OverOwnWindows; }
  // Elsewhere the server answers the last place it saw over an X window, which may be on one of
  // ours long after the pointer left it.
  std::optional<QPointF> pointer() override;
  XWaylandNeeds xwaylandNeeds() const override { return needs_; }
  void ignorePointerOver(QWindow* window) override;

  // The row of the table for a compositor, by its X window manager's name.
  static XWaylandNeeds needsOf(const std::string& windowManager);

 private:
  XWaylandNeeds needs_;
};

}  // namespace orvane::platform
