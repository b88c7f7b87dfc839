#pragma once
// The one crossing between the two ways of placing things on the screen. Window frames, screen
// frames and the pointer are handled in global coordinates whose origin is the bottom-left
// corner of the first screen, y growing upwards; Qt places windows from the top-left corner
// of the virtual desktop, y growing downwards. Nothing else converts between them.
#include <QPointF>
#include <QRectF>

#include "Platform/Geometry.h"

class QScreen;

namespace orvane::platform {

// Global conversions. Without a screen the first screen counts as 0 pt tall.
QRectF toQt(const Rect& r);
Rect fromQt(const QRectF& r);
QPointF toQt(Point p);
Point fromQt(QPointF p);

// A screen's frame, and the part of it that panels leave free, in global coordinates.
Rect frame(const QScreen& screen);
Rect visibleFrame(const QScreen& screen);
// The pointer, in global coordinates.
Point mouseLocation();

}  // namespace orvane::platform
