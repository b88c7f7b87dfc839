#pragma once
// Draws views into images at a chosen scale and reads colours back at points (not pixels).
#include <QImage>
#include <QPainter>
#include <functional>
#include <ostream>

namespace orvane::test {

struct Canvas {
  QImage image;
  double scale;

  Canvas(double width, double height, double scale, QColor ground) : scale(scale) {
    image = QImage(int(width * scale), int(height * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(ground);
  }
  void draw(const std::function<void(QPainter&)>& paint) {
    QPainter p(&image);
    paint(p);
  }
  // The colour of the device pixel that holds the point (x, y).
  QColor at(double x, double y) const { return image.pixelColor(int(x * scale), int(y * scale)); }
};

// How far a colour lies from another, the largest difference of the three components.
inline int distance(const QColor& a, const QColor& b) {
  return std::max(
      {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// `top` at `opacity` over `ground`, as 8-bit components.
inline QColor over(const QColor& top, double opacity, const QColor& ground) {
  auto mix = [&](int t, int g) { return int(std::lround(t * opacity + g * (1 - opacity))); };
  return QColor(mix(top.red(), ground.red()), mix(top.green(), ground.green()),
                mix(top.blue(), ground.blue()));
}

}  // namespace orvane::test

// Readable colours in failure messages.
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << c.name(QColor::HexArgb).toStdString();
}
