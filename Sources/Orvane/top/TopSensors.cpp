/*
 * Answers the line's desktop readings from the desktop's provider (`platform::DesktopShell`), and
 * falls back to Qt's first screen when the provider lists no monitor. The screen readings go
 * through `lineMonitor`, which picks the primary monitor or else the first one listed, so the
 * frames, the panel height and the full-screen state all refer to the same monitor. The top
 * panel's dock windows are read through `menuBar_`, which is given the shell's X11 event stream at
 * construction when that stream is active. Pointer and desktop changes reach the caller as shell
 * signals connected through `context_`.
 */
#include "Orvane/top/TopSensors.h"

#include <QGuiApplication>
#include <QScreen>

#include "OrvaneCore/day/FullScreenHide.h"
#include "Platform/x11/FrameSource.h"
#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"

namespace orvane {

namespace {

// Null when Qt lists no screen. `screenFrame` and `visibleFrame` dereference it when no monitor is
// told, so they rely on `hasScreen()` having answered true.
QScreen* firstScreen() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  return screens.isEmpty() ? nullptr : screens.front();
}

}  // namespace

SystemTopSensors::SystemTopSensors(platform::Clock clock, platform::DesktopShell& shell)
    : clock_(std::move(clock)), shell_(shell) {
  if (platform::x11::DesktopEvents* events = shell_.x11Events(); events && events->isActive())
    menuBar_.follow(events);
}

std::optional<platform::Monitor> SystemTopSensors::lineMonitor() {
  std::optional<std::vector<platform::Monitor>> monitors = shell_.monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  // Monitors [A, B primary] give B; with no primary monitor, [A, B] gives A.
  for (const platform::Monitor& m : *monitors)
    if (m.primary) return m;
  return monitors->front();
}
QScreen* SystemTopSensors::lineScreen() {
  // Qt's screen at the provider's monitor; XWayland names its outputs after no monitor.
  if (std::optional<platform::Monitor> m = lineMonitor())
    for (QScreen* s : QGuiApplication::screens())
      if (s->geometry() == m->geometry) return s;
  return firstScreen();
}

bool SystemTopSensors::hasScreen() {
  return lineMonitor() || firstScreen() != nullptr;
}
Rect SystemTopSensors::screenFrame() {
  if (std::optional<platform::Monitor> m = lineMonitor()) return platform::fromQt(QRectF(m->geometry));
  return platform::frame(*firstScreen());
}
Rect SystemTopSensors::visibleFrame() {
  if (std::optional<platform::Monitor> m = lineMonitor()) return platform::fromQt(QRectF(m->workArea));
  return platform::visibleFrame(*firstScreen());
}
double SystemTopSensors::menuBarHeight() {
  // A top panel that reserves no space: its own window's height, not the stand-in 24.
  const Rect frame = screenFrame(), visible = visibleFrame();
  // A work area starting at or above the screen's top means the panel reserves no space: its own
  // measured height if positive, else 24.
  if (visible.minY() <= frame.minY()) {
    if (std::optional<double> h = menuBar_.panelHeight(); h && *h > 0) return *h;
    return 24;
  }
  // Frame top 0 and work area top 28 give 28.
  return visible.minY() - frame.minY();
}
std::optional<std::string> SystemTopSensors::displayUUID() {
  QScreen* screen = lineScreen();
  if (!screen) return std::nullopt;
  return orvane::displayUUID(*screen);
}
std::optional<double> SystemTopSensors::menuBarRead() {
  QScreen* screen = lineScreen();
  if (!screen) return std::nullopt;
  return menuBar_.read(*screen);
}
bool SystemTopSensors::lineGivesWay() {
  // Where the desktop's provider tells full screen, a full-screen window on the line's monitor
  // has the whole monitor.
  std::optional<platform::Monitor> m = lineMonitor();
  // False when the provider tells no monitor.
  return m && m->fullScreen;
}
void SystemTopSensors::setPointerRegion(const std::string& name, std::optional<Rect> place) {
  // An absent place is passed as an empty QRect; a present one is widened to whole pixels by
  // `toAlignedRect`.
  shell_.setRegion(QString::fromStdString(name), place ? platform::toQt(*place).toAlignedRect() : QRect());
}
bool SystemTopSensors::menusNeedKeyWindow() {
  return shell_.menusNeedKeyWindow();
}
void SystemTopSensors::refreshMenuBarIDs() {
  menuBar_.refreshIDs();
}
Point SystemTopSensors::pointer() {
  const std::optional<QPointF> at = shell_.pointer();
  // No answer from the shell gives `awayPointer`.
  return at ? platform::fromQt(*at) : awayPointer;
}
void SystemTopSensors::ignorePointerOver(QWindow* window) {
  shell_.ignorePointerOver(window);
}
bool SystemTopSensors::pointerSeenOnlyOverOwnWindows() {
  return shell_.pointerSight() == platform::DesktopShell::PointerSight::OverOwnWindows;
}
double SystemTopSensors::mediaTime() {
  return platform::mediaTime();
}
Date SystemTopSensors::currentDate() {
  return clock_();
}
std::optional<std::set<std::string>> SystemTopSensors::fullScreenDisplays() {
  // A provider that tells full screen hides the line instead (`lineGivesWay`).
  if (shell_.monitors()) return std::set<std::string>{};
  platform::x11::DesktopEvents* events = shell_.x11Events();
  // Inactive X11 events are passed as null.
  return FullScreenSpaceReader::fullScreenDisplays(events && events->isActive() ? events : nullptr);
}
bool SystemTopSensors::topPanelAbsent() {
  return menuBar_.absent();
}
bool SystemTopSensors::watchPointer(std::function<void()> moved) {
  if (!shell_.pushesPointerMoves()) return false;
  // The connection's context is `context_`, so it ends with these sensors. Each call adds one more
  // connection.
  QObject::connect(&shell_, &platform::DesktopShell::pointerMoved, &context_, std::move(moved));
  return true;
}
bool SystemTopSensors::watchDesktop(std::function<void()> changed) {
  // False leaves the controller to poll for desktop changes.
  if (!shell_.pushesMonitorChanges()) return false;
  QObject::connect(&shell_, &platform::DesktopShell::monitorsChanged, &context_, std::move(changed));
  return true;
}

}  // namespace orvane
