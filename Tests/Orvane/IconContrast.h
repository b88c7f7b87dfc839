#pragma once
// How well an icon stands out from a panel colour: the pixels of the icon, laid over the
// panel, whose contrast ratio (WCAG relative luminance) with the panel reaches `ratio`.
#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace orvane::test {

inline double luminance(QColor c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrast(QColor a, QColor b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct IconVisibility {
  QRect shape;    // the bounds of the icon's ink (alpha at least half)
  QRect visible;  // the bounds of the pixels that stand out at `ratio` or more
  int ink = 0, standingOut = 0;
  double best = 1.0;  // the highest contrast of any pixel
  // The whole outline of the glyph can be made out, not a stray corner of it: what stands out
  // reaches to within `slack` pixels (an edge that blends into the panel) of every side.
  bool seen(int slack = 1) const {
    return ink > 0 && standingOut * 4 >= ink &&
           visible.adjusted(-slack, -slack, slack, slack).contains(shape);
  }
};

inline IconVisibility visibility(const QImage& icon, QColor panel, double ratio = 3.0) {
  QImage image = icon.convertToFormat(QImage::Format_ARGB32);
  IconVisibility out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb p = image.pixel(x, y);
      double a = qAlpha(p) / 255.0;
      if (a < 0.5) continue;
      ++out.ink;
      out.shape |= QRect(x, y, 1, 1);
      QColor over = QColor::fromRgbF(float(qRed(p) / 255.0 * a + panel.redF() * (1 - a)),
                                     float(qGreen(p) / 255.0 * a + panel.greenF() * (1 - a)),
                                     float(qBlue(p) / 255.0 * a + panel.blueF() * (1 - a)));
      double c = contrast(over, panel);
      out.best = std::max(out.best, c);
      if (c >= ratio) {
        ++out.standingOut;
        out.visible |= QRect(x, y, 1, 1);
      }
    }
  return out;
}

}  // namespace orvane::test
