#pragma once
// XWayland under a Wayland compositor that Vantor has no provider of its own for (or whose provider
// fell back), where X sees the pointer only over X windows. Everything XWayland needs beyond X's
// rules lives here, with the table of what each compositor's XWayland needs.
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/desktop/X11Shell.h"
#include "Platform/x11/Geometry.h"

namespace orvane::platform {

class FloatingPanel;

// What XWayland needs on one compositor, looked up by the name its X window manager gives
// (`x11::windowManagerName()`). All of XWayland's differences live in this one table
// (XWaylandShell.cpp), so the next compositor lands in one row.
struct XWaylandNeeds {
  // The compositor hands the keyboard to XWayland only for a window it manages and activates:
  // a see-through 1-px managed window takes the keys for an override-redirect one.
  bool keysThroughManagedHelper = false;
};

// Where X sees the pointer only over our own windows, a pointer that leaves one of ours straight
// for another program's window is seen leaving by none of ours: X keeps its last place on ours.
// A guard is a see-through window of ours around such a window, so the pointer on its way out
// crosses it and the crossing tells. Its owner shows it only while the pointer is on the window it
// guards, so it takes no clicks meant for the windows below.
class PointerGuard {
 public:
  // `ignore` is told the guard's window once it exists: the pointer over it counts as away.
  explicit PointerGuard(std::function<void(QWindow*)> ignore);
  ~PointerGuard();
  PointerGuard(const PointerGuard&) = delete;
  PointerGuard& operator=(const PointerGuard&) = delete;

  // Shows the guard at `frame`, taking the pointer on `takes` (in the frame's own coordinates)
  // and letting it through elsewhere.
  void show(const Rect& frame, const QRegion& takes);
  void hide();
  // Null until first shown.
  FloatingPanel* window() const { return panel_.get(); }

 private:
  std::function<void(QWindow*)> ignore_;
  std::unique_ptr<FloatingPanel> panel_;
};

class XWaylandShell : public X11Shell {
  Q_OBJECT

 public:
  XWaylandShell();
  ~XWaylandShell() override;

  QString name() const override { return QStringLiteral("XWayland"); }
  PointerSight pointerSight() const override { return PointerSight::OverOwnWindows; }
  // Elsewhere the server answers the last place it saw over an X window, which may be on one of
  // ours long after the pointer left it.
  std::optional<QPointF> pointer() override;
  const XWaylandNeeds& xwaylandNeeds() const { return needs_; }
  void ignorePointerOver(QWindow* window) override;
  bool menusNeedKeyWindow() const override { return true; }
  // Where the compositor hands XWayland the keyboard only for a window it manages and activates,
  // a see-through 1-px managed window takes the keys and hands them on.
  bool focus(QWindow* window) override;
  bool holdsKeysFor(QWindow* window) const override;
  void releaseKeys(QWindow* window) override;
  // A menu opened from a Wayland panel gets no keys and hears of no click that lands on no window
  // of ours: a see-through window of ours covers the screen under it and takes the keyboard.
  void popUp(QMenu& menu, const QPoint& at) override;

  // The row of the table for a compositor, by its X window manager's name.
  static XWaylandNeeds needsOf(const std::string& windowManager);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;

  XWaylandNeeds needs_;
  // The windows told to `ignorePointerOver`: the guards.
  std::vector<QPointer<QWindow>> guards_;
  // The managed window that takes the keys, and the window it takes them for.
  std::unique_ptr<QWindow> keyHelper_;
  QPointer<QWindow> keysFor_;
  // The see-through window under a menu opened by `popUp`, and the watch on where the keys went.
  std::unique_ptr<FloatingPanel> menuCover_;
  QPointer<QMenu> coveredMenu_;
  QTimer keysWatch_;
  bool menuHadKeys_ = false;
};

}  // namespace orvane::platform
