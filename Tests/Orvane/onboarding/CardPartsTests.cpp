/*
 * Pixel and geometry tests for the onboarding card's parts: the dots, the sunrise, the FlowRow
 * layout, HeaderButton and the caret tab. Drawing tests paint into a scaled Canvas, sample it in
 * points, and compare against Theme colours or blends made by over.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <cmath>

#include "Orvane/onboarding/CardParts.h"
#include "Orvane/views/Theme.h"
#include "ViewPixels.h"

namespace orvane {
namespace {

using test::Canvas;
using test::distance;
using test::over;
using Style = HeaderButton::Style;

// The current capsule is 14 pt of solid bone, and each other dot is 5 pt of bone at 0.22, with 5
// pt gaps: 14 + 4×5 + 4×5 = 54. For index 2 the dots sit at 0-5 and 10-15, so the capsule spans
// 20-34.
TEST(Dots, CurrentCapsuleIsLongAndBright) {
  EXPECT_EQ(Dots::width, 54);
  Canvas c(60, 5, 4, Theme::panel);
  c.draw([](QPainter& p) { Dots::paint(p, QRectF(0, 0, 54, 5), 0); });
  QColor faint = over(Theme::bone, 0.22, Theme::panel);
  EXPECT_EQ(c.at(7, 2.5), Theme::bone) << "the first capsule, 14 wide";
  EXPECT_EQ(c.at(12.5, 2.5), Theme::bone);
  EXPECT_EQ(c.at(16.5, 2.5), Theme::panel) << "a 5 pt gap";
  for (double x : {21.5, 31.5, 41.5, 51.5}) EXPECT_LE(distance(c.at(x, 2.5), faint), 1) << x;
  EXPECT_EQ(c.at(56, 2.5), Theme::panel);

  Canvas third(60, 5, 4, Theme::panel);
  third.draw([](QPainter& p) { Dots::paint(p, QRectF(0, 0, 54, 5), 2); });
  EXPECT_LE(distance(third.at(2.5, 2.5), faint), 1);
  EXPECT_EQ(third.at(20 + 7, 2.5), Theme::bone) << "the third capsule from x 20 to 34";
  EXPECT_LE(distance(third.at(41.5, 2.5), faint), 1);
}

// The half disc has radius 10 around x 16 with its flat side at y 10, then a 2 pt gap, then a 4 pt
// bar with rounded ends.
TEST(Sunrise, HalfSunAboveTheHorizon) {
  Canvas c(32, 16, 4, Theme::panel);
  c.draw([](QPainter& p) { Sunrise::paint(p, QRectF(0, 0, 32, 16)); });
  EXPECT_EQ(c.at(16, 1), Theme::bone) << "the top of the sun";
  EXPECT_EQ(c.at(7, 9.5), Theme::bone) << "the sun reaches x 6 along its diameter at y 10";
  EXPECT_EQ(c.at(5, 9.5), Theme::panel);
  EXPECT_EQ(c.at(16, 11), Theme::panel) << "2 pt between the sun and the bar";
  EXPECT_EQ(c.at(1.5, 14), Theme::bone) << "the bar, y 12 to 16";
  EXPECT_EQ(c.at(6, 3), Theme::panel) << "beside the sun";
  EXPECT_EQ(c.at(0.2, 12.2), Theme::panel) << "the bar's rounded corner";
}

// Greedy with an 8 pt gap: 120 + 8 + 150 = 278 fits in 400, but adding 8 + 140 makes 426, so item
// 2 starts a row at 28 + 8 = 36. The size is the widest row and the last row's bottom, 36 + 28 =
// 64.
TEST(FlowRow, ArrangesGreedilyInOrder) {
  std::vector<QSizeF> items = {{120, 28}, {150, 28}, {140, 28}};
  using Row = FlowRow::Row;
  EXPECT_EQ(FlowRow::arrange(items, 400, 8), (std::vector<Row>{{{0, 1}, 278, 0, 28}, {{2}, 140, 36, 28}}));
  EXPECT_EQ(FlowRow::size(items, 400, 8), QSizeF(278, 64));
  EXPECT_EQ(FlowRow::size(items, 426, 8), QSizeF(426, 28)) << "exactly the width fits";
  EXPECT_EQ(FlowRow::size({}, 400, 8), QSizeF(0, 0));
  EXPECT_EQ(FlowRow::arrange({{500, 20}, {10, 30}}, 100, 8),
            (std::vector<Row>{{{0}, 500, 0, 20}, {{1}, 10, 28, 30}}))
      << "too wide still gets a row; the next row starts below it";
  // With unbounded width all three items share one 426 pt row.
  EXPECT_EQ(FlowRow::size(items, INFINITY, 8), QSizeF(426, 28));
}

// Items are sized from their fixed sizes, and a row is as tall as its tallest item. The 30 pt
// widget makes row one 30 high, so row two starts at 20 + 30 + 8 = 58.
TEST(FlowRow, PlacesWidgetsAtTheirIdealSizes) {
  QWidget parent;
  auto* layout = new FlowRow(8, &parent);
  std::vector<QWidget*> widgets;
  for (int w : {120, 150, 140}) {
    auto* item = new QWidget;
    item->setFixedSize(w, w == 150 ? 30 : 28);
    layout->addWidget(item);
    widgets.push_back(item);
  }
  EXPECT_EQ(layout->sizeHint(), QSize(426, 30));
  EXPECT_EQ(layout->heightForWidth(400), 30 + 8 + 28);
  layout->setGeometry(QRect(10, 20, 400, 66));
  EXPECT_EQ(widgets[0]->geometry(), QRect(10, 20, 120, 28));
  EXPECT_EQ(widgets[1]->geometry(), QRect(138, 20, 150, 30)) << "top-aligned in its row";
  EXPECT_EQ(widgets[2]->geometry(), QRect(10, 58, 140, 28));
}

// Every style is 28 pt tall, with a fixed horizontal policy and a sizeHint rounded up from the
// natural width. For the same text, plain is 22 pt narrower than the other two.
TEST(HeaderButton, SizesAndOpacities) {
  for (Style s : {Style::primary, Style::filled, Style::plain}) {
    HeaderButton b("Get started", s);
    QSizeF natural = HeaderButton::naturalSize("Get started", s);
    EXPECT_EQ(natural.height(), 28);
    EXPECT_EQ(b.sizeHint(), QSize(int(std::ceil(natural.width())), 28));
    EXPECT_EQ(b.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_NEAR(HeaderButton::naturalSize("Get started", Style::primary).width() - natural.width(),
                s == Style::plain ? 22 : 0, 1e-9);
  }
  struct Row {
    Style style;
    bool enabled, pressed;
    double opacity;
  } rows[] = {
      {Style::primary, true, false, 1},    {Style::primary, true, true, 0.7},
      {Style::filled, true, false, 1},     {Style::filled, true, true, 0.7},
      {Style::plain, true, false, 0.7},    {Style::plain, true, true, 0.7},
      {Style::primary, false, false, 0.4}, {Style::filled, false, true, 0.4},
      {Style::plain, false, false, 0.4},
  };
  for (const Row& r : rows)
    EXPECT_EQ(HeaderButton::opacity(r.style, r.enabled, r.pressed), r.opacity) << int(r.style) << r.pressed;
}

// Colours at the capsule centre follow the opacity table: primary is bone at 1, 0.7 when pressed
// and 0.4 when disabled. Filled is bone at 0.12, and plain draws no fill.
TEST(HeaderButton, CapsuleColoursAndTheHitArea) {
  QColor ground = Theme::panel;
  auto drawn = [&](Style s, bool enabled, bool pressed) {
    Canvas c(100, 28, 2, ground);
    c.draw([&](QPainter& p) { HeaderButton::paint(p, QRectF(0, 0, 100, 28), "", s, enabled, pressed); });
    return c;
  };
  EXPECT_EQ(drawn(Style::primary, true, false).at(50, 14), Theme::bone);
  EXPECT_LE(distance(drawn(Style::primary, true, true).at(50, 14), over(Theme::bone, 0.7, ground)), 1);
  EXPECT_LE(distance(drawn(Style::primary, false, false).at(50, 14), over(Theme::bone, 0.4, ground)), 1);
  EXPECT_LE(distance(drawn(Style::filled, true, false).at(50, 14), over(Theme::bone, 0.12, ground)), 1);
  EXPECT_EQ(drawn(Style::plain, true, false).at(50, 14), ground);
  EXPECT_EQ(drawn(Style::primary, true, false).at(1, 1), ground) << "outside the capsule's end";

  // The text: dark on the primary capsule, white elsewhere.
  Canvas c(100, 28, 2, ground);
  c.draw([&](QPainter& p) {
    HeaderButton::paint(p, QRectF(0, 0, 100, 28), "Next", Style::primary, true, false);
  });
  bool dark = false;
  for (int x = 0; x < c.image.width(); ++x)
    for (int y = 0; y < c.image.height(); ++y)
      dark = dark || distance(c.image.pixelColor(x, y), Theme::ink) < 40;
  EXPECT_TRUE(dark);

  HeaderButton b("Skip", Style::filled);
  b.resize(b.sizeHint());
  int clicks = 0;
  QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
  b.click();
  EXPECT_EQ(clicks, 1);
  // Probe only exposes hitButton: a point in the left padding counts, but the box corner outside
  // the rounded end does not.
  struct Probe : HeaderButton {
    using HeaderButton::HeaderButton;
    using HeaderButton::hitButton;
  } probe("Skip", Style::plain);
  probe.resize(probe.sizeHint());
  EXPECT_TRUE(probe.hitButton(QPoint(1, 14))) << "the padding counts";
  EXPECT_FALSE(probe.hitButton(QPoint(0, 0))) << "the capsule's corner does not";
}

// The tab runs from (0, 11) to the tip at (11, 0) and down to (22, 11). Each cubic control lies
// two thirds of the way from an end point to its quadratic control.
TEST(Caret, TabWithConcaveFlanks) {
  QPainterPath path = Caret{}.path(QRectF(0, 0, 22, 11));
  // Qt stores each quadratic curve as a cubic one: moveTo, then two curves of three points.
  ASSERT_EQ(path.elementCount(), 8);
  auto at = [&](int i) { return QPointF(path.elementAt(i)); };
  EXPECT_EQ(at(0), QPointF(0, 11));
  EXPECT_EQ(at(3), QPointF(11, 0)) << "the tip";
  EXPECT_EQ(at(6), QPointF(22, 11));
  // The cubic controls of quadratic curves with controls (9, 9) and (13, 9).
  auto near = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-9; };
  EXPECT_TRUE(near(at(1), QPointF(0, 11) + (QPointF(9, 9) - QPointF(0, 11)) * 2 / 3));
  EXPECT_TRUE(near(at(2), QPointF(11, 0) + (QPointF(9, 9) - QPointF(11, 0)) * 2 / 3));
  EXPECT_TRUE(near(at(4), QPointF(11, 0) + (QPointF(13, 9) - QPointF(11, 0)) * 2 / 3));
  EXPECT_TRUE(near(at(5), QPointF(22, 11) + (QPointF(13, 9) - QPointF(22, 11)) * 2 / 3));
  EXPECT_TRUE(path.contains(QPointF(11, 6)));
  EXPECT_FALSE(path.contains(QPointF(4, 6))) << "the flanks bow inwards";
}

}  // namespace
}  // namespace orvane
