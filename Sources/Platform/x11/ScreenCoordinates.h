#pragma once
// Screens, windows and the pointer are placed in Qt's global coordinates: the origin at the
// top-left corner of the virtual desktop, y growing downwards, in device-independent pixels.
// These carry the plain values of Geometry.h to and from Qt's types and read the screens and
// the pointer.
#include <QPointF>
#include <QRectF>

#include "Platform/x11/Geometry.h"

class QScreen;

namespace orvane::platform {

QRectF toQt(const Rect& r);
Rect fromQt(const QRectF& r);
QPointF toQt(Point p);
Point fromQt(QPointF p);

// A screen's frame, and the part of it that panels leave free.
Rect frame(const QScreen& screen);
Rect visibleFrame(const QScreen& screen);
// The pointer.
Point mouseLocation();

}  // namespace orvane::platform
