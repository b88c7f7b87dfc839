#pragma once
// What the desktop knows and X alone cannot tell on Wayland: where the pointer is relative to
// the places Vantor draws, which monitor shows a full-screen window, each monitor's work area,
// and how one of Vantor's windows gets the keyboard. One interface, one provider per desktop,
// chosen once at start (`DesktopShell::instance()`):
//
//   X11 session                      X11Shell: the X server answers (pointer queries, EWMH)
//   GNOME Shell on Wayland           GnomeShell: Vantor's shell extension, on the session bus
//   KWin on Wayland                  a KWin script, loaded over D-Bus (KWinScript)
//   any other Wayland compositor     XWaylandShell: what XWayland alone can tell
//
// A provider that cannot reach its compositor's side (the extension not loaded yet, disabled,
// refused) answers as the XWayland provider does and says why once (`fallbackReason`).
//
// Coordinates are Qt's global ones: device-independent pixels, origin at the top-left corner of
// the virtual desktop, y downwards. Lives on the GUI thread.
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QPoint;
class QWindow;

namespace orvane::platform {

namespace x11 {
class DesktopEvents;
}

// One monitor as the desktop sees it.
struct Monitor {
  // Its output's name where the provider knows it (X11: the RandR output); may be empty.
  QString name;
  QRect geometry;
  // The part the desktop's panels leave free (the top bar lives on the primary monitor only).
  QRect workArea;
  bool primary = false;
  // A window shows full screen on it now.
  bool fullScreen = false;
  bool operator==(const Monitor&) const = default;
};

class DesktopShell : public QObject {
  Q_OBJECT

 public:
  // How far the provider sees the pointer.
  enum class PointerSight {
    // Anywhere on the screens (X11): `pointer()` always answers.
    Everywhere,
    // Inside the registered regions (the compositor reports it): elsewhere it is away, and
    // enter and leave of every region are reported, however the pointer got there or left.
    InRegions,
    // Only over Vantor's own X windows (XWayland): elsewhere it is away, and a pointer that
    // leaves a region without crossing one of our windows' edges is seen leaving only when a
    // window of ours (a guard) stands in its way.
    OverOwnWindows,
  };

  // The one provider of this process, made on first use by `create()`. Needs the
  // QGuiApplication; lives until the application object goes.
  static DesktopShell& instance();
  // Chooses the provider for the running desktop: X11 (or no display at all: the X11 provider,
  // which then answers nothing), GNOME Shell's extension, the KWin script, or XWayland's
  // fallbacks.
  static std::unique_ptr<DesktopShell> create();

  ~DesktopShell() override;

  // The provider's name for the log: "X11", "GNOME Shell", "KWin", "XWayland".
  virtual QString name() const = 0;

  virtual PointerSight pointerSight() const = 0;
  // The pointer's place; absent while the provider cannot see it (away: outside every region or
  // off Vantor's windows, per `pointerSight()`).
  virtual std::optional<QPointF> pointer() = 0;
  // Whether the provider pushes `pointerMoved`; without, the caller samples `pointer()`.
  virtual bool pushesPointerMoves() const = 0;

  // Registers the rectangle `name` ("line", "panel", "note", "card"), or moves it; an empty
  // rectangle removes it. The provider reports the pointer entering and leaving it.
  void setRegion(const QString& name, const QRect& rect);
  const std::map<QString, QRect>& regions() const { return regions_; }
  // Whether the pointer is inside region `name` now, as far as the provider sees it (false
  // while it is away and for a region not registered).
  virtual bool pointerInside(const QString& name);

  // The monitors; absent when the provider cannot tell (no window manager to ask): then Qt's
  // screens are all there is.
  virtual std::optional<std::vector<Monitor>> monitors() = 0;
  // Whether `monitorsChanged` is pushed; without, the caller reads `monitors()` again now and
  // then.
  virtual bool pushesMonitorChanges() const = 0;

  // Gives the keyboard to `window`, one of Vantor's shown windows, which has taken the X focus
  // already. False when the X focus is all there is to it here.
  virtual bool focus(QWindow* window) = 0;
  // Whether the keyboard is `window`'s through the provider's own means (beyond the X focus on
  // the window itself).
  virtual bool holdsKeysFor(QWindow* /*window*/) const { return false; }
  // `window` gives up the keyboard it was given by `focus`.
  virtual void releaseKeys(QWindow* /*window*/) {}

  // Opens `menu` at `at` for a caller outside Vantor's windows (the tray's host asked for it), so
  // that it gets the keys and closes on a click elsewhere, as a menu does on X11.
  virtual void popUp(QMenu& menu, const QPoint& at);

  // Why a provider fell back to XWayland's means, once it knows; empty while it did not.
  // Plain words, for the log and the welcome card.
  QString fallbackReason() const { return fallbackReason_; }

  // Whether a window that may take the keys is mapped as one the window manager manages: where
  // the provider activates the key window itself, which the compositor does only for a window it
  // manages.
  virtual bool keyWindowsManaged() const { return false; }
  // Whether a window of ours that draws no shadow may be typed a dock, which X compositors draw
  // without shadow or effects. Mutter raises a dock when the pointer enters it and lowers it when
  // it leaves, which it refuses for an override-redirect window with a line in the user's log
  // each time.
  virtual bool docksMayBeTyped() const { return true; }
  // The X event filter that follows the desktop's property changes (MenuBarWindow counts
  // them); null off X11.
  virtual x11::DesktopEvents* x11Events() { return nullptr; }
  // The pointer over this window of ours counts as away (the guard under XWayland), and it is
  // hidden the moment the pointer has left our other windows.
  virtual void ignorePointerOver(QWindow* /*window*/) {}
  // A menu of ours gets the keyboard only once one of our windows has it (X windows under a
  // Wayland compositor, which hands X the keys for the window it activated only).
  virtual bool menusNeedKeyWindow() const { return false; }

 signals:
  // The pointer came into / went out of region `name`.
  void pointerEntered(const QString& name);
  void pointerLeft(const QString& name);
  // The pointer moved (where the provider sees it), or crossed the edge of a region or one of
  // our windows.
  void pointerMoved();
  // A monitor came or went, or its work area, primary place or full-screen state changed.
  void monitorsChanged();
  // A provider that fell back (or came back from its fallback): `fallbackReason()` changed.
  void fallbackChanged();

 protected:
  DesktopShell() = default;
  // Called after `regions()` changed.
  virtual void regionsChanged() {}
  void setFallbackReason(const QString& why);
  // Emits enter and leave for every region whose inside-ness differs from `inside` (by name),
  // and remembers it.
  void reportInside(const std::vector<QString>& inside);

 private:
  std::map<QString, QRect> regions_;
  std::vector<QString> inside_;
  QString fallbackReason_;
};

}  // namespace orvane::platform
