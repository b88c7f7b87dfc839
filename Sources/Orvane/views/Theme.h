#pragma once
#include <QColor>
#include <QFont>

namespace orvane {

// The shared colours and the time font. The windows stay dark whatever the desktop's theme is.
// Colours are sRGB, from the components given; views mostly take them at a reduced opacity
// chosen where they are used (`withOpacity`).
struct Theme {
  Theme() = delete;

  static inline const QColor ink = QColor::fromRgb(17, 17, 17);
  static inline const QColor bone = QColor::fromRgb(239, 231, 214);
  static inline const QColor orange = QColor::fromRgb(245, 130, 42);
  static inline const QColor panel = QColor::fromRgb(28, 27, 26);
  static inline const QColor ok = QColor::fromRgbF(0.42f, 0.82f, 0.52f);
  static inline const QColor danger = QColor::fromRgbF(0.86f, 0.25f, 0.22f);

  // Clock times written small, 11.5 pt: a face whose digits all have one width, so times line
  // up in a column while letters keep their own widths. Created on first use (it needs the
  // application object); main thread only.
  static const QFont& time();

  // The desktop's user-interface face at `size` points. Sizes are in the same points as every
  // other length of the views (one point is one device-independent pixel), not typographic
  // points at the screen's dots per inch.
  static QFont font(double size, QFont::Weight weight = QFont::Normal);
  static QColor withOpacity(QColor colour, double opacity);
};

}  // namespace orvane
