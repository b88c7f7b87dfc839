#pragma once
// The desktop's word where X tells it: an X11 session, where the X server sees the pointer
// everywhere and the window manager publishes EWMH.
#include <memory>

#include "Platform/desktop/DesktopShell.h"

namespace orvane::platform {

class X11Shell : public DesktopShell {
  Q_OBJECT

 public:
  X11Shell();
  ~X11Shell() override;

  QString name() const override { return QStringLiteral("X11"); }
  PointerSight pointerSight() const override { return PointerSight::Everywhere; }
  std::optional<QPointF> pointer() override;
  // Raw motion anywhere on the screen, when the server has XInput2.
  bool pushesPointerMoves() const override;
  // Absent: Qt's screens and the window manager's EWMH properties (read through `x11Events()`)
  // tell the monitors, work areas and full-screen windows.
  std::optional<std::vector<Monitor>> monitors() override { return std::nullopt; }
  // `monitorsChanged` follows the root's and the followed windows' property changes.
  bool pushesMonitorChanges() const override;
  // The X focus is set by the window itself.
  bool focus(QWindow*) override { return false; }
  bool docksMayBeTyped() const override { return !mutter_; }
  x11::DesktopEvents* x11Events() override { return events_.get(); }

 protected:
  std::unique_ptr<x11::DesktopEvents> events_;

 private:
  // The window manager is mutter (alone or as GNOME Shell).
  bool mutter_ = false;
};

}  // namespace orvane::platform
