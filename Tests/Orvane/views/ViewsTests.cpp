#include <gtest/gtest.h>

#include <QPainterPath>
#include <cmath>

#include "Orvane/views/Theme.h"
#include "Orvane/views/Views.h"
#include "TestSupport/Spin.h"
#include "ViewPixels.h"

namespace orvane {
namespace {

using test::Canvas;
using test::distance;
using test::over;

std::vector<QPointF> points(const QPainterPath& path) {
  std::vector<QPointF> out;
  for (int i = 0; i < path.elementCount(); ++i) out.push_back(path.elementAt(i));
  return out;
}

TEST(Shapes, XMarkAndDottedLine) {
  // Inside the ring's 12 x 12 drawing area: a 4 x 4 cross at the centre, two separate strokes.
  QPainterPath x = XMark{2}.path(QRectF(1, 1, 12, 12));
  ASSERT_EQ(x.elementCount(), 4);
  EXPECT_TRUE(x.elementAt(0).isMoveTo());
  EXPECT_TRUE(x.elementAt(2).isMoveTo());
  EXPECT_EQ(points(x), (std::vector<QPointF>{{5, 5}, {9, 9}, {9, 5}, {5, 9}}));
  // A larger arm reaches beyond the rectangle; only its centre counts.
  EXPECT_EQ(points(XMark{10}.path(QRectF(0, 0, 4, 4))),
            (std::vector<QPointF>{{-8, -8}, {12, 12}, {12, -8}, {-8, 12}}));

  EXPECT_EQ(points(DottedLine{}.path(QRectF(10, 20, 6, 30))), (std::vector<QPointF>{{13, 20}, {13, 50}}));
}

TEST(GuideTile, GroundDashedBorderAndArrow) {
  Canvas c(60, 30, 4, Theme::panel);
  c.draw([](QPainter& p) { GuideTile::paint(p, QRectF(0, 0, 60, 30)); });

  EXPECT_EQ(c.at(0.2, 0.2), Theme::panel) << "outside the rounded corner";
  EXPECT_LE(distance(c.at(10, 15), over(Theme::bone, 0.06, Theme::panel)), 1) << "faint ground";
  EXPECT_LE(distance(c.at(30, 15), over(Theme::bone, 0.75 + 0.25 * 0.06, Theme::panel)), 3) << "arrow";

  // Along the top edge the border runs inside the shape in 4 pt dashes and 3 pt gaps.
  QColor dash = over(Theme::bone, 0.6 + 0.4 * 0.06, Theme::panel);
  std::vector<int> runs;
  bool inDash = false;
  int run = 0;
  for (int px = 10 * 4; px < 50 * 4; ++px) {
    bool d = distance(c.image.pixelColor(px, 2), dash) <= 4;
    if (d != inDash && run > 0) {
      runs.push_back(inDash ? run : -run);
      run = 0;
    }
    inDash = d;
    ++run;
  }
  // Drop the partial runs at both ends; whole dashes are 16 device pixels, gaps 12 (give or take
  // the edge pixels).
  ASSERT_GE(runs.size(), 6u);
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    if (runs[i] > 0)
      EXPECT_NEAR(runs[i], 16, 2) << i;
    else
      EXPECT_NEAR(-runs[i], 12, 2) << i;
  }
  EXPECT_LE(distance(c.at(20, 1.5), over(Theme::bone, 0.06, Theme::panel)), 1) << "nothing under the border";
}

TEST(NowMark, OrangeCapsuleTwoByFourteen) {
  Canvas c(4, 16, 4, Qt::black);
  c.draw([](QPainter& p) { NowMark::paint(p, QRectF(1, 1, NowMark::width, NowMark::height)); });
  EXPECT_EQ(c.at(2, 8), Theme::orange);
  EXPECT_EQ(c.at(1.1, 8), Theme::orange);
  EXPECT_EQ(c.at(0.9, 8), QColor(Qt::black));
  EXPECT_EQ(c.at(3.1, 8), QColor(Qt::black));
  EXPECT_EQ(c.at(1.05, 1.05), QColor(Qt::black)) << "rounded end";
  EXPECT_EQ(c.at(2, 14.5), Theme::orange);
  EXPECT_EQ(c.at(2, 15.1), QColor(Qt::black));
  NowMark w;
  EXPECT_EQ(w.size(), QSize(2, 14));
  EXPECT_TRUE(w.testAttribute(Qt::WA_TransparentForMouseEvents));
}

struct RingProbe {
  QColor track = over(Theme::bone, 0.15, Theme::panel);
  QColor bright = over(Theme::bone, 0.7, Theme::panel);
  Canvas c{14, 14, 4, Theme::panel};
  explicit RingProbe(double remaining) {
    c.draw([&](QPainter& p) { CountdownRing::paint(p, QRectF(0, 0, 14, 14), remaining); });
  }
  // A point on the ring (radius 6 around (7, 7)) at a clock position in degrees from twelve.
  QColor onRing(double degrees) const {
    double a = degrees * M_PI / 180;
    return c.at(7 + 6 * std::sin(a), 7 - 6 * std::cos(a));
  }
  bool isBright(double degrees) const { return distance(onRing(degrees), bright) <= 12; }
  bool isTrack(double degrees) const { return distance(onRing(degrees), track) <= 12; }
};

TEST(CountdownRing, ShareRunsClockwiseFromTheTop) {
  struct Row {
    double remaining;
    std::vector<double> bright, track;
  } rows[] = {
      {1, {0, 45, 135, 225, 315}, {}}, {0.25, {20, 45, 70}, {135, 180, 270, 315}},
      {0.5, {45, 135}, {225, 315}},    {0, {}, {0, 90, 180, 270}},
      {-0.5, {}, {0, 90, 180, 270}},   {7, {0, 90, 180, 270}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.remaining);
    RingProbe probe(r.remaining);
    for (double d : r.bright)
      EXPECT_TRUE(probe.isBright(d)) << d << " " << probe.onRing(d).name().toStdString();
    for (double d : r.track)
      EXPECT_TRUE(probe.isTrack(d)) << d << " " << probe.onRing(d).name().toStdString();
    // The cross: its arms reach 2 pt out from the centre along the diagonals, nothing between.
    EXPECT_LE(distance(probe.c.at(7, 7), probe.bright), 40);
    EXPECT_LE(distance(probe.c.at(8.5, 8.5), probe.bright), 12);
    EXPECT_EQ(probe.c.at(7, 4.5), Theme::panel);
    EXPECT_EQ(probe.c.at(10, 10), Theme::panel);
  }
}

TEST(CountdownClose, RemainingShare) {
  Date until(1000);
  struct Row {
    const char* name;
    double total, now, date, want;
  } rows[] = {
      {"from the timeline date", 10, 990, 995, 0.5},
      {"model clock behind: from the timeline date", 10, 900, 995, 0.5},
      {"model clock ahead: held at its share", 10, 995, 990, 0.5},
      {"over", 10, 1001, 1000, 0},
      {"timeline past the end", 10, 990, 1005, 0},
      {"more than the total left", 10, 900, 900, 1},
      {"zero total, nothing left", 0, 1000, 1000, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CountdownClose::remaining(until, r.total, Date(r.now), Date(r.date)), r.want);
  }
}

TEST(CountdownClose, DrainsFromTheClockAndStopsWhenEmpty) {
  double clock = 990;
  int clicks = 0;
  CountdownClose button(
      Date(1000), 10, Date(980), [&] { return Date(clock); }, [&] { ++clicks; });
  EXPECT_EQ(button.accessibleName(), QStringLiteral("Close"));
  EXPECT_EQ(button.sizeHint(), QSize(14, 14));
  EXPECT_EQ(button.remaining(), 1.0);
  EXPECT_FALSE(button.isAnimating()) << "not on screen";
  button.resize(14, 14);
  button.show();
  EXPECT_TRUE(button.isAnimating());
  clock = 995;
  EXPECT_EQ(button.remaining(), 0.5);
  // The drawn ring follows the same share: the right half is bright, the left half is track.
  // Rendered the way a window paints it, at an offset inside a larger surface.
  Canvas c(30, 30, 2, Theme::panel);
  c.draw([&](QPainter& p) { button.render(&p, QPoint(10, 10), QRegion(), QWidget::DrawChildren); });
  QColor bright = over(Theme::bone, 0.7, Theme::panel), track = over(Theme::bone, 0.15, Theme::panel);
  EXPECT_LE(distance(c.at(10 + 13, 10 + 7), bright), 12) << "3 o'clock";
  EXPECT_LE(distance(c.at(10 + 1, 10 + 7), track), 12) << "9 o'clock";
  EXPECT_EQ(c.at(10 + 7, 10 + 4.5), Theme::panel);

  button.click();
  EXPECT_EQ(clicks, 1);

  // The clock passing the end stops the frames by itself.
  clock = 1001;
  test::spinUntil([&] { return !button.isAnimating(); }, 1000);
  EXPECT_FALSE(button.isAnimating());
  EXPECT_EQ(button.remaining(), 0);
}

TEST(CountdownClose, EmptyFromTheFirstFrameWhenBuiltLate) {
  CountdownClose button(
      Date(1000), 10, Date(1001), [] { return Date(990); }, nullptr);
  button.resize(14, 14);
  button.show();
  EXPECT_EQ(button.remaining(), 0);
  EXPECT_FALSE(button.isAnimating());
  button.click();  // no action set: nothing happens
  Canvas c(14, 14, 4, Theme::panel);
  c.draw([&](QPainter& p) { CountdownRing::paint(p, QRectF(0, 0, 14, 14), button.remaining()); });
  EXPECT_LE(distance(c.at(7, 1.1), over(Theme::bone, 0.15, Theme::panel)), 12);
}

TEST(SelectionActionLabel, IconAndTextPerKind) {
  using K = DayEvent::Kind;
  EXPECT_EQ(SelectionActionLabel::text(K::block), QStringLiteral("Delete"));
  EXPECT_EQ(SelectionActionLabel::text(K::meeting), QStringLiteral("Hide for today"));
  QSizeF block = SelectionActionLabel::naturalSize(K::block),
         meeting = SelectionActionLabel::naturalSize(K::meeting);
  EXPECT_GT(meeting.width(), block.width());

  // Drawn in the colour it is given, and nowhere outside its frame; the two icons differ.
  auto draw = [](K kind, double width) {
    Canvas c(200, 20, 2, Qt::black);
    c.draw([&](QPainter& p) { SelectionActionLabel::paint(p, QRectF(10, 0, width, 20), kind, Qt::red); });
    return c;
  };
  Canvas b = draw(K::block, 180), m = draw(K::meeting, 180);
  auto inked = [](const Canvas& c, double x0, double x1) {
    int n = 0;
    for (int x = int(x0 * c.scale); x < int(x1 * c.scale); ++x)
      for (int y = 0; y < c.image.height(); ++y) {
        QColor px = c.image.pixelColor(x, y);
        EXPECT_EQ(px.green(), 0);
        EXPECT_EQ(px.blue(), 0);
        n += px.red() > 128;
      }
    return n;
  };
  EXPECT_GT(inked(b, 10, 20), 10) << "icon";
  EXPECT_GT(inked(b, 20, 10 + block.width()), 40) << "text";
  EXPECT_EQ(inked(b, 0, 10), 0);
  EXPECT_EQ(inked(b, 12 + block.width(), 200), 0);
  EXPECT_NE(b.image.copy(20, 0, 20, 40), m.image.copy(20, 0, 20, 40));

  // Too narrow: the text is cut short, never drawn past the frame.
  Canvas narrow = draw(K::meeting, 40);
  EXPECT_EQ(inked(narrow, 50.5, 200), 0);

  SelectionActionLabel w(K::block);
  EXPECT_GE(w.sizeHint().width(), block.width());
  w.setKind(K::meeting);
  EXPECT_GE(w.sizeHint().width(), meeting.width());
}

}  // namespace
}  // namespace orvane
