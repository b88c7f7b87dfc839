/*
 * Tests PanelView by painting it into off-screen images and checking its buttons: the ground with
 * its hairline and corners, the line shown for each access state, the clock's width in each style,
 * and the undo and failure notices. Most tests fill the store, set the clock with make, reload the
 * model, then build the view, so its first paint already has the day. Pixel checks count inked
 * device pixels in rectangles given in points. Later steps only reload the model or press buttons,
 * and the view must follow without being rebuilt.
 */
#include <QAbstractButton>

#include "Orvane/views/Views.h"
#include "PanelViewFixture.h"

namespace orvane {
namespace {

using test::Canvas;
using test::distance;
using test::inked;
using test::over;

class PanelFrame : public test::PanelViewTest {};

TEST_F(PanelFrame, GroundWithHairlineAndRoundedLowerCorners) {
  make(at(10, 30));
  model->reload();
  makeView();
  Canvas c = draw(Qt::white);
  // Well inside the panel only the ground shows, with no tint from the outline.
  EXPECT_EQ(c.at(500, 70), Theme::panel);
  QColor hairline = over(Theme::bone, 0.14, Theme::panel);
  EXPECT_LE(distance(c.at(500, 0.2), hairline), 1) << "half the outline falls inside";
  EXPECT_LE(distance(c.at(500, 83.8), hairline), 1);
  EXPECT_LE(distance(c.at(0.2, 0.2), hairline), 1) << "square top corner";
  // A white canvas shows through where the lower corner is rounded away.
  EXPECT_EQ(c.at(1, 83), QColor(Qt::white)) << "rounded lower corner";
  EXPECT_EQ(c.at(999, 83), QColor(Qt::white));

  // The view's own shadow shows only where the ground leaves room, and only when asked for.
  makeView(true);
  Canvas shadowed = draw(Qt::white);
  // With a shadow, the white left open by the rounded corner is darkened below a red of 250.
  EXPECT_LT(shadowed.at(1, 83).red(), 250);
  EXPECT_EQ(shadowed.at(500, 70), Theme::panel);
}

TEST_F(PanelFrame, AccessLinePerPermission) {
  store.setAccess(Access::asking);
  make(at(10, 30));
  model->reload();
  makeView();
  Canvas asking = draw();
  EXPECT_GT(inked(asking, QRectF(22, 34, 100, 16), Theme::panel), 50) << "the sentence";
  // Nothing is drawn in the first 21 pt: the text begins 22 pt in.
  EXPECT_EQ(inked(asking, QRectF(1, 1, 20, 70), Theme::panel), 0) << "22 pt in";
  EXPECT_EQ(inked(asking, QRectF(22, 0, 200, 30), Theme::panel), 0) << "no clock";
  EXPECT_TRUE(view->settingsButton()->isHidden());

  store.setAccess(Access::denied);
  model->reload();
  // Only the model is reloaded here, so the view must update itself from the model.
  EXPECT_FALSE(view->settingsButton()->isHidden()) << "redrawn at once";
  QRect button = view->settingsButton()->geometry();
  EXPECT_EQ(button.height(), 24);
  // A top of 30 with a height of 24 puts the button's centre on the row at 42 pt.
  EXPECT_EQ(button.top(), 30) << "centred on the panel's middle";
  Canvas denied = draw();
  // Sampled 3 pt inside the button's left edge, the button shows the same 14% bone over panel mix
  // as the hairline.
  EXPECT_LE(distance(denied.at(button.left() + 3, 42), over(Theme::bone, 0.14, Theme::panel)), 1);
  view->settingsButton()->click();
  EXPECT_EQ(settingsOpened, 1);

  store.setAccess(Access::granted);
  model->reload();
  EXPECT_TRUE(view->settingsButton()->isHidden());
  EXPECT_GT(inked(draw(), QRectF(22, 12, 60, 33), Theme::panel), 50) << "the clock";
}

TEST_F(PanelFrame, ClockSuffixOnlyInTheTwelveHourStyle) {
  make(at(10, 30));
  makeView();
  // Scans half-point columns from 22 to 140 pt in the clock's band and returns the last one with
  // any ink.
  auto rightmost = [&] {
    Canvas c = draw();
    double last = 0;
    for (double x = 22; x < 140; x += 0.5)
      if (inked(c, QRectF(x, 12, 0.5, 33), Theme::panel) > 0) last = x;
    return last;
  };
  double twentyFour = rightmost();
  Preferences prefs = model->prefs();
  prefs.clock = ClockStyle::twelve;
  model->setPrefs(prefs);
  // The twelve-hour style adds a suffix after the time, so the ink must reach more than 20 pt
  // further right.
  EXPECT_GT(rightmost(), twentyFour + 20) << "AM after the time";
}

TEST_F(PanelFrame, UndoNoteWithRingUndoesOrCloses) {
  // The long title forces the notice text to be cut.
  store.items = {block("b", "A rather long block title that will not fit", 11, 0, 12, 0),
                 meeting("m", 14, 0, 15, 0)};
  make(at(10, 30));
  model->reload();
  makeView();
  EXPECT_TRUE(view->undoButton()->isHidden());

  model->select("b");
  model->deleteSelected();
  ASSERT_TRUE(model->notice());
  EXPECT_FALSE(view->undoButton()->isHidden());
  EXPECT_FALSE(view->closeButton()->isHidden());
  QRect undo = view->undoButton()->geometry(), ring = view->closeButton()->geometry();
  EXPECT_EQ(undo.left(), 22);
  // The undo button starts at or below 39 pt: the notice line at 18 plus its 16 pt height plus a 5
  // pt gap.
  EXPECT_GE(undo.top(), 18 + 16 + 5);
  EXPECT_EQ(ring.size(), QSize(14, 14));
  // QRect::right() is the last pixel column, so +1 is the first free column and the ring sits 6 pt
  // after it.
  EXPECT_EQ(ring.left(), undo.right() + 1 + 6);
  EXPECT_NEAR(ring.center().y(), undo.center().y(), 1);
  EXPECT_EQ(view->closeButton()->remaining(Date(at(10, 30).seconds + 5), 5, model->now(), model->now()), 1);
  Canvas c = draw();
  EXPECT_GT(inked(c, QRectF(22, 18, 116, 16), Theme::panel), 50) << "Removed ...";
  // The notice is clipped at 22 + 116 = 138 pt.
  EXPECT_EQ(inked(c, QRectF(138, 18, 12, 16), Theme::panel), 0) << "cut at 116 pt";
  EXPECT_EQ(inked(c, QRectF(22, 0, 116, 17), Theme::panel, 60), 0) << "no clock";

  view->undoButton()->click();
  EXPECT_FALSE(model->notice());
  EXPECT_EQ(model->events().size(), 2u) << "the block is back";
  EXPECT_TRUE(view->undoButton()->isHidden());

  model->select("m");
  model->hideSelected();
  ASSERT_TRUE(model->notice());
  view->closeButton()->click();
  EXPECT_FALSE(model->notice());
  // Closing only dismisses the notice, so one event is left after the meeting was hidden.
  EXPECT_EQ(model->events().size(), 1u) << "closing does not undo";
  EXPECT_GT(inked(draw(), QRectF(22, 12, 60, 33), Theme::panel), 50) << "the clock is back";
}

TEST_F(PanelFrame, FailedNoticeHasNoUndo) {
  store.items = {block("b", "Focus", 11, 0, 12, 0)};
  make(at(10, 30));
  model->reload();
  makeView();
  // Writes now fail with a 300-character message, too long for one line.
  store.failWrites = std::string(300, 'x');
  model->select("b");
  model->deleteSelected();
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->kind, DayModel::Notice::Kind::failed);
  EXPECT_TRUE(view->undoButton()->isHidden());
  EXPECT_TRUE(view->closeButton()->isHidden());
  Canvas c = draw();
  EXPECT_GT(inked(c, QRectF(22, 18, 80, 16), Theme::panel), 50) << "Not saved";
  // A tolerance of 10 also counts faint ink.
  EXPECT_GT(inked(c, QRectF(22, 37, 116, 14), Theme::panel, 10), 50) << "the message";
  EXPECT_EQ(inked(c, QRectF(138, 37, 10, 14), Theme::panel, 10), 0) << "one line of 116 pt";
  // Nothing is drawn under the message line.
  EXPECT_EQ(inked(c, QRectF(22, 52, 116, 20), Theme::panel, 10), 0);
}

}  // namespace
}  // namespace orvane
