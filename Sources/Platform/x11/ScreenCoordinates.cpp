#include "Platform/x11/ScreenCoordinates.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QScreen>
#include <cstdlib>

#include "Platform/x11/X11.h"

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
  // Qt gives the pointer in whole points: at a scale of 2 the line's last pixel row (7.5 pt)
  // would read as 8. The X server's own pixels keep the half point.
  if (xcb_connection_t* c = x11::connection()) {
    if (xcb_query_pointer_reply_t* r =
            xcb_query_pointer_reply(c, xcb_query_pointer(c, x11::rootWindow()), nullptr)) {
      QPointF at = x11::fromNativePixels(QRect(r->root_x, r->root_y, 1, 1)).topLeft();
      free(r);
      return fromQt(at);
    }
  }
  return fromQt(QPointF(QCursor::pos()));
}

}  // namespace orvane::platform
