#include <QCoreApplication>
#include <QElapsedTimer>

#include "PanelViewFixture.h"

namespace orvane {
namespace {

using test::Canvas;
using test::distance;
using test::inked;
using test::over;

class PanelTimeline : public test::PanelViewTest {
 protected:
  QColor onPanel(double opacity) const { return over(Theme::bone, opacity, Theme::panel); }
  // The brightest blue component in a rectangle: text drawn at an opacity peaks at it.
  static int brightest(const Canvas& c, const QRectF& r) {
    int best = 0;
    for (int y = int(r.top() * c.scale); y < int(r.bottom() * c.scale); ++y)
      for (int x = int(r.left() * c.scale); x < int(r.right() * c.scale); ++x)
        best = std::max(best, c.image.pixelColor(x, y).blue());
    return best;
  }
};

TEST_F(PanelTimeline, HourTicksAndLabels) {
  make(at(12));
  model->reload();
  makeView();
  Canvas c = draw();
  for (int h = 9; h <= 18; ++h) {
    SCOPED_TRACE(h);
    EXPECT_LE(distance(c.at(x(h), 30), onPanel(0.07)), 1) << "tick";
    EXPECT_GT(inked(c, QRectF(x(h) - 8, 61, 16, 12), Theme::panel), 5) << "label";
  }
  EXPECT_EQ(c.at(x(9, 30), 30), Theme::panel);
  // Past hours are dimmer than the current and later ones.
  EXPECT_NEAR(brightest(c, QRectF(x(11) - 10, 61, 20, 14)), std::lround(26 + (214 - 26) * 0.28), 4);
  EXPECT_NEAR(brightest(c, QRectF(x(12) - 10, 61, 20, 14)), std::lround(26 + (214 - 26) * 0.45), 4);

  // A span ending on the half hour has no mark at its end.
  make(at(12), WorkHours(540, 1050));
  makeView();
  Canvas half = draw();
  EXPECT_EQ(half.at(976, 30), Theme::panel);
  EXPECT_LE(distance(half.at(150 + 826 * 8 / 8.5, 30), onPanel(0.07)), 1);
}

TEST(PanelHourLabels, KeepClearOfTheSelectionButton) {
  QRectF button(300, 58, 84, 23);
  EXPECT_TRUE(orvane::PanelTimeline::hourLabelClear(280, button));
  EXPECT_FALSE(orvane::PanelTimeline::hourLabelClear(281, button));
  EXPECT_FALSE(orvane::PanelTimeline::hourLabelClear(403, button));
  EXPECT_TRUE(orvane::PanelTimeline::hourLabelClear(404, button));
  EXPECT_TRUE(orvane::PanelTimeline::hourLabelClear(340, std::nullopt));
}

TEST_F(PanelTimeline, TilesColoursOutlinesAndBacking) {
  store.items = {meeting("pm", 9, 0, 10, 0, "Past meeting"), block("pb", "Past block", 10, 0, 11, 0),
                 block("cb", "Now", 11, 30, 12, 30),         meeting("fm", 13, 0, 14, 0, "Later"),
                 block("fb", "Write", 15, 0, 16, 0),         block("thin", "Thin", 17, 0, 17, 1)};
  make(at(12));
  model->reload();
  makeView();
  Canvas c = draw();
  // Ticks do not show through the tiles: each tile sits on the panel's colour.
  EXPECT_LE(distance(c.at(x(9, 40), 50), onPanel(0.04)), 1);
  EXPECT_LE(distance(c.at(x(10), 50), c.at(x(10, 20), 50)), 1) << "no tick through the tile";
  EXPECT_LE(distance(c.at(x(10, 40), 50), onPanel(0.07)), 1);
  EXPECT_LE(distance(c.at(x(12, 20), 52), over(Theme::orange, 0.26, Theme::panel)), 1);
  EXPECT_LE(distance(c.at(x(13, 40), 50), onPanel(0.08)), 1);
  EXPECT_LE(distance(c.at(x(15, 40), 50), onPanel(0.17)), 1);
  // Only meetings carry the faint outline; a block's edge is its fill.
  double meetingEdge = x(9) + 2, blockEdge = x(10) + 2;
  EXPECT_GT(distance(c.at(meetingEdge + 0.2, 30), onPanel(0.04)), 2);
  EXPECT_LE(distance(c.at(blockEdge + 1, 30), onPanel(0.07)), 1);
  // A tile 2 pt wide on the axis is drawn 4 pt wide.
  EXPECT_LE(distance(c.at(x(17) + 2 + 3.5, 30), onPanel(0.17)), 1);
  EXPECT_EQ(c.at(x(17) + 2 + 4.5, 30), Theme::panel);
  // The now mark crosses the tiles' lower edge at 12:00.
  EXPECT_EQ(c.at(x(12), 50), Theme::orange);
  EXPECT_EQ(c.at(x(12), 59.5), Theme::orange);
  EXPECT_NE(c.at(x(12), 61.5), Theme::orange);

  // A selected tile has the white outline whatever its kind.
  model->select("pm");
  Canvas selected = draw();
  EXPECT_GT(selected.at(meetingEdge, 30).red(), 180);
}

TEST_F(PanelTimeline, LabelsStartTimesAndPastDimming) {
  store.items = {block("a", "Alpha", 9, 30, 10, 0), meeting("b", 10, 0, 11, 0, "Beta"),
                 block("c", "Gamma", 14, 30, 15, 0)};
  make(at(10, 30));
  Preferences prefs = model->prefs();
  prefs.clock = ClockStyle::twelve;
  model->setPrefs(prefs);
  model->reload();
  makeView();
  Canvas c = draw();
  auto rightmostInk = [&](double from, double to) {
    double last = 0;
    for (double px = from; px < to; px += 0.5)
      if (inked(c, QRectF(px, 35, 0.5, 14), Theme::panel, 12) > 0) last = px;
    return last;
  };
  // Alpha has 35.9 pt of room: "9:30" without its suffix. Gamma has room for "2:30 PM".
  double alpha = rightmostInk(x(9, 30), x(10));
  EXPECT_GT(alpha, x(9, 30) + 9 + 15);
  EXPECT_LT(alpha, x(9, 30) + 9 + 36);
  double gamma = rightmostInk(x(14, 30), 976);
  EXPECT_GT(gamma - (x(14, 30) + 9), 40);
  // The past block's text is dimmed to 38 %; the future block's title is white.
  EXPECT_LT(brightest(c, QRectF(x(9, 30) + 9, 16, 30, 16)), 140);
  EXPECT_EQ(brightest(c, QRectF(x(14, 30) + 9, 16, 30, 16)), 255);
}

TEST_F(PanelTimeline, GuideTileUntilADragStarts) {
  make(at(10));
  model->reload();
  panel.setGuideGap(DateInterval(at(13), at(14)));
  makeView();
  Canvas c = draw();
  EXPECT_LE(distance(c.at(x(13, 30) - 12, 20), onPanel(0.06)), 1) << "faint ground";
  EXPECT_GT(inked(c, QRectF(x(13, 30) - 8, 26, 16, 12), Theme::panel), 10) << "arrow";

  model->beginDrag();
  model->dragNew(at(15), at(16));
  ASSERT_TRUE(model->draft());
  Canvas dragging = draw();
  EXPECT_EQ(dragging.at(x(13, 30) - 12, 20), Theme::panel);
  // The new block's tile is highlighted.
  EXPECT_GT(dragging.at(x(15) + 2, 30).red(), 180);
}

TEST_F(PanelTimeline, EveningOpenShowsTheNarrowWorkStrip) {
  store.items = {meeting("m", 10, 0, 11, 0)};
  make(at(19));
  model->reload();
  makeView();
  PanelGeometry g = view->panelGeometry();
  ASSERT_EQ(g.narrowAxis(), (ClosedRange{150, 282}));
  Canvas c = draw();
  // The work part's (past) meeting is a bar in the strip; the range label sits under it.
  double bar = 150 + 132 * 1.5 / 9;
  EXPECT_LE(distance(c.at(bar, 30), onPanel(0.04)), 1);
  EXPECT_GT(inked(c, QRectF(150, 61, 132, 14), Theme::panel), 20);
  EXPECT_EQ(c.at(150 - 4, 30), Theme::panel) << "no hover ground";
  // A dotted line at the wide axis's left end marks the end of work.
  int dots = 0;
  for (double y = 6; y < 58; y += 0.5) dots += distance(c.at(304, y), Theme::panel) > 20;
  EXPECT_GT(dots, 10);
  EXPECT_LT(dots, 60);
  // 19:00 lies in the open evening: the mark is on the wide axis.
  EXPECT_EQ(c.at(g.x(at(19), model->split().wide), 50), Theme::orange);

  panel.setHoveringNarrow(true);
  // The ground fades in over 0.15 s.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 250) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  Canvas hover = draw();
  EXPECT_LE(distance(hover.at(150 - 4, 30), onPanel(0.07)), 1);
  EXPECT_GT(brightest(hover, QRectF(150, 61, 132, 14)), brightest(c, QRectF(150, 61, 132, 14)));
}

TEST_F(PanelTimeline, NoNowMarkBeforeWork) {
  make(at(7));
  model->reload();
  makeView();
  Canvas c = draw();
  for (double px = 150; px < 976; px += 0.5) ASSERT_NE(c.at(px, 50), Theme::orange) << px;
}

}  // namespace
}  // namespace orvane
