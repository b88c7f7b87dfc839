#include "Platform/x11/ScreenCoordinates.h"

#include <QCursor>
#include <QScreen>

namespace orvane::platform {

QRectF toQt(const Rect& r) {
  return QRectF(r.x, r.y, r.width, r.height);
}

Rect fromQt(const QRectF& r) {
  return Rect{r.x(), r.y(), r.width(), r.height()};
}

QPointF toQt(Point p) {
  return QPointF(p.x, p.y);
}

Point fromQt(QPointF p) {
  return Point{p.x(), p.y()};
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
