/*
 * Drawing helpers for the views: a path with rounded bottom corners, a blur of an image's alpha,
 * and a drop shadow built from them. `paintShadow` fills the shape in black into an offscreen
 * image at the device's pixel ratio, blurs it with `blur`, and draws it back at the requested
 * opacity.
 */
#include "Orvane/views/Painting.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane {

QPainterPath bottomRounded(const QRectF& r, double radius) {
  radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  QPainterPath path;
  path.moveTo(r.topLeft());
  path.lineTo(r.topRight());
  path.lineTo(r.right(), r.bottom() - radius);
  // Sweeps clockwise on screen from three to six o'clock: the bottom-right corner.
  path.arcTo(QRectF(r.right() - 2 * radius, r.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
  path.lineTo(r.left() + radius, r.bottom());
  // From six to nine o'clock: the bottom-left corner.
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * radius, 2 * radius, 2 * radius), 270, -90);
  path.closeSubpath();
  return path;
}

void blur(QImage& image, double radius) {
  // Each box is radius / 3 wide on either side, at least 1: a radius of 12 gives 4, a 9-pixel
  // window.
  int r = std::max(1, int(std::lround(radius / 3)));
  int w = image.width(), h = image.height();
  std::vector<int> line;
  auto pass = [&](bool horizontal) {
    int n = horizontal ? w : h, lines = horizontal ? h : w;
    line.resize(n);
    for (int l = 0; l < lines; ++l) {
      auto px = [&](int i) -> QRgb& {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(horizontal ? l : i));
        return row[horizontal ? i : l];
      };
      // Only alpha is read; each pixel is written back as black with the averaged alpha, which
      // suits the premultiplied black shadow.
      for (int i = 0; i < n; ++i) line[i] = qAlpha(px(i));
      int sum = 0;
      // Pixels past the ends repeat the edge pixel.
      for (int i = -r; i <= r; ++i) sum += line[std::clamp(i, 0, n - 1)];
      for (int i = 0; i < n; ++i) {
        px(i) = qRgba(0, 0, 0, sum / (2 * r + 1));
        // The sum slides by adding the pixel entering the window and dropping the one leaving it.
        sum += line[std::clamp(i + r + 1, 0, n - 1)] - line[std::clamp(i - r, 0, n - 1)];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

void paintShadow(QPainter& p, const QRectF& area, const QPainterPath& shape, double dy, double radius,
                 double opacity) {
  qreal dpr = p.device()->devicePixelRatioF();
  QImage shadow((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  shadow.setDevicePixelRatio(dpr);
  shadow.fill(Qt::transparent);
  {
    QPainter s(&shadow);
    s.setRenderHint(QPainter::Antialiasing);
    // The image's origin is the area's top-left, so `shape` must be given relative to `area`.
    s.fillPath(shape.translated(0, dy), Qt::black);
  }
  // `radius` is in points; the blur works in device pixels.
  blur(shadow, radius * dpr);
  p.save();
  p.setOpacity(opacity);
  p.drawImage(area.topLeft(), shadow);
  p.restore();
}

}  // namespace orvane
