/*
 * Converts between Qt's top-down screen coordinates and bottom-up global ones by mirroring y about
 * the primary screen's bottom edge.
 */
#include "Platform/ScreenCoordinates.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace orvane::platform {

namespace {

// Qt's y of the first screen's bottom edge: the line where both systems meet.
double axis() {
  const QScreen* first = QGuiApplication::primaryScreen();
  if (!first) return 0;
  QRect g = first->geometry();
  return double(g.y()) + g.height();
}

}  // namespace

QRectF toQt(const Rect& r) {
  // With the axis at 1080, a 100-tall rect at y 0 goes to Qt y 980; the same formula converts
  // back.
  return QRectF(r.x, axis() - r.y - r.height, r.width, r.height);
}

Rect fromQt(const QRectF& r) {
  return Rect{r.x(), axis() - r.y() - r.height(), r.width(), r.height()};
}

QPointF toQt(Point p) {
  return QPointF(p.x, axis() - p.y);
}

Point fromQt(QPointF p) {
  return Point{p.x(), axis() - p.y()};
}

Rect frame(const QScreen& screen) {
  return fromQt(QRectF(screen.geometry()));
}

Rect visibleFrame(const QScreen& screen) {
  return fromQt(QRectF(screen.availableGeometry()));
}

Point mouseLocation() {
  return fromQt(QPointF(QCursor::pos()));
}

}  // namespace orvane::platform
