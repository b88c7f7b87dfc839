#pragma once
// What the line reads from the desktop (the first screen, the top panel, the pointer, the time)
// and where the windows at the top go, as a tick found it.
#include <QObject>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Orvane/top/ScreenGeometry.h"
#include "OrvaneCore/time/Date.h"
#include "Platform/desktop/DesktopShell.h"
#include "Platform/system/Clock.h"
#include "Platform/x11/Geometry.h"

class QScreen;
class QWindow;

namespace orvane {

// Where the pointer is said to be while it is nowhere this program can see: off every screen.
inline constexpr Point awayPointer{-1e9, -1e9};

// Where the windows at the top go, as the last tick found it. Global points, y downwards.
struct TopGeometry {
  static constexpr double lineHeight = 8;
  static constexpr double panelHeight = 84;
  static constexpr double panelInset = 8;
  // The line's hit band under a fixed top panel: 8 pt tall, its lower edge 5 pt below the panel,
  // so it reaches 3 pt up into it. Its lower edge counts, its upper edge does not.
  static constexpr double hitBelow = 5, hitHeight = 8;
  // The fast timer runs while the pointer is within this reach below the top panel.
  static constexpr double fastReach = 12;

  Rect screen;
  double menuBarHeight = 0;
  // Under a permanently shown top panel; false when it slides, then the line is at the top edge.
  bool belowMenuBar = true;
  // From the screen's top edge to the top of the drop-down panel.
  double panelTop = 0;

  double lineTop() const { return belowMenuBar ? menuBarHeight : 0; }
  Rect lineFrame() const { return Rect{screen.minX(), screen.minY() + lineTop(), screen.width, lineHeight}; }
  Rect panelPlace() const {
    return Rect{screen.minX() + panelInset, screen.minY() + panelTop, screen.width - 2 * panelInset,
                panelHeight};
  }
  bool operator==(const TopGeometry&) const = default;
};

// One sample of the top of the first screen.
struct TopReading {
  Rect screen;
  Point pointer;
  double menuBarHeight = 0;
  bool menuBarSlides = false;
  std::optional<double> menuBarRead;
  // The reader knows that no panel is at the top: nothing can slide in.
  bool topPanelAbsent = false;
  // Seconds on the monotonic clock the hover rule is timed on.
  double now = 0;
};

// What the tick reads from the desktop. Injected so that tests decide where the pointer is,
// what the screen looks like and what time it is.
class TopSensors {
 public:
  virtual ~TopSensors() = default;
  // False when the system lists no screen; the other screen readings are then not asked for.
  virtual bool hasScreen() = 0;
  virtual Rect screenFrame() = 0;
  virtual Rect visibleFrame() = 0;
  virtual double menuBarHeight() = 0;
  virtual std::optional<std::string> displayUUID() = 0;
  // How far a sliding top panel reaches down now; absent when the cache of its windows gives no
  // answer, after which the caller refreshes the cache once and reads again.
  virtual std::optional<double> menuBarRead() = 0;
  virtual void refreshMenuBarIDs() = 0;
  virtual Point pointer() = 0;
  virtual double mediaTime() = 0;
  virtual Date currentDate() = 0;
  virtual std::optional<std::set<std::string>> fullScreenDisplays() = 0;
  // The desktop tells where the pointer is only while it is over one of this program's windows
  // (XWayland): `pointer()` then answers a place off every screen while it is elsewhere, and the
  // line takes the pointer on its hit band so that a pointer there can be seen at all.
  virtual bool pointerSeenOnlyOverOwnWindows() { return false; }
  // The pointer over this window counts as away.
  virtual void ignorePointerOver(QWindow* /*window*/) {}
  // After `menuBarRead()`: no panel at the top could show, so nothing slides in.
  virtual bool topPanelAbsent() { return false; }
  // A window shows full screen on the line's monitor, as the desktop itself tells: the line and
  // the panel give way to it.
  virtual bool lineGivesWay() { return false; }
  // Tells the desktop where the pointer's coming and going matters: the rectangle `name`
  // (global points), or none.
  virtual void setPointerRegion(const std::string& /*name*/, std::optional<Rect> /*place*/) {}
  // A menu of ours gets the keyboard only once one of our windows has it (X windows under a
  // Wayland compositor).
  virtual bool menusNeedKeyWindow() { return pointerSeenOnlyOverOwnWindows(); }
  // Changes the desktop pushes, so that they need not be polled: `moved` after the pointer
  // moved, `changed` when the window list, the desktops or a window's full-screen state may
  // have changed. False when it cannot push them; the controller then polls.
  virtual bool watchPointer(std::function<void()>) { return false; }
  virtual bool watchDesktop(std::function<void()>) { return false; }
};

// The desktop's own readings: the first screen, the top panel's dock windows, the pointer, as
// the desktop's provider (`platform::DesktopShell`) tells them.
class SystemTopSensors : public TopSensors {
 public:
  explicit SystemTopSensors(platform::Clock clock,
                            platform::DesktopShell& shell = platform::DesktopShell::instance());
  bool hasScreen() override;
  Rect screenFrame() override;
  Rect visibleFrame() override;
  double menuBarHeight() override;
  std::optional<std::string> displayUUID() override;
  std::optional<double> menuBarRead() override;
  void refreshMenuBarIDs() override;
  Point pointer() override;
  double mediaTime() override;
  Date currentDate() override;
  std::optional<std::set<std::string>> fullScreenDisplays() override;
  bool topPanelAbsent() override;
  bool lineGivesWay() override;
  void setPointerRegion(const std::string& name, std::optional<Rect> place) override;
  bool menusNeedKeyWindow() override;
  bool pointerSeenOnlyOverOwnWindows() override;
  void ignorePointerOver(QWindow* window) override;
  bool watchPointer(std::function<void()> moved) override;
  bool watchDesktop(std::function<void()> changed) override;

 private:
  // The monitor the line goes on as the desktop's provider tells it (the primary one); absent
  // where it tells none, and Qt's first screen is the line's.
  std::optional<platform::Monitor> lineMonitor();
  QScreen* lineScreen();

  platform::Clock clock_;
  platform::DesktopShell& shell_;
  MenuBarWindow menuBar_;
  // Holds the connections to the shell's signals, which end with these sensors.
  QObject context_;
};

}  // namespace orvane
