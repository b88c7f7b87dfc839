/*
 * Draws a PanelView through the PanelViewTest fixture and checks the label box that appears under
 * a tile while a block is being named or moved, the name field inside it, and the selection button
 * that hides a meeting or deletes a block. The tests drive the model directly with beginDrag,
 * dragNew, endDrag and select. They then either send key events to the field or read pixels from
 * draw() with the fixture's inked, distance and over helpers. Each test calls make, reload and
 * makeView in that order before using view.
 */
#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "Orvane/menu/EditMenu.h"
#include "PanelViewFixture.h"

namespace orvane {
namespace {

using test::Canvas;
using test::distance;
using test::inked;
using test::over;

const QColor labelGround(51, 50, 48);  // sRGB (0.2, 0.195, 0.19)

class PanelEditing : public test::PanelViewTest {
 protected:
  void press(int key, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Sent straight to the name field, so the check does not depend on which widget holds focus.
    QCoreApplication::sendEvent(view->nameField(), &down);
  }
  // Letters only.
  void type(const QString& s) {
    // Maps each letter to its key code; for example 'p' gives 'P' - 'A' = 15, so Qt::Key_P, with
    // "p" as the text.
    for (QChar ch : s) press(Qt::Key_A + (ch.toUpper().unicode() - 'A'), QString(ch));
  }
  void startNaming(int h0, int m0, int h1, int m1) {
    // Beginning, placing and ending a drag leaves a naming draft, which is what shows the field.
    model->beginDrag();
    model->dragNew(at(h0, m0), at(h1, m1));
    model->endDrag();
    ASSERT_TRUE(model->draft());
    ASSERT_EQ(model->draft()->kind, DayModel::Draft::Kind::naming);
  }
};

TEST_F(PanelEditing, NamingANewBlockInTheLabelBox) {
  make(at(10));
  model->reload();
  makeView();
  QLineEdit* field = view->nameField();
  EXPECT_TRUE(field->isHidden());

  startNaming(13, 0, 14, 30);
  EXPECT_FALSE(field->isHidden());
  EXPECT_EQ(view->focusWidget(), field) << "typing goes straight into the field";
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Name"));
  // The box starts under the tile's left edge; the field is its first 140 pt, after 9 pt.
  double tileX = x(13) + 2;
  // 9 pt into the box, at y 61, 140 by 16.
  EXPECT_EQ(field->geometry(), QRectF(tileX + 9, 61, 140, 16).toRect());
  Canvas c = draw();
  EXPECT_LE(distance(c.at(tileX + 3, 65), labelGround), 1);
  EXPECT_GT(c.at(tileX + 0.2, 69).red(), 150) << "white outline";
  // The time range is drawn 150 pt in, past the 140-pt field.
  EXPECT_GT(inked(c, QRectF(tileX + 9 + 150, 62, 60, 14), labelGround), 20) << "time range after the field";
  EXPECT_EQ(
      inked(c, QRectF(tileX + 9, 14, x(14, 30) - x(13) - 22, 18), over(Theme::bone, 0.17, Theme::panel)), 0)
      << "no title on the tile while naming";

  type("Plan");
  EXPECT_EQ(model->draftName(), "Plan");
  EXPECT_EQ(model->displayEvents().back().title, "Plan");
  // The edit commands reach the field.
  for (const EditMenu::Item& item : EditMenu::items())
    if (item.title == "Select All") {
      // Select All goes to the view through the edit menu and ends up in the field.
      EXPECT_TRUE(EditMenu::send(item, view.get()));
    }
  EXPECT_EQ(field->selectedText(), QStringLiteral("Plan"));
  press(Qt::Key_Return, "\r");
  EXPECT_FALSE(model->draft());
  EXPECT_TRUE(field->isHidden());
  ASSERT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items[0].title, "Plan");
}

TEST_F(PanelEditing, EscapeCancelsAndABlankNameStays) {
  make(at(10));
  model->reload();
  makeView();
  startNaming(13, 0, 14, 0);
  // Two spaces make a blank name, so the Return that follows has nothing to commit.
  press(Qt::Key_Space, " ");
  press(Qt::Key_Space, " ");
  press(Qt::Key_Return, "\r");
  EXPECT_TRUE(model->draft()) << "nothing to commit";
  EXPECT_FALSE(view->nameField()->isHidden());
  press(Qt::Key_Escape);
  EXPECT_FALSE(model->draft());
  EXPECT_TRUE(view->nameField()->isHidden());
  EXPECT_TRUE(store.items.empty());
}

TEST_F(PanelEditing, SnapshotShowsTextAndCaret) {
  make(at(10));
  model->reload();
  makeView(false, true);
  startNaming(13, 0, 14, 0);
  // In this mode the field widget stays hidden, and draw() paints the caret and the text itself.
  EXPECT_TRUE(view->nameField()->isHidden());
  double fieldX = x(13) + 2 + 9;
  Canvas empty = draw();
  EXPECT_EQ(empty.at(fieldX + 1.5, 69), QColor(Qt::white)) << "caret";
  EXPECT_LE(distance(empty.at(fieldX + 1.5, 60.5), labelGround), 1) << "15 pt tall";
  model->setDraftName("Plan");
  Canvas named = draw();
  EXPECT_GT(inked(named, QRectF(fieldX, 62, 20, 14), labelGround), 20);
  EXPECT_LE(distance(named.at(fieldX + 1.5, 75), labelGround), 1);
}

TEST_F(PanelEditing, MovingShowsTitleAndRangeTrailingNearTheEnd) {
  store.items = {block("b", "Late", 16, 0, 17, 0)};
  make(at(10));
  model->reload();
  makeView();
  model->beginDrag();
  // Moved an hour later to 17:00-18:00, so the tile ends at the axis end.
  model->dragMove("b", 3600);
  ASSERT_TRUE(model->draft());
  EXPECT_TRUE(view->nameField()->isHidden());
  Canvas c = draw();
  // The box would run past the panel's right end: it ends at the tile's right edge.
  double tileRight = x(18) - 2;
  EXPECT_LE(distance(c.at(tileRight - 3, 65), labelGround), 1);
  EXPECT_GT(c.at(tileRight + 0.3, 69).red(), 150) << "outline at the right end";
  EXPECT_EQ(c.at(tileRight + 2, 65), Theme::panel);
  EXPECT_GT(inked(c, QRectF(x(17) + 11, 16, 30, 16), over(Theme::bone, 0.17, Theme::panel)), 20) << "title";
  // The block reaches the end of the drag span while the day goes on: the later hint.
  EXPECT_TRUE(model->showsLaterHint());
  // The later hint is drawn at x 981...989 while the draft lasts, and is gone once it is
  // cancelled.
  EXPECT_GT(inked(c, QRectF(981, 26, 8, 12), Theme::panel), 10);
  model->cancelDraft();
  EXPECT_EQ(inked(draw(), QRectF(981, 26, 8, 12), Theme::panel), 0);
}

TEST_F(PanelEditing, SelectionButtonHidesOrDeletes) {
  store.items = {meeting("m", 9, 0, 10, 0), block("b", "Focus", 11, 0, 12, 0)};
  make(at(10, 30));
  model->reload();
  makeView();
  QAbstractButton* button = view->selectionButton();
  EXPECT_TRUE(button->isHidden());

  model->select("m");
  ASSERT_FALSE(button->isHidden());
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Hide Standup for today"));
  Canvas c = draw();
  // The meeting runs 09:00-10:00, so its 128-pt capsule starts 2 pt right of the axis start at
  // 150.
  QRectF capsule(152, 58, 128, 23);
  EXPECT_EQ(c.at(capsule.left() + 6, capsule.center().y()), Theme::bone);
  EXPECT_EQ(c.at(capsule.right() - 6, capsule.center().y()), Theme::bone);
  EXPECT_GT(inked(c, QRectF(capsule.left() + 10, 62, 108, 15), Theme::bone), 40) << "dark label";
  EXPECT_LT(c.at(capsule.center().x(), capsule.bottom() + 1).red(), Theme::panel.red()) << "shadow";
  // Clicking hides the meeting for today, reports a hid notice and takes the button away.
  button->click();
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->kind, DayModel::Notice::Kind::hid);
  EXPECT_TRUE(button->isHidden());

  model->select("b");
  ASSERT_FALSE(button->isHidden());
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Delete Focus"));
  Canvas d = draw();
  // A block's button is the 84-pt danger-coloured capsule under the tile's left end.
  QRectF red(x(11) + 2, 58, 84, 23);
  EXPECT_LE(distance(d.at(red.left() + 6, red.center().y()), Theme::danger), 1);
  EXPECT_EQ(d.at(red.right() + 2, red.center().y()).red() < 60, true) << "84 pt wide";
  button->click();
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->kind, DayModel::Notice::Kind::removed);
  ASSERT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items[0].id, "m");
}

}  // namespace
}  // namespace orvane
