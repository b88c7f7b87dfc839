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
#include "Orvane/top/TopSensors.h"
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
class NowTagWindow;
class PointerRegions;
class PanelContainerView;
class SettingsMenu;
class WindowMotion;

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
  platform::FloatingPanel* guardPanel();
  platform::FloatingPanel& hoverPanel() { return *hoverPanel_; }
  WindowMotion& panelMotion() { return *panelMotion_; }
  WindowMotion& tagMotion();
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
  std::unique_ptr<NowTagWindow> tag_;
  std::unique_ptr<PointerRegions> regions_;
  PanelContainerView* container_ = nullptr;
  std::unique_ptr<WindowMotion> panelMotion_;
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
