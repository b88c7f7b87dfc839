#pragma once
#include <QPainterPath>
#include <QRectF>

class QImage;
class QPainter;

namespace orvane {

// A rectangle with square top corners and rounded bottom ones; the radius never exceeds half
// the shorter side.
QPainterPath bottomRounded(const QRectF& r, double radius);

// Three box blurs in each direction come close to a Gaussian of the given radius (in pixels).
void blur(QImage& image, double radius);

// A black shadow of `shape`, moved `dy` down and blurred by `radius` points, painted at
// `opacity` within `area`.
void paintShadow(QPainter& p, const QRectF& area, const QPainterPath& shape, double dy, double radius,
                 double opacity);

}  // namespace orvane
