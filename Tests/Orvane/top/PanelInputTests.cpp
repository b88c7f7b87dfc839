/*
 * Drives a real PanelContainerView with synthetic Qt mouse and key events and checks what its
 * input view does to the day model and the fake store. The tests cover which presses the input
 * view takes and which fall to the panel view below, how drags become drafts that create, move or
 * resize blocks, how clicks, delete keys and Escape act on the selection, and how holding past the
 * axis end stretches the day on the manual scheduler. Most tests start with open, which rebuilds
 * the model and the container. Coordinates come from x and pt, which assume the 1000-pt layout
 * with the work part open.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <cmath>

#include "DayModelFixture.h"
#include "Orvane/top/PanelInput.h"
#include "Orvane/top/PanelView.h"
#include "OrvaneCore/day/Reveal.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/x11/FloatingPanel.h"
#include "TestSupport/ManualFrames.h"
#include "TestSupport/ScopedEnvironment.h"

namespace orvane {
namespace {

using Draft = DayModel::Draft;
using Edge = BlockRules::Edge;
using Target = PanelInputView::Target;

// The real input view over the real panel view, 1000 pt wide: while work lasts the axis runs
// 150...976 and 09:00-18:00 takes 826 pt, so 15 minutes take about 23 pt.
class PanelInput : public test::DayModelTest {
 protected:
  // Owned by the fixture; open resets it before make builds a new model, so no view outlives the
  // model it was constructed on.
  std::unique_ptr<PanelContainerView> container;
  // Counts escapePressed signals; the Escape test expects one only after a draft and a selection
  // have both been cleared.
  int escapes = 0;

  // Sized to 1000 by the panel height so the axis runs 150...976, the layout that x and pt assume.
  void makeView() {
    container = std::make_unique<PanelContainerView>(*model, panel, &scheduler);
    container->resize(1000, int(PanelView::panelHeight));
    QObject::connect(container->input(), &PanelInputView::escapePressed, [this] { ++escapes; });
    container->show();
  }
  // The order matters: drop the old view, fill the store, make the model at now, reload so the
  // model reads the items, then build the view over it.
  void open(Date now, std::vector<DayEvent> items = {}) {
    container.reset();
    store.items = std::move(items);
    make(now);
    model->reload();
    makeView();
  }
  PanelInputView* input() const { return container->input(); }

  // Maps a work-hours time to panel x. For example, x(10, 30) is 90 minutes in, giving 150 + 826 *
  // 90 / 540 = 287.7. It only holds while 09:00-18:00 is the wide axis.
  static double x(int hour, int minute = 0) { return 150 + 826 * ((hour - 9) * 60 + minute) / 540.0; }
  // Rounds to the nearest whole point; y 30 lies in the tile row that every hit test here uses.
  static QPoint pt(double x, int y = 30) { return QPoint(int(std::lround(x)), y); }
  // With two ints this overload beats pt(double, int), so pt(12, 0) means 12:00 rather than x 12
  // at y 0; a single argument, such as pt(990), always goes to the x overload.
  static QPoint pt(int hour, int minute) { return pt(x(hour, minute)); }

  void press(QPoint p) { QTest::mousePress(input(), Qt::LeftButton, {}, p); }
  void dragTo(QPoint p) { QTest::mouseMove(input(), p); }
  void release(QPoint p) { QTest::mouseRelease(input(), Qt::LeftButton, {}, p); }
  // A single move is enough: any jump of 3 pt or more starts a drag before the release.
  void drag(QPoint from, QPoint to) {
    press(from);
    dragTo(to);
    release(to);
  }
  void click(QPoint p) { QTest::mouseClick(input(), Qt::LeftButton, {}, p); }
  // A pointer move with no button held.
  void hover(QPoint p) {
    // Built by hand with NoButton as both the button and the held buttons, so the view treats it
    // as hovering rather than as a drag step.
    QMouseEvent e(QEvent::MouseMove, p, input()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(input(), &e);
  }
  // Whether the key reached the view and stopped there.
  bool key(Qt::Key k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(input(), &e);
    // A QKeyEvent starts out accepted, so this returns false only when the view ignores the key,
    // as it does for letters, Return and Space in the Escape test.
    return e.isAccepted();
  }
  // Who takes a press at the point: the input view or the panel view below.
  bool inputTakes(QPoint p) const { return container->childAt(p) == input(); }
};

TEST_F(PanelInput, PressesLeftForThePanelView) {
  open(at(10, 30), {block("b", "Focus", 12, 0, 13, 0), meeting("m", 15, 0, 16, 0)});
  // The input view begins at x 142, 8 pt left of the axis start at 150; x 141 is still the panel
  // view's.
  EXPECT_FALSE(inputTakes(QPoint(141, 30))) << "the left column";
  EXPECT_TRUE(inputTakes(QPoint(142, 30)));
  EXPECT_TRUE(input()->hitTest(QPointF(142, 70)));

  model->select("b");  // the delete button under the tile, 84 pt wide from the tile's left
  EXPECT_EQ(container->childAt(QPoint(int(x(12, 0)) + 10, 65)), container->panelView()->selectionButton());
  EXPECT_TRUE(inputTakes(QPoint(int(x(12, 0)) + 10, 30))) << "the tile itself";
  // 100 pt from the tile's left is past the 84-pt button, so at the same height the input view
  // takes the press.
  EXPECT_TRUE(inputTakes(QPoint(int(x(12, 0)) + 100, 65)));

  model->select(std::nullopt);
  drag(pt(10, 0), pt(11, 0));  // a new block being named: its name field takes the clicks
  ASSERT_EQ(model->draft(), Draft::naming(DateInterval(at(10, 0), at(11, 0))));
  // The field is 300 by 22 at y 58, starting 2 pt right of the tile's start; 250 pt in, y 65 is
  // inside it and y 50 is above it.
  QRectF field = *input()->nameFieldRect();
  EXPECT_EQ(field, QRectF(x(10, 0) + 2, 58, 300, 22));
  EXPECT_FALSE(inputTakes(QPoint(int(field.left()) + 250, 65)));
  EXPECT_TRUE(inputTakes(QPoint(int(field.left()) + 250, 50)));

  // With calendar access denied, the reloaded view takes no presses anywhere along the axis.
  store.setAccess(Access::denied);
  model->reload();
  for (int px : {142, 500, 990}) EXPECT_FALSE(inputTakes(QPoint(px, 30))) << px;
}

TEST_F(PanelInput, APressMakesThePanelTheKeyWindow) {
  make(at(10, 30));
  model->reload();
  // The panel starts out not keyable; the click below has to make it so.
  platform::FloatingPanel panel(false);
  auto* content = new PanelContainerView(*model, this->panel, &scheduler);
  panel.setContentView(content);
  panel.resize(1000, int(PanelView::panelHeight));
  panel.orderFrontRegardless();
  ASSERT_FALSE(panel.keyable());
  QTest::mouseClick(content->input(), Qt::LeftButton, {}, pt(12, 0));
  EXPECT_TRUE(panel.keyable());
  // Key status is polled for up to 2 s rather than read at once, because it arrives through the
  // event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isKeyWindow(); }, 2000));
  EXPECT_TRUE(content->input()->hasFocus());
  // Hidden again so the panel does not stay on screen after the test.
  panel.orderOut();
}

TEST_F(PanelInput, DragAcrossFreeTimeMakesANamingDraftOnTheGrid) {
  open(at(10, 30), {meeting("m", 13, 0, 14, 0)});
  press(pt(11, 5));
  dragTo(pt(11, 5) + QPoint(2, 2));  // under 3 pt: still a click
  EXPECT_FALSE(model->dragSpan());
  dragTo(pt(11, 55));
  EXPECT_TRUE(input()->dragging());
  // The drag span is fixed at the start of the drag: the whole 09:00-18:00 work span.
  EXPECT_EQ(model->dragSpan(), DateInterval(at(9, 0), at(18, 0)));
  // 11:05 and 11:55 land on grid lines, so the draft runs 11:00-12:00.
  EXPECT_EQ(model->draft(), Draft::creating(DateInterval(at(11, 0), at(12, 0))));
  dragTo(pt(15, 0));  // bounded by the meeting
  EXPECT_EQ(model->draft(), Draft::creating(DateInterval(at(11, 0), at(13, 0))));
  release(pt(15, 0));
  // The release turns the creating draft into a naming one and clears the drag span.
  EXPECT_EQ(model->draft(), Draft::naming(DateInterval(at(11, 0), at(13, 0))));
  EXPECT_FALSE(model->dragSpan());
  EXPECT_FALSE(input()->dragging());

  // A press elsewhere finishes naming: a typed name is kept, a blank one drops the block.
  model->setDraftName("Write");
  click(pt(16, 30));
  EXPECT_FALSE(model->draft());
  ASSERT_EQ(store.items.size(), 2u);
  EXPECT_EQ(store.items[1].title, "Write");
  EXPECT_EQ(store.items[1].interval(), DateInterval(at(11, 0), at(13, 0)));

  // Not named this time: the next press drops the draft and the store keeps its two items.
  drag(pt(16, 0), pt(17, 0));
  click(pt(16, 30));
  EXPECT_FALSE(model->draft());
  EXPECT_EQ(store.items.size(), 2u);

  // Inside a meeting there is no free time to start from.
  drag(pt(13, 30), pt(16, 0));
  EXPECT_FALSE(model->draft());
}

TEST_F(PanelInput, NameFieldBelowTakesTheNameAndReturnCommits) {
  open(at(10, 30));
  drag(pt(14, 0), pt(15, 30));
  ASSERT_EQ(model->draft(), Draft::naming(DateInterval(at(14, 0), at(15, 30))));
  QLineEdit* field = container->panelView()->nameField();
  ASSERT_TRUE(field && field->isVisible());
  // childAt takes container coordinates, so the field's centre is mapped up from the field first.
  QPoint middle = field->mapTo(container.get(), field->rect().center());
  EXPECT_EQ(container->childAt(middle), field) << "the press falls through to the field";
  QTest::keyClicks(field, "Plan");
  EXPECT_EQ(model->draftName(), "Plan");
  // Return commits the typed name, which clears the draft and saves one block.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(model->draft());
  ASSERT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items[0].title, "Plan");
  EXPECT_EQ(store.items[0].interval(), DateInterval(at(14, 0), at(15, 30)));
}

TEST_F(PanelInput, MoveAndResizeBlocksWithinTheirRoom) {
  struct Case {
    const char* name;
    QPoint from, to;
    DateInterval saved;
  };
  // Block 11:00-12:00 (about 92 pt), a meeting from 14:00.
  const Case cases[] = {
      {"middle moves", pt(11, 30), pt(12, 0), DateInterval(at(11, 30), at(12, 30))},
      {"middle stops at the meeting", pt(11, 30), pt(16, 0), DateInterval(at(13, 0), at(14, 0))},
      {"end edge", pt(x(12, 0) - 2), pt(13, 0), DateInterval(at(11, 0), at(13, 0))},
      {"start edge", pt(x(11, 0) + 2), pt(10, 15), DateInterval(at(10, 15), at(12, 0))},
      {"end edge stops at the meeting", pt(x(12, 0)), pt(17, 0), DateInterval(at(11, 0), at(14, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reopens with a fresh store, so a move saved in one case never carries into the
    // next.
    open(at(9, 30), {block("b", "Focus", 11, 0, 12, 0), meeting("m", 14, 0, 15, 0)});
    drag(c.from, c.to);
    EXPECT_FALSE(model->draft());
    ASSERT_EQ(store.items.size(), 2u);
    EXPECT_EQ(store.items[0].interval(), c.saved);
  }
}

TEST_F(PanelInput, TargetsUnderThePointer) {
  // 09:00-10:00 takes 153 pt: 30 pt is about 11 minutes.
  open(at(8, 0), {meeting("m", 9, 0, 12, 0), block("wide", "A", 9, 0, 9, 0), block("b1", "B", 10, 0, 11, 0),
                  block("b2", "C", 10, 30, 11, 30)});
  // Blocks of a chosen width on the axis: 30 pt and 12 pt.
  double w30 = 30 * 540 / 826.0 * 60, w12 = 12 * 540 / 826.0 * 60;
  // Replaces the placeholder "wide" block so that it is exactly 30 pt on the axis: 30 * 540 / 826
  // = 19.6 minutes, or about 1177 s. The thin block's 12 pt is about 471 s.
  store.items[1] = DayEvent("wide", "A", at(9, 0), at(9, 0) + w30, DayEvent::Kind::block);
  store.items.push_back(DayEvent("thin", "D", at(16, 0), at(16, 0) + w12, DayEvent::Kind::block));
  // The model only sees the direct edits to store.items after a reload.
  model->reload();
  double a = x(9, 0), t = x(16, 0);
  // For the 30-pt block the zones are min(6, 10) = 6 pt, so 6...24 is its body; for the 12-pt
  // block they are 12 / 3 = 4 pt, so 4...8 is its body. Where b1 and b2 overlap, 10:45 picks b2
  // and 10:15 picks b1.
  struct Case {
    double x;
    Target target;
  };
  // Edge zones are min(6, width / 3); the pointer 1 pt off a tile's edge still hits it.
  const Case cases[] = {
      {a + 5.9, Target::block("wide", Edge::start)},
      {a + 6.1, Target::block("wide", std::nullopt)},
      {a + 23.9, Target::block("wide", std::nullopt)},
      {a + 24.1, Target::block("wide", Edge::end)},
      {a - 1, Target::block("wide", Edge::start)},
      {t + 3.9, Target::block("thin", Edge::start)},
      {t + 4.1, Target::block("thin", std::nullopt)},
      {t + 7.9, Target::block("thin", std::nullopt)},
      {t + 8.1, Target::block("thin", Edge::end)},
      {t - 0.999, Target::block("thin", Edge::start)},
      {x(9, 30), Target::meeting("m")},
      {x(10, 45), Target::block("b2", std::nullopt)},
      {x(10, 15), Target::block("b1", std::nullopt)},
      {100, Target::none()},
  };
  for (const Case& c : cases) EXPECT_EQ(input()->target(c.x), c.target) << c.x;
  // 1.1 pt before the thin tile is past the 1-pt slack, so the target is free time just before
  // 16:00.
  Target off = input()->target(t - 1.1);
  EXPECT_EQ(off.kind, Target::Kind::gap);
  EXPECT_LT(off.time, at(16, 0));
}

TEST_F(PanelInput, ClicksSelectAndDeselect) {
  open(at(10, 30), {meeting("m", 15, 0, 16, 0), block("b", "Focus", 12, 0, 13, 0)});
  click(pt(12, 30));
  EXPECT_EQ(model->selectedID(), "b");
  click(pt(12, 30));
  EXPECT_FALSE(model->selectedID()) << "a click on the selected block deselects it";
  click(pt(15, 30));
  EXPECT_EQ(model->selectedID(), "m");
  click(pt(10, 0));
  EXPECT_FALSE(model->selectedID()) << "free time";
  // A press that moves less than 3 pt is still a click.
  press(pt(12, 30));
  dragTo(pt(12, 30) + QPoint(2, 2));
  release(pt(12, 30) + QPoint(2, 2));
  EXPECT_EQ(model->selectedID(), "b");
  EXPECT_FALSE(model->draft());
}

TEST_F(PanelInput, DeleteKeysRemoveTheSelection) {
  // Each key starts from a freshly opened panel with both items back in the store.
  for (Qt::Key k : {Qt::Key_Backspace, Qt::Key_Delete}) {
    open(at(10, 30), {meeting("m", 15, 0, 16, 0), block("b", "Focus", 12, 0, 13, 0)});
    click(pt(12, 30));
    EXPECT_TRUE(key(k));
    EXPECT_EQ(test::ids(store.items), std::vector<std::string>{"m"});
    EXPECT_EQ(model->notice()->kind, DayModel::Notice::Kind::removed);
    // The key is accepted for a selected meeting too; afterwards the model lists no events for
    // today at all.
    click(pt(15, 30));
    EXPECT_TRUE(key(k));
    EXPECT_EQ(test::ids(model->events()), std::vector<std::string>{}) << "the meeting hidden for today";
  }
}

TEST_F(PanelInput, EscapeCancelsThenDeselectsThenCloses) {
  open(at(10, 30), {block("b", "Focus", 12, 0, 13, 0)});
  click(pt(12, 30));
  // A new-block draft while b stays selected, so there are two things for Escape to undo in turn.
  model->beginDrag();
  model->dragNew(at(14, 0), at(15, 0));
  EXPECT_TRUE(key(Qt::Key_Escape));
  EXPECT_FALSE(model->draft());
  EXPECT_EQ(model->selectedID(), "b");
  EXPECT_TRUE(key(Qt::Key_Escape));
  EXPECT_FALSE(model->selectedID());
  // The first two Escapes are used up by the draft and the selection; only the third reaches
  // escapePressed.
  EXPECT_EQ(escapes, 0);
  EXPECT_TRUE(key(Qt::Key_Escape));
  EXPECT_EQ(escapes, 1);

  // Keys the view does not handle come back not accepted.
  for (Qt::Key other : {Qt::Key_A, Qt::Key_Return, Qt::Key_Space}) EXPECT_FALSE(key(other)) << other;
}

TEST_F(PanelInput, HoldingPastTheEndStretchesTheDayLater) {
  open(at(10, 30));
  double end = x(18, 0);
  press(pt(17, 0));
  // 5 pt past the axis end is still within the 6-pt margin, so nothing stretches.
  dragTo(pt(end + 5));
  EXPECT_FALSE(input()->stretching()) << "within 6 pt of the end";
  EXPECT_EQ(model->dragSpan(), DateInterval(at(9, 0), at(18, 0)));
  // 7 pt past the end adds an hour at once, then one more hour every 0.7 s while the pointer stays
  // out there.
  dragTo(pt(end + 7));
  EXPECT_EQ(model->dragSpan(), DateInterval(at(9, 0), at(19, 0))) << "at once";
  EXPECT_EQ(model->draft(), Draft::creating(DateInterval(at(17, 0), at(19, 0))));
  // 0.69 s is just short of the 0.7-s step, so the end stays at 19:00 until the extra 0.01 s.
  scheduler.advance(0.69);
  EXPECT_EQ(model->dragSpan()->end(), at(19, 0));
  scheduler.advance(0.01);
  EXPECT_EQ(model->dragSpan()->end(), at(20, 0));
  EXPECT_EQ(model->draft(), Draft::creating(DateInterval(at(17, 0), at(20, 0))));
  dragTo(pt(end + 8));  // a timer already runs: no extra step
  EXPECT_EQ(model->dragSpan()->end(), at(20, 0));
  scheduler.advance(0.7);
  EXPECT_EQ(model->dragSpan()->end(), at(21, 0));

  dragTo(pt(end));  // back within 6 pt: stops on the next firing
  EXPECT_TRUE(input()->stretching());
  scheduler.advance(0.7);
  EXPECT_FALSE(input()->stretching());
  EXPECT_EQ(model->dragSpan()->end(), at(21, 0));

  dragTo(pt(end + 10));
  EXPECT_EQ(model->dragSpan()->end(), at(22, 0));
  // Releasing stops the stretch at once and leaves the scheduler with no pending timer.
  release(pt(end + 10));
  EXPECT_FALSE(input()->stretching()) << "the release stops it at once";
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(PanelInput, StretchingStopsAtMidnight) {
  open(at(10, 30));
  press(pt(17, 0));
  dragTo(pt(990));
  // Ten steps would reach 04:00 next day, but the end goes 19:00 at once, then 20:00 through
  // 24:00, and stretching stops there.
  scheduler.advance(10 * 0.7);
  EXPECT_EQ(model->dragSpan()->end(), at(24, 0));
  EXPECT_FALSE(input()->stretching());
  release(pt(990));
  EXPECT_EQ(model->draft(), Draft::naming(DateInterval(at(17, 0), at(24, 0))));
}

TEST_F(PanelInput, NarrowPartTogglesTheOpenPart) {
  // After work the evening is open and the work part is the narrow strip on the left.
  open(at(19, 0), {block("b", "Evening", 20, 0, 21, 0)});
  ASSERT_EQ(model->split().open, DayPart::afterWork);
  // With the evening open, the work strip runs 150...282, so x 200 is inside it.
  QPoint narrow(200, 30);
  EXPECT_EQ(input()->target(200), Target::narrowPart());

  hover(narrow);
  EXPECT_TRUE(panel.hoveringNarrow());
  EXPECT_EQ(input()->cursor().shape(), Qt::PointingHandCursor);
  // Leaving the view clears the hover state and puts the arrow cursor back.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(input(), &leave);
  EXPECT_FALSE(panel.hoveringNarrow());
  EXPECT_EQ(input()->cursor().shape(), Qt::ArrowCursor);

  // A selection and a draft are set up so the test can check that toggling clears both.
  model->select("b");
  model->beginDrag();
  model->dragNew(at(22, 0), at(23, 0));
  click(narrow);
  EXPECT_EQ(model->openPart(), DayPart::work);
  EXPECT_FALSE(model->selectedID());
  EXPECT_FALSE(model->draft());
  EXPECT_EQ(model->split().open, DayPart::work);

  // Now the evening is the strip on the right; a drag there stays on the wide part.
  click(QPoint(900, 30));
  EXPECT_EQ(model->openPart(), DayPart::afterWork);
  // A press on the strip only toggles when it is also released there.
  press(narrow);
  release(QPoint(600, 30));  // released off the strip: no toggle
  EXPECT_EQ(model->openPart(), DayPart::afterWork);
}

// Opening the other part eases from the old picture to the new one over 0.25 s, fast at
// first and slow at the end, on the panel view's own frames.
TEST_F(PanelInput, NarrowPartTogglesWithAnEasedFade) {
  open(at(19, 0), {block("b", "Evening", 20, 0, 21, 0), block("w", "Work", 10, 0, 12, 0)});
  test::ManualFrames* frames = nullptr;
  // Swaps the view's frame source for manual frames and keeps a pointer to it, so the test sets
  // each frame's time itself.
  container->panelView()->frames = [&] {
    auto made = std::make_unique<test::ManualFrames>();
    frames = made.get();
    return made;
  };
  // Both images are converted to one pixel format, so the equality checks compare colours only.
  auto picture = [&] { return container->panelView()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  QImage before = picture();
  click(QPoint(200, 30));
  ASSERT_EQ(model->openPart(), DayPart::work);
  ASSERT_TRUE(frames && frames->isRunning());
  // Until the first frame the old picture stands.
  EXPECT_EQ(picture(), before);

  // The first frame only sets the start time, so the picture does not change yet.
  frames->frame(10);
  EXPECT_EQ(picture(), before);
  frames->frame(10 + 0.125);
  QImage half = picture();
  ASSERT_TRUE(frames->frame(10 + 0.25));
  EXPECT_FALSE(frames->isRunning());
  EXPECT_FALSE(container->panelView()->splitToggleProgress());
  QImage after = picture();
  ASSERT_NE(after, before);

  // Halfway in time, every pixel is further along than halfway: an out curve.
  double want = Easing::gentleOut.value(0.5);
  // Above 0.6 a linear fade, at 0.5, cannot pass the check below.
  ASSERT_GT(want, 0.6);
  int measured = 0;
  // Every other pixel in both directions is enough of a sample.
  for (int y = 0; y < after.height(); y += 2)
    for (int x = 0; x < after.width(); x += 2) {
      int from = qGreen(before.pixel(x, y)), to = qGreen(after.pixel(x, y));
      // Pixels whose green changes by less than 60 are skipped: on such small steps rounding would
      // swamp the ratio.
      if (std::abs(to - from) < 60) continue;
      ++measured;
      // The fraction of the way from old to new: for example from 40 to 140 with 105 at halfway
      // gives 0.65.
      EXPECT_NEAR(double(qGreen(half.pixel(x, y)) - from) / (to - from), want, 0.05) << x << "," << y;
    }
  EXPECT_GT(measured, 50);
}

TEST_F(PanelInput, CursorFollowsWhatLiesUnderThePointer) {
  open(at(10, 30), {block("b", "Focus", 12, 0, 13, 0), meeting("m", 15, 0, 16, 0)});
  struct Case {
    QPoint at;
    Qt::CursorShape shape;
  };
  // A block's body shows the open hand and its edge zones the resize cursor; a meeting and free
  // time both show the arrow.
  const Case cases[] = {{pt(12, 30), Qt::OpenHandCursor},
                        {pt(x(12, 0) + 1), Qt::SizeHorCursor},
                        {pt(x(13, 0) - 1), Qt::SizeHorCursor},
                        {pt(15, 30), Qt::ArrowCursor},
                        {pt(10, 0), Qt::ArrowCursor}};
  for (const Case& c : cases) {
    hover(c.at);
    EXPECT_EQ(input()->cursor().shape(), c.shape) << c.at.x();
  }
  press(pt(12, 30));
  dragTo(pt(13, 0));
  EXPECT_EQ(input()->cursor().shape(), Qt::ClosedHandCursor) << "while moving";
  release(pt(13, 0));
  EXPECT_EQ(input()->cursor().shape(), Qt::OpenHandCursor) << "over the moved block again";
}

// "Open Calendar Folder" on a desktop with nothing to open folders: the panel tells where the
// folder is, instead of doing nothing.
TEST_F(PanelInput, CalendarFolderThatCannotBeOpenedIsNamedInTheNotice) {
  test::TempDir empty;
  test::ScopedEnvironment env;
  // An empty directory as PATH leaves no program on the path to open the folder with.
  env.set("PATH", empty.path().string());
  open(at(10));
  // The signal is emitted directly, with no button press.
  emit container->panelView()->openSettings();
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->kind, DayModel::Notice::Kind::failed);
  EXPECT_EQ(model->notice()->message,
            "Couldn't open the calendar folder: " + platform::EventStore::defaultRoot().string());
}

}  // namespace
}  // namespace orvane
