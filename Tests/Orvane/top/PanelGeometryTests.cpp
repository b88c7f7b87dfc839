#include "DayModelFixture.h"
#include "Orvane/top/PanelGeometry.h"

namespace orvane {
namespace {

DateInterval span(double start, double end) {
  return DateInterval(Date(start), Date(end));
}

TEST(PanelGeometry, WideAxisMapsBothWaysUnclamped) {
  DateInterval s = span(0, 1000);
  PanelGeometry g(1000, DaySplit(s));
  EXPECT_EQ(g.wideAxis(), (ClosedRange{150, 976}));
  EXPECT_FALSE(g.narrowAxis());
  EXPECT_DOUBLE_EQ(g.x(Date(500), s), 563);
  EXPECT_EQ(g.date(150, s), s.start);
  EXPECT_GT(g.date(1100, s), s.end());
  EXPECT_FALSE(g.inNarrowPart(900));
  EXPECT_EQ(g.dragX(990), 990);

  // Too narrow for an axis: every date at 150, every x at the span's start.
  PanelGeometry tiny(160, std::nullopt);
  EXPECT_EQ(tiny.wideAxis(), (ClosedRange{150, 150}));
  EXPECT_EQ(tiny.x(Date(900), s), 150);
  EXPECT_EQ(tiny.date(400, s), s.start);
  EXPECT_EQ(tiny.xInEitherPart(Date(900)), 150);
}

TEST(PanelGeometry, SplitDayNarrowPartAndDrags) {
  DateInterval work = span(0, 36000), evening = span(36000, 50000);
  PanelGeometry workOpen(1000, DaySplit(work, evening, DayPart::work));
  EXPECT_EQ(workOpen.wideAxis(), (ClosedRange{150, 822}));
  EXPECT_EQ(workOpen.narrowAxis(), (ClosedRange{844, 976}));
  EXPECT_TRUE(workOpen.inNarrowPart(840));
  EXPECT_TRUE(workOpen.inNarrowPart(980));
  EXPECT_FALSE(workOpen.inNarrowPart(839.9));
  EXPECT_FALSE(workOpen.inNarrowPart(980.1));
  EXPECT_EQ(workOpen.dragX(990), 822);
  EXPECT_EQ(workOpen.dragX(160), 160);
  // The shared boundary belongs to the wide part; a date only in the narrow part maps onto it.
  EXPECT_EQ(workOpen.xInEitherPart(Date(36000)), 822);
  EXPECT_DOUBLE_EQ(workOpen.xInEitherPart(Date(43000)), 910);

  PanelGeometry eveningOpen(1000, DaySplit(evening, work, DayPart::afterWork));
  EXPECT_EQ(eveningOpen.narrowAxis(), (ClosedRange{150, 282}));
  EXPECT_EQ(eveningOpen.wideAxis(), (ClosedRange{304, 976}));
  EXPECT_EQ(eveningOpen.dragX(160), 304);
  EXPECT_EQ(eveningOpen.dragX(990), 990);
  EXPECT_EQ(eveningOpen.xInEitherPart(Date(36000)), 304);
  EXPECT_EQ(eveningOpen.xInEitherPart(Date(0)), 150);
}

TEST(PanelGeometry, LabelBoxStaysInsideThePanel) {
  using A = PanelGeometry::Alignment;
  PanelGeometry g(1000, std::nullopt);
  EXPECT_EQ(g.labelBox(120, 400), (PanelGeometry::LabelBox{A::leading, 142}));
  EXPECT_EQ(g.labelBox(692, 900), (PanelGeometry::LabelBox{A::leading, 692}));
  EXPECT_EQ(g.labelBox(800, 900), (PanelGeometry::LabelBox{A::trailing, 600}));
  EXPECT_EQ(g.labelBox(800, 999), (PanelGeometry::LabelBox{A::trailing, 692}));
  // With the evening open the box may start 8 pt left of the wide axis.
  PanelGeometry split(1000, DaySplit(span(100, 200), span(0, 100), DayPart::afterWork));
  EXPECT_EQ(split.labelBox(250, 400), (PanelGeometry::LabelBox{A::leading, 296}));
}

class ActionRect : public test::DayModelTest {};

TEST_F(ActionRect, PlacedUnderTheSelectedTile) {
  // 09:00-18:00 on 826 pt, the axis of a 1000-pt panel.
  store.items = {meeting("m", 9, 0, 10, 0), block("b", "Late", 17, 45, 18, 0)};
  make(at(10, 30));
  model->reload();
  PanelGeometry g(1000, model->split());
  EXPECT_FALSE(g.actionRect(*model)) << "nothing selected";

  model->select("m");
  auto m = g.actionRect(*model);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->event.id, "m");
  EXPECT_EQ(m->rect, QRectF(152, 58, 128, 23));

  // Too close to the right end: right-aligned to the tile's end less 2 pt.
  model->select("b");
  auto b = g.actionRect(*model);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->rect, QRectF(974 - 84, 58, 84, 23));

  // No button while a block is being dragged, even with a selection.
  model->beginDrag();
  model->dragMove("b", -3600);
  EXPECT_TRUE(model->selectedID());
  EXPECT_FALSE(g.actionRect(*model));
}

}  // namespace
}  // namespace orvane
