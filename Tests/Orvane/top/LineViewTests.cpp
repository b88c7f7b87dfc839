#include <QElapsedTimer>
#include <QThreadPool>

#include "DayModelFixture.h"
#include "Orvane/top/LineView.h"
#include "Orvane/top/PanelGeometry.h"
#include "Orvane/views/Painting.h"
#include "Orvane/views/Theme.h"
#include "TestSupport/Spin.h"
#include "ViewPixels.h"

namespace orvane {
namespace {

using test::Canvas;
using test::distance;
using test::over;

class LineViewTest : public test::DayModelTest {
 protected:
  // A 1000-pt line: the wide part runs 158...968, 90 pt an hour for 09:00-18:00.
  static constexpr double width = 1000;

  Canvas draw(bool thick) {
    Preferences prefs = model->prefs();
    prefs.thickLine = thick;
    model->setPrefs(prefs);
    Canvas c(width, LineView::viewHeight, 2, Qt::white);
    c.draw([&](QPainter& p) { LineView::strip(p, QSizeF(width, LineView::viewHeight), *model); });
    return c;
  }

  // 600 meetings on quarter hours of the working day, moved on by `shift` minutes: more bars
  // than the main thread paints.
  std::vector<DayEvent> denseDay(int shift) const {
    std::vector<DayEvent> out;
    for (int i = 0; i < 600; ++i) {
      int m = 15 * (i % 33) + shift;
      out.push_back(meeting("d" + std::to_string(i), 9, m, 9, m + 30 + 15 * (i % 3)));
    }
    return out;
  }
};

TEST_F(LineViewTest, PartsFollowThePanelAxes) {
  make(at(10));
  auto one = LineView::parts(model->restingSplit(), width);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].span, DateInterval(at(9), at(18)));
  EXPECT_EQ(one[0].axis, (ClosedRange{158, 968}));

  // After work: the evening wide, the working day as the narrow strip on the left, each part
  // 8 pt right of where the panel (16 pt narrower) draws it.
  model->setNow(at(19));
  DaySplit split = model->restingSplit();
  auto two = LineView::parts(split, width);
  ASSERT_EQ(two.size(), 2u);
  PanelGeometry panel(width - 16, split);
  EXPECT_EQ(two[0].span, split.wide);
  EXPECT_EQ(two[0].axis, (ClosedRange{panel.wideAxis().lowerBound + 8, panel.wideAxis().upperBound + 8}));
  EXPECT_EQ(two[1].span, *split.narrow);
  EXPECT_EQ(two[1].axis, (ClosedRange{158, 158 + 130}));
  EXPECT_EQ(two[0].axis.lowerBound - two[1].axis.upperBound, 22);

  // No room for an axis: one collapsed part, even on a split day.
  auto collapsed = LineView::parts(split, 190);
  ASSERT_EQ(collapsed.size(), 1u);
  EXPECT_EQ(collapsed[0].axis, (ClosedRange{158, 158}));
}

TEST_F(LineViewTest, ThickLineBarsHairlineAndNowMark) {
  store.items = {meeting("past", 9, 0, 10, 0), block("now", "Focus", 10, 0, 11, 0),
                 meeting("m", 12, 0, 13, 0), block("b", "Write", 14, 0, 15, 0)};
  make(at(10, 30));
  model->reload();
  Canvas c = draw(true);
  QColor ground = over(Theme::ink, 0.75, Qt::white);
  auto on = [&](double opacity) { return over(Theme::bone, opacity, ground); };

  EXPECT_LE(distance(c.at(200, 3), on(0.28)), 1) << "past";
  EXPECT_EQ(c.at(270, 3), Theme::orange) << "current";
  EXPECT_LE(distance(c.at(470, 3), on(0.55)), 1) << "future meeting";
  EXPECT_LE(distance(c.at(650, 3), on(0.92)), 1) << "future block";
  EXPECT_EQ(c.at(293, 3), QColor(Qt::white)) << "now mark at 10:30";
  // The hairline runs along the bottom only where no bar is: in gaps and outside the axis.
  EXPECT_LE(distance(c.at(560, 3), ground), 1);
  EXPECT_LE(distance(c.at(560, 7.5), on(0.15)), 1);
  EXPECT_LE(distance(c.at(5, 7.5), on(0.15)), 1);
  EXPECT_LE(distance(c.at(990, 7.5), on(0.15)), 1);
  EXPECT_LE(distance(c.at(470, 7.5), on(0.55)), 1) << "no hairline under a bar";
  // Bars keep 1 pt free at each end and round their lower corners.
  EXPECT_LE(distance(c.at(428.7, 3), ground), 1);
  EXPECT_LE(distance(c.at(429.8, 3), on(0.55)), 1);
  QColor corner = c.at(429.6, 7.8);
  EXPECT_LT(distance(corner, ground), distance(corner, on(0.55))) << "rounded corner";

  LineView view(*model);
  EXPECT_EQ(view.height(), 8);
  EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(LineViewTest, ThinLineAndOrangeMarkBelowIt) {
  store.items = {block("b", "Write", 14, 0, 15, 0)};
  make(at(10, 30));
  model->reload();
  Canvas c = draw(false);
  QColor ground = over(Theme::ink, 0.62, Qt::white);
  EXPECT_LE(distance(c.at(650, 2), over(Theme::bone, 0.92, ground)), 1);
  EXPECT_LE(distance(c.at(650, 3.5), over(Theme::bone, 0.92, ground)), 1);
  EXPECT_LE(distance(c.at(560, 3.5), over(Theme::bone, 0.15, ground)), 1);
  EXPECT_EQ(c.at(650, 5), QColor(Qt::white)) << "nothing below the strip";
  EXPECT_EQ(c.at(293, 2), Theme::orange);
  EXPECT_EQ(c.at(293, 6.5), Theme::orange) << "the mark is 8 pt tall";
}

TEST_F(LineViewTest, NoMarkOutsideTheDayAndLiveDrafts) {
  store.items = {block("b", "Write", 14, 0, 15, 0)};
  make(at(7));
  model->reload();
  // Before work: no mark anywhere on the axis; a dragged block shows where it is dragged.
  model->beginDrag();
  model->dragMove("b", 2 * 3600);
  Canvas c = draw(true);
  QColor ground = over(Theme::ink, 0.75, Qt::white);
  for (double x = 158; x < 968; x += 1) ASSERT_NE(c.at(x, 1), QColor(Qt::white)) << x;
  EXPECT_LE(distance(c.at(650, 3), ground), 1);
  EXPECT_LE(distance(c.at(830, 3), over(Theme::bone, 0.92, ground)), 1);
}

// Overlapping bars cover the hairline together: where they overlap the bottom row is bar, not
// hairline, on both line styles.
TEST_F(LineViewTest, OverlappingBarsHideTheHairlineWhereTheyOverlap) {
  store.items = {meeting("a", 12, 0, 13, 0), meeting("b", 12, 30, 13, 30)};
  make(at(10));
  model->reload();
  for (bool thick : {true, false}) {
    SCOPED_TRACE(thick);
    Canvas c = draw(thick);
    const double bottom = thick ? 7.5 : 3.5;
    // 12:45, inside both bars; 12:15 and 13:15, inside one.
    for (double x : {495.5, 450.5, 540.5}) EXPECT_EQ(c.at(x, bottom), c.at(x, 1)) << x;
    // The gap after the second bar still shows it.
    EXPECT_NE(c.at(700, bottom), c.at(700, 1));
  }
}

// A dense day (a shared room calendar: hundreds of events over each point) is drawn without
// painting the bars that could no longer change a pixel, and looks as if every one had been.
TEST_F(LineViewTest, ADenseDayLooksAsIfEveryBarWereDrawn) {
  const QColor past = Theme::withOpacity(Theme::bone, 0.28), meeting = Theme::withOpacity(Theme::bone, 0.55),
               block = Theme::withOpacity(Theme::bone, 0.92);
  LineView::Drawing d;
  d.width = width;
  d.bars.push_back({-1, width + 1, meeting});  // covers the hairline
  for (int i = 0; i < 3000; ++i) {
    double x0 = (i * 37) % 960 + (i % 7) * 0.3;
    QColor colour = i % 11 == 0 ? block : x0 < 300 ? past : meeting;
    if (i == 1500) colour = Theme::orange;  // the current event, over half of them
    d.bars.push_back({x0, x0 + 12.5 + (i % 5) * 9, colour});
  }
  for (bool thick : {false, true}) {
    SCOPED_TRACE(thick);
    d.thick = thick;
    Canvas shown(width, LineView::viewHeight, 2, Qt::white), every(width, LineView::viewHeight, 2, Qt::white);
    shown.draw([&](QPainter& p) { LineView::paint(p, QSizeF(width, LineView::viewHeight), d); });
    every.draw([&](QPainter& p) {
      p.setRenderHint(QPainter::Antialiasing);
      p.fillRect(QRectF(0, 0, width, thick ? 8 : 4), Theme::withOpacity(Theme::ink, thick ? 0.75 : 0.62));
      for (const LineView::Drawing::Bar& bar : d.bars)
        if (thick)
          p.fillPath(bottomRounded(QRectF(bar.x0 + 0.5, 0, std::max(bar.x1 - bar.x0 - 1, 0.0), 8), 4),
                     bar.colour);
        else
          p.fillRect(QRectF(bar.x0, 0, bar.x1 - bar.x0, 4), bar.colour);
    });
    int worst = 0;
    for (int y = 0; y < shown.image.height(); ++y)
      for (int x = 0; x < shown.image.width(); ++x)
        worst = std::max(worst, distance(shown.image.pixelColor(x, y), every.image.pixelColor(x, y)));
    // Within the rounding that hundreds of 8-bit layers bring by themselves.
    EXPECT_LE(worst, 3);
  }
}

// The widget keeps the bars as an image at its pixel ratio and paints the marks over it; on the
// transparent window the line lies in, that is pixel for pixel what painting it all gives.
TEST_F(LineViewTest, KeptBarsUnderTheMarksAreWhatPaintingItAllGives) {
  LineView::Drawing d;
  d.width = width;
  d.bars = {{158.3, 240.7, Theme::withOpacity(Theme::bone, 0.28)},
            {239.1, 300.45, Theme::orange},
            {300.2, 303.1, Theme::withOpacity(Theme::bone, 0.55)},  // narrower than its corners
            {500.6, 967.2, Theme::withOpacity(Theme::bone, 0.92)}};
  d.marks = {270.3};
  const QSizeF size(width, LineView::viewHeight);
  for (double scale : {1.0, 1.25, 1.5, 2.0})
    for (bool thick : {true, false}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << (thick ? " thick" : " thin"));
      d.thick = thick;
      Canvas direct(width, LineView::viewHeight, scale, Qt::transparent),
          kept(width, LineView::viewHeight, scale, Qt::transparent);
      direct.draw([&](QPainter& p) { LineView::paint(p, size, d); });
      kept.draw([&](QPainter& p) {
        p.drawImage(QPointF(0, 0), LineView::bars(d, size, scale));
        LineView::paintMarks(p, d);
      });
      EXPECT_TRUE(kept.image == direct.image);
    }
}

// A dense day is painted on a worker: the line shows what it showed until the new day is ready,
// then the newest day asked for, as painting it directly would; a flood of days, a move of the
// now mark and the view going away while its day is painted are met.
TEST_F(LineViewTest, ADenseDayIsPaintedAsideAndShownWhenReady) {
  store.items = denseDay(0);
  make(at(10));
  model->reload();
  auto view = std::make_unique<LineView>(*model);
  view->resize(int(width), int(LineView::viewHeight));
  view->show();
  auto shown = [&] {
    QImage image(int(width), int(LineView::viewHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
  };
  auto painted = [&] {
    Canvas c(width, LineView::viewHeight, 1, Qt::transparent);
    c.draw([&](QPainter& p) { LineView::strip(p, QSizeF(width, LineView::viewHeight), *model); });
    return c.image;
  };
  ASSERT_TRUE(shown() == painted()) << "the first paint";

  const QImage before = shown();
  store.items = denseDay(1);
  model->reload();
  EXPECT_TRUE(shown() == before) << "not painted on the main thread";
  // Days coming faster than they are painted: each that is ready shows, the last one last.
  QElapsedTimer flood;
  flood.start();
  for (int shift = 2; shown() == before && flood.elapsed() < 5000; shift = shift % 19 + 1) {
    store.items = denseDay(shift);
    model->reload();
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(shown() == before) << "a day shows while newer ones keep coming";
  store.items = denseDay(10);
  model->reload();
  ASSERT_TRUE(test::spinUntil([&] { return shown() == painted(); }, 5000)) << "the last day";

  // No bar starts or ends from 10:00 to 10:05: the mark moves at once.
  model->setNow(at(10, 5));
  EXPECT_TRUE(shown() == painted());

  store.items = denseDay(11);
  model->reload();
  view.reset();
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();  // the answer finds no view
}

// The widget repaints when a bar, a text or the now mark's pixel changes, and not when the
// model announces a change that does not show.
TEST_F(LineViewTest, RepaintsOnlyWhenWhatItShowsChanged) {
  store.items = {meeting("m", 12, 0, 13, 0)};
  make(at(10));
  model->reload();
  LineView view(*model);
  view.resize(int(width), int(LineView::viewHeight));
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  view.installEventFilter(&counter);
  view.show();
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  ASSERT_TRUE(test::spinUntil([&] { return counter.paints > 0; }, 2000));
  settle();
  int paints = counter.paints;

  // 90 pt an hour: ten seconds move the mark by a quarter of a point.
  model->setNow(at(10) + 10);
  settle();
  EXPECT_EQ(counter.paints, paints) << "the same pixel";
  model->setNow(at(10, 5));
  settle();
  EXPECT_GT(counter.paints, paints) << "the mark moved by 7.5 pt";

  paints = counter.paints;
  store.items.push_back(meeting("n", 14, 0, 15, 0));
  model->reload();
  settle();
  EXPECT_GT(counter.paints, paints) << "a new bar";
}

TEST(NowTagView, TabsForRunningEventAndFreeTime) {
  QString longText(200, QChar('w'));
  EXPECT_EQ(NowTagView::idealSize(longText), QSizeF(356, 18));
  QSizeF small = NowTagView::idealSize("Free until 14:00");
  EXPECT_LT(small.width(), 356);

  Canvas busy(120, 18, 4, Qt::black);
  busy.draw([](QPainter& p) { NowTagView::paint(p, QRectF(0, 0, 120, 18), "Write · until 15:00", false); });
  EXPECT_EQ(busy.at(0.2, 0.2), Theme::orange) << "square top corner";
  EXPECT_EQ(busy.at(0.3, 17.7), QColor(Qt::black)) << "rounded bottom corner";
  EXPECT_EQ(busy.at(60, 17.8), Theme::orange) << "no visible outline";
  EXPECT_EQ(busy.at(4, 9), Theme::orange) << "padding";

  Canvas free(120, 18, 4, Qt::black);
  free.draw([](QPainter& p) { NowTagView::paint(p, QRectF(0, 0, 120, 18), "Free until 14:00", true); });
  EXPECT_EQ(free.at(4, 9), Theme::panel);
  EXPECT_LE(distance(free.at(60, 17.8), over(Theme::bone, 0.22, Theme::panel)), 2) << "faint outline";

  // The text is light on the dark tab and white on the orange one.
  auto brightest = [](const Canvas& c) {
    int best = 0;
    for (int x = 8 * 4; x < 100 * 4; ++x)
      for (int y = 0; y < 18 * 4; ++y) best = std::max(best, c.image.pixelColor(x, y).blue());
    return best;
  };
  EXPECT_EQ(brightest(busy), 255);
  EXPECT_NEAR(brightest(free), std::lround(214 * 0.85 + 26 * 0.15), 3);
}

}  // namespace
}  // namespace orvane
