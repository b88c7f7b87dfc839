/*
 * Holds the part of the desktop shell that every provider shares: it picks a provider for the
 * session, keeps the named regions, and turns the sets of regions the pointer is in into enter and
 * leave signals. Subclasses report what they see through reportInside, which compares against the
 * last set it stored. setRegion tells subclasses through regionsChanged only when a region really
 * changes. pointerInside either reads the stored set or samples pointer() and feeds its answer
 * back through reportInside.
 */
#include "Platform/desktop/DesktopShell.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <algorithm>

#include "Platform/desktop/GnomeShell.h"
#include "Platform/desktop/KWinShell.h"
#include "Platform/desktop/X11Shell.h"
#include "Platform/desktop/XWaylandShell.h"
#include "Platform/x11/X11.h"

namespace orvane::platform {

// Builds a new provider whenever the application object differs from the one recorded. The
// provider is parented to that application, so Qt deletes it along with the application.
DesktopShell& DesktopShell::instance() {
  // One per application object: tests that make a new application get a new provider.
  static QPointer<QCoreApplication> app;
  static DesktopShell* shell = nullptr;
  if (!shell || app != QCoreApplication::instance()) {
    app = QCoreApplication::instance();
    shell = create().release();
    if (app) shell->setParent(app);
  }
  return *shell;
}

// Plain X11 gets X11Shell. Under XWayland the window manager's name picks the GNOME or KWin
// provider, and any other name gets the generic XWayland one.
std::unique_ptr<DesktopShell> DesktopShell::create() {
  if (!x11::isXWayland()) return std::make_unique<X11Shell>();
  // The compositor by the name its X window manager gives.
  const std::string compositor = x11::windowManagerName();
  if (compositor == "GNOME Shell") return std::make_unique<GnomeShell>();
  if (compositor == "KWin") return std::make_unique<KWinShell>(KWinShell::findScript());
  return std::make_unique<XWaylandShell>();
}

DesktopShell::~DesktopShell() = default;

// Removing a name that is not registered, or setting the same rectangle again, returns before
// regionsChanged, so providers hear only real changes.
void DesktopShell::setRegion(const QString& name, const QRect& rect) {
  auto found = regions_.find(name);
  if (rect.isEmpty()) {
    if (found == regions_.end()) return;
    regions_.erase(found);
  } else {
    if (found != regions_.end() && found->second == rect) return;
    regions_[name] = rect;
  }
  regionsChanged();
}

// Where the compositor reports regions, the answer is the set it last reported. Otherwise the
// pointer is sampled now and tested against the rectangle.
bool DesktopShell::pointerInside(const QString& name) {
  auto found = regions_.find(name);
  if (found == regions_.end()) return false;
  if (pointerSight() == PointerSight::InRegions)
    return std::find(inside_.begin(), inside_.end(), name) != inside_.end();
  const std::optional<QPointF> at = pointer();
  const bool inside = at && QRectF(found->second).contains(*at);
  // What a question finds out is told too, so that a listener hears it whoever asked first.
  std::vector<QString> now = inside_;
  // Only `name` is recomputed; every other region keeps the state last reported.
  std::erase(now, name);
  if (inside) now.push_back(name);
  reportInside(now);
  return inside;
}

void DesktopShell::popUp(QMenu& menu, const QPoint& at) {
  menu.popup(at);
}

void DesktopShell::setFallbackReason(const QString& why) {
  if (why == fallbackReason_) return;
  fallbackReason_ = why;
  emit fallbackChanged();
}

// Compares by name with the previous set and emits all leaves before any enters. For example,
// going from {line} to {panel} emits pointerLeft("line") and then pointerEntered("panel"). inside_
// is replaced first, so handlers already see the new set.
void DesktopShell::reportInside(const std::vector<QString>& inside) {
  auto has = [](const std::vector<QString>& list, const QString& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  const std::vector<QString> before = std::exchange(inside_, inside);
  for (const QString& name : before)
    if (!has(inside, name)) emit pointerLeft(name);
  for (const QString& name : inside)
    if (!has(before, name)) emit pointerEntered(name);
}

}  // namespace orvane::platform
