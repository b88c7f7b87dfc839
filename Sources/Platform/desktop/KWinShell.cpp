#include "Platform/desktop/KWinShell.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "Platform/system/SystemLog.h"
#include "Platform/x11/X11.h"

namespace orvane::platform {

namespace {

// KWin counts in its logical pixels, which are XWayland's pixels; Qt in its own.
double pixelRatio() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s && s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1;
}

QRect toKWin(const QRect& r) {
  const double k = pixelRatio();
  return QRect(int(std::lround(r.x() * k)), int(std::lround(r.y() * k)), int(std::lround(r.width() * k)),
               int(std::lround(r.height() * k)));
}

QRect fromKWin(const QRect& r) {
  return x11::fromNativePixels(r).toAlignedRect();
}

}  // namespace

QString KWinShell::findScript() {
  const QString dir = QCoreApplication::applicationDirPath();
  for (const QString& path :
       {dir + QStringLiteral("/vantor-kwin.js"), dir + QStringLiteral("/../share/vantor/vantor-kwin.js")})
    if (QFileInfo(path).isFile()) return QDir::cleanPath(path);
  return {};
}

KWinShell::KWinShell(const QString& scriptPath) : script_(QDBusConnection::sessionBus()) {
  connect(&script_, &KWinScript::ready, this, [this] {
    setFallbackReason({});
    script_.setAreas(regionsInKWin());
    emit monitorsChanged();
    emit pointerMoved();
  });
  connect(&script_, &KWinScript::failed, this, &KWinShell::fallBack);
  connect(&script_, &KWinScript::pointerChanged, this, [this] {
    reportInside(script_.inside());
    emit pointerMoved();
  });
  connect(&script_, &KWinScript::outputsChanged, this, &DesktopShell::monitorsChanged);
  // Unloaded while the bus is surely there still.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, &script_, &KWinScript::stop);
  if (scriptPath.isEmpty())
    fallBack(QStringLiteral("its KWin script vantor-kwin.js is not installed"));
  else if (!script_.start(scriptPath))
    fallBack(script_.error());
}

std::map<QString, QRect> KWinShell::regionsInKWin() const {
  std::map<QString, QRect> out;
  for (const auto& [name, rect] : regions()) out[name] = toKWin(rect);
  return out;
}

void KWinShell::fallBack(const QString& why) {
  setFallbackReason(why);
  logInfo("Vantor's KWin script is not running (" + why.toStdString() +
          "): the pointer, full-screen windows and work areas are followed through XWayland");
  // Whatever the fallback sees from now on is news to those who asked the script.
  emit monitorsChanged();
  emit pointerMoved();
}

DesktopShell::PointerSight KWinShell::pointerSight() const {
  return live() ? PointerSight::InRegions : XWaylandShell::pointerSight();
}

std::optional<QPointF> KWinShell::pointer() {
  if (!live()) return XWaylandShell::pointer();
  if (script_.inside().empty()) return std::nullopt;
  return x11::fromNativePixels(QRect(script_.pointer().toPoint(), QSize(1, 1))).topLeft();
}

bool KWinShell::pushesPointerMoves() const {
  return live() || XWaylandShell::pushesPointerMoves();
}

std::optional<std::vector<Monitor>> KWinShell::monitors() {
  if (!live() || script_.outputs().empty()) return XWaylandShell::monitors();
  const QScreen* primary = QGuiApplication::primaryScreen();
  std::vector<Monitor> out;
  for (const KWinScript::Output& o : script_.outputs()) {
    Monitor m;
    m.geometry = fromKWin(o.geometry);
    m.workArea = fromKWin(o.workArea);
    m.primary = primary && primary->geometry() == m.geometry;
    m.fullScreen = o.fullScreen;
    out.push_back(m);
  }
  return out;
}

bool KWinShell::pushesMonitorChanges() const {
  return live() || XWaylandShell::pushesMonitorChanges();
}

bool KWinShell::focus(QWindow* window) {
  if (!live() || !window) return XWaylandShell::focus(window);
  const auto id = std::uint32_t(window->winId());
  script_.activate(id);
  // KWin activates only a window that takes the focus, and may hear that the window now does
  // after the request: asked again while the keyboard has not come.
  for (int ms : {100, 300})
    QTimer::singleShot(ms, this, [this, id, w = QPointer<QWindow>(window)] {
      if (w && w->isVisible() && !(w->flags() & Qt::WindowDoesNotAcceptFocus) && x11::inputFocus() != id)
        script_.activate(id);
    });
  return true;
}

void KWinShell::regionsChanged() {
  script_.setAreas(regionsInKWin());
}

}  // namespace orvane::platform
