#pragma once
#include <algorithm>

namespace orvane {

// Plain points and rectangles in points (device-independent pixels), for lengths that the views
// and windows compute. Like Qt's, y grows downwards: `minY()` is the top edge, `maxY()` the
// bottom one. Window frames on the screen are in Qt's global coordinates (ScreenCoordinates.h);
// values inside a window count from its top-left corner.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  // Minimum edges inclusive, maximum edges exclusive.
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  Rect offsetBy(double dx, double dy) const { return Rect{x + dx, y + dy, width, height}; }

  bool operator==(const Rect&) const = default;
};

}  // namespace orvane
