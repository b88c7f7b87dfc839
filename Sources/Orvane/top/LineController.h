#pragma once
// Everything at the top edge of the first screen: the line under the top panel, the drop-down
// day panel and the now tag under the line. A tick samples the screen, the top panel and the
// pointer, asks the hover rule whether the panel is open and places every window.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Orvane/day/DayModel.h"
#include "Orvane/day/Scheduler.h"
#include "Orvane/top/PanelState.h"
#include "Orvane/top/ScreenGeometry.h"
#include "OrvaneCore/day/HoverRule.h"
#include "OrvaneCore/time/Date.h"
#include "Platform/desktop/DesktopShell.h"
#include "Platform/system/Clock.h"
#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/Geometry.h"

class QMenu;
class QScreen;
class QWindow;

namespace orvane {

class LineView;
class NowTagView;
class PanelContainerView;
class SettingsMenu;
class WindowMotion;

// Where the windows at the top go, as the last tick found it. Global points, y downwards.
struct TopGeometry {
  static constexpr double lineHeight = 8;
  static constexpr double panelHeight = 84;
  static constexpr double panelInset = 8;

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
  // The program's windows are X windows under a Wayland compositor: a menu of ours gets the
  // keyboard only once one of our windows has it.
  virtual bool underXWayland() { return pointerSeenOnlyOverOwnWindows(); }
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
  bool underXWayland() override;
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

class LineController : public QObject {
  Q_OBJECT

 public:
  // Where the desktop sends no pointer moves, the pointer is sampled this often for them.
  static constexpr int pointerPollMilliseconds = 50;
  // Pointer moves the desktop sends are taken at most once a frame.
  static constexpr int pointerMoveMilliseconds = 16;

  // The model and the settings menu must outlive the controller. `live` false leaves the windows
  // without timers, observers and animation. `sensors` (the desktop's own: SystemTopSensors) also
  // give the program's clock. Without a scheduler Qt timers are used.
  LineController(DayModel& model, SettingsMenu& settings, bool live, std::unique_ptr<TopSensors> sensors,
                 Scheduler* scheduler = nullptr, QObject* parent = nullptr);
  ~LineController() override;

  DayModel& model;
  SettingsMenu& settings;
  const bool live;

  // The geometry of the last tick; absent until the first.
  const std::optional<TopGeometry>& geometry() const { return geometry_; }
  // While true the now tag stays hidden; a change shows or hides it at once.
  bool hidesTag() const { return hidesTag_; }
  void setHidesTag(bool hides);
  // While true the panel stays open whatever the pointer does; a change of a live controller
  // ticks at once.
  bool holdOpen() const { return holdOpen_; }
  void setHoldOpen(bool hold);
  bool panelOpen() const { return panelOpen_; }
  // Hidden for a full-screen window on the line's monitor.
  bool givenWay() const { return givenWay_; }
  const HoverRule& hover() const { return hover_; }
  const std::set<std::string>& fullScreenDisplays() const { return fullScreenDisplays_; }
  bool isFast() const { return fastTimer_ != nullptr; }
  bool hasDwellWork() const { return dwellWork_ != nullptr; }

  platform::FloatingPanel& linePanel() { return *linePanel_; }
  // Where only our own windows see the pointer: the see-through band around the line's hit band
  // and the open panel, shown while the pointer is on them, that sees it leave (absent elsewhere).
  platform::FloatingPanel* guardPanel() { return guardPanel_.get(); }
  platform::FloatingPanel& hoverPanel() { return *hoverPanel_; }
  WindowMotion& panelMotion() { return *panelMotion_; }
  WindowMotion& tagMotion() { return *tagMotion_; }
  PanelContainerView& container() { return *container_; }
  PanelState& panelState() { return panelState_; }
  NowTagView* tagView() const;

  // One sample and decision; `force` updates every window and callback even when nothing moved.
  void tick(bool force);
  void apply(const TopReading& r, bool force);
  void refreshTag();
  void showPanel(const TopGeometry& geometry);
  void closePanel();
  void refreshFullScreen();
  // A pointer move; moves far below the top edge are thinned out while the panel is closed.
  void pointerMoved();
  // The panel window lost the keyboard focus.
  void windowDidResignKey();
  // The right-click menu on the panel: the settings items at `globalPos` (Qt coordinates).
  void showSettingsMenu(const QPoint& globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // When the geometry changed, or on a forced tick.
  void geometryUpdated(const TopGeometry& geometry);
  // The panel's current bottom edge on every animation frame; absent when it is not on screen.
  void panelMoved(std::optional<double> bottom);

 private:
  void setFast(bool on);
  // Hides the line, the panel and the tag for a full-screen window on the line's monitor.
  void giveWay();
  void placeGuard(const TopGeometry& g, double lineRows, bool pointerHere);
  // The pointer's place, read from the desktop only when it may have moved.
  Point pointer();
  void startSources();

  std::unique_ptr<TopSensors> sensors_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler& scheduler_;
  // Before the windows, whose views use it.
  PanelState panelState_;
  std::unique_ptr<platform::FloatingPanel> linePanel_;
  std::unique_ptr<platform::FloatingPanel> hoverPanel_;
  std::unique_ptr<platform::FloatingPanel> tagPanel_;
  std::unique_ptr<platform::FloatingPanel> guardPanel_;
  platform::ViewHost<NowTagView>* tagHost_ = nullptr;
  PanelContainerView* container_ = nullptr;
  std::unique_ptr<WindowMotion> panelMotion_;
  std::unique_ptr<WindowMotion> tagMotion_;
  HoverRule hover_;
  std::unique_ptr<QTimer> fastTimer_;
  // Gathers pushed pointer moves and desktop changes into one handling each.
  QTimer moveTimer_, desktopTimer_;
  std::set<std::string> fullScreenDisplays_;
  std::vector<std::unique_ptr<QTimer>> timers_;
  std::unique_ptr<ScheduledWork> dwellWork_;
  bool lastMoveWasFar_ = false;
  std::optional<Point> lastPointer_;
  // The pointer as last read, and whether the desktop pushed a move since.
  bool movesPushed_ = false;
  bool movedSinceRead_ = true;
  std::optional<Point> readPointer_;
  std::chrono::steady_clock::time_point readAt_;
  std::optional<TopGeometry> geometry_;
  bool panelOpen_ = false;
  bool hidesTag_ = false;
  bool holdOpen_ = false;
  // The line gave way to a full-screen window.
  bool givenWay_ = false;
};

}  // namespace orvane
