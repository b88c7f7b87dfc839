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

#include "Platform/system/SystemLog.h"
#include "Platform/x11/X11.h"

namespace orvane::platform {

namespace {

QRect scaled(const QRect& r, double k) {
  return QRectF(r.x() * k, r.y() * k, r.width() * k, r.height() * k).toAlignedRect();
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
  connect(&script_, &KWinScript::outputsChanged, this, [this] {
    // The areas are in KWin's pixels, whose size the outputs tell.
    script_.setAreas(regionsInKWin());
    emit monitorsChanged();
  });
  // Unloaded while the bus is surely there still.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, &script_, &KWinScript::stop);
  if (scriptPath.isEmpty())
    fallBack(QStringLiteral("its KWin script vantor-kwin.js is not installed"));
  else if (!script_.start(scriptPath))
    fallBack(script_.error());
}

double KWinShell::kwinPerQtPixel() const {
  // KWin counts in its logical pixels. XWayland's pixels are those where KWin scales X windows
  // itself, and device pixels where X clients scale themselves (KWin's default on a scaled
  // output); Qt's are XWayland's over Qt's device pixel ratio. The desktop's width in KWin's
  // pixels and in Qt's tells which.
  const QScreen* s = QGuiApplication::primaryScreen();
  QRect kwin;
  for (const KWinScript::Output& o : script_.outputs()) kwin = kwin.united(o.geometry);
  if (s && !kwin.isEmpty() && s->virtualGeometry().width() > 0)
    return double(kwin.width()) / s->virtualGeometry().width();
  return s && s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1;
}

QRect KWinShell::fromKWin(const QRect& r) const {
  return scaled(r, 1 / kwinPerQtPixel());
}

std::map<QString, QRect> KWinShell::regionsInKWin() const {
  const double k = kwinPerQtPixel();
  std::map<QString, QRect> out;
  for (const auto& [name, rect] : regions()) out[name] = scaled(rect, k);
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
  return script_.pointer() / kwinPerQtPixel();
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
