/*
 * Checks the theme's fixed palette and its time font. Each colour is compared both as stored
 * components and as the pixel it paints. The font is checked for family, pixel size and equal
 * digit widths.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include "Orvane/views/Theme.h"
#include "ViewPixels.h"

namespace orvane {
namespace {

TEST(Theme, ColoursAreTheGivenSRGBValues) {
  struct Row {
    const char* name;
    QColor colour;
    int r, g, b;
  } rows[] = {
      {"ink", Theme::ink, 17, 17, 17},         {"bone", Theme::bone, 239, 231, 214},
      {"orange", Theme::orange, 245, 130, 42}, {"panel", Theme::panel, 28, 27, 26},
      {"ok", Theme::ok, 107, 209, 133},        {"danger", Theme::danger, 219, 64, 56},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each palette colour must be stored as opaque RGB, so the painted-pixel check below compares
    // like with like.
    EXPECT_EQ(r.colour.spec(), QColor::Rgb);
    EXPECT_EQ(r.colour.alpha(), 255);
    // Painted at full opacity, the pixel holds exactly these components.
    test::Canvas c(4, 4, 1, Qt::black);
    c.draw([&](QPainter& p) { p.fillRect(QRectF(0, 0, 4, 4), r.colour); });
    EXPECT_EQ(c.at(1, 1), QColor(r.r, r.g, r.b));
  }
  EXPECT_NEAR(Theme::ok.redF(), 0.42, 1e-4);
  EXPECT_NEAR(Theme::danger.blueF(), 0.22, 1e-4);
  // withOpacity changes only the alpha: bone at half opacity keeps bone's RGB.
  EXPECT_NEAR(Theme::withOpacity(Theme::bone, 0.5).alphaF(), 0.5, 1e-4);
  EXPECT_EQ(Theme::withOpacity(Theme::bone, 0.5).rgb(), Theme::bone.rgb());
}

TEST(Theme, TimeFontHasTabularDigitsAndProportionalLetters) {
  const QFont& f = Theme::time();
  // time() hands back the same object on every call, not a fresh font.
  EXPECT_EQ(&f, &Theme::time());
  EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("DejaVu Sans")) << "install fonts-dejavu-core";
  double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  // Points convert to pixels as points × dpi / 72, so the font must come out 11.5 logical pixels
  // at the screen's resolution.
  EXPECT_NEAR(f.pointSizeF() * dpi / 72, 11.5, 1e-6);
  QFontMetricsF m(f);
  double zero = m.horizontalAdvance(QStringLiteral("0"));
  for (QChar d : QStringLiteral("123456789")) EXPECT_EQ(m.horizontalAdvance(d), zero) << d.toLatin1();
  EXPECT_EQ(m.horizontalAdvance(QStringLiteral("11:11")), m.horizontalAdvance(QStringLiteral("08:48")));
  EXPECT_LT(m.horizontalAdvance(QStringLiteral("i")), m.horizontalAdvance(QStringLiteral("W")));
}

}  // namespace
}  // namespace orvane
