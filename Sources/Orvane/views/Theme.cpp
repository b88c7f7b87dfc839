#include "Orvane/views/Theme.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvane {

namespace {

// Qt sizes fonts in typographic points resolved at the paint device's dots per inch; our
// windows all live on the first screen, so its logical resolution turns pixels into points.
QFont sized(QFont f, double pixels, QFont::Weight weight) {
  double dpi = 96;
  if (const QScreen* s = QGuiApplication::primaryScreen()) dpi = s->logicalDotsPerInchY();
  if (dpi <= 0) dpi = 96;
  f.setPointSizeF(pixels * 72.0 / dpi);
  f.setWeight(weight);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

}  // namespace

const QFont& Theme::time() {
  // DejaVu Sans (fonts-dejavu-core) draws every digit on one advance width.
  static const QFont font = [] {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    return sized(f, 11.5, QFont::Normal);
  }();
  return font;
}

QFont Theme::font(double size, QFont::Weight weight) {
  return sized(QGuiApplication::font(), size, weight);
}

QColor Theme::withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

}  // namespace orvane
