#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "DayModelFixture.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/LineView.h"
#include "Orvane/top/PanelInput.h"
#include "Orvane/top/PanelView.h"
#include "Orvane/top/WindowMotion.h"
#include "Orvane/views/Views.h"
#include "TestSupport/Spin.h"

namespace orvane::test {
namespace {

// A 1440 x 900 first screen at the origin; the pointer, the top panel and the clock are the
// test's to set.
struct FakeSensors : TopSensors {
  Rect frame{0, 0, 1440, 900};
  double topPanel = 24;  // the strip the work area leaves free; 0: the top panel hides itself
  double height = 24;
  std::optional<double> read;
  Point at{700, 450};
  double time = 100;
  std::optional<std::set<std::string>> fullScreen;
  std::optional<std::string> uuid = std::string("DP-1");
  int ticks = 0, refreshes = 0, pointerReads = 0;
  Date date;
  bool absent = false;
  // Set: pointer moves are pushed through `moved` instead of being polled.
  bool pushes = false;
  std::function<void()> moved;

  bool hasScreen() override { return true; }
  Rect screenFrame() override { return frame; }
  Rect visibleFrame() override {
    return Rect{frame.x, frame.y + topPanel, frame.width, frame.height - topPanel};
  }
  double menuBarHeight() override { return height; }
  std::optional<std::string> displayUUID() override { return uuid; }
  std::optional<double> menuBarRead() override { return read; }
  void refreshMenuBarIDs() override { ++refreshes; }
  Point pointer() override {
    ++pointerReads;
    return at;
  }
  double mediaTime() override {
    ++ticks;
    return time;
  }
  Date currentDate() override { return date; }
  std::optional<std::set<std::string>> fullScreenDisplays() override { return fullScreen; }
  bool topPanelAbsent() override { return absent; }
  bool watchPointer(std::function<void()> f) override {
    if (pushes) moved = std::move(f);
    return pushes;
  }
  // Set: the desktop sees the pointer only over our own windows (XWayland).
  bool onlyOwn = false;
  std::vector<QWindow*> ignored;
  bool pointerSeenOnlyOverOwnWindows() override { return onlyOwn; }
  void ignorePointerOver(QWindow* window) override { ignored.push_back(window); }
};

class LineControllerTest : public DayModelTest {
 protected:
  FakeSensors* sensors = nullptr;
  std::unique_ptr<SettingsMenu> settings;
  std::unique_ptr<LineController> line;
  std::vector<TopGeometry> geometries;
  bool pushMoves = false;

  void SetUp() override {
    make(at(10));
    settings = std::make_unique<SettingsMenu>(
        *model, platform::LoginItem(dir.path() / "autostart.desktop", "/bin/true"));
  }
  void TearDown() override {
    line.reset();
    QCoreApplication::processEvents();
  }
  // `live` controllers get their re-checks from the test's scheduler; nothing else of theirs
  // runs, because the tests never spin the event loop for long.
  void start(bool slides = false, bool live = true) {
    auto s = std::make_unique<FakeSensors>();
    s->date = at(11);
    if (slides) s->topPanel = 0;
    s->pushes = pushMoves;
    sensors = s.get();
    line = std::make_unique<LineController>(*model, *settings, live, std::move(s), &scheduler);
    QObject::connect(line.get(), &LineController::geometryUpdated,
                     [this](const TopGeometry& g) { geometries.push_back(g); });
  }
  // The pointer `dy` points below the top edge.
  void pointAt(double dy, double x = 700) { sensors->at = Point{x, sensors->frame.y + dy}; }
  void wait(double seconds) {
    sensors->time += seconds;
    scheduler.advance(seconds);
  }
  // Ticks every 0.25 s for `seconds`, as the repeating timer does.
  void tickFor(double seconds) {
    for (double t = 0; t < seconds; t += 0.25) {
      line->tick(false);
      wait(0.25);
    }
  }
  bool panelShown() { return line->panelMotion().reveal.isShowing; }
};

// The undo ring runs out on the line's clock, the one the rest of the panel reads.
TEST_F(LineControllerTest, TheUndoRingRunsOnTheLinesClock) {
  start();
  CountdownClose* ring = line->container().panelView()->closeButton();
  ring->setTotal(10);
  ring->setNow(at(11));
  ring->setUntil(at(11) + 8);
  EXPECT_DOUBLE_EQ(ring->remaining(), 0.8);
  sensors->date = at(11) + 3;
  EXPECT_DOUBLE_EQ(ring->remaining(), 0.5);
}

TEST_F(LineControllerTest, FirstTickPlacesTheLineUnderAFixedTopPanel) {
  // Also on a first screen that does not start at the desktop's origin.
  for (Point origin : {Point{0, 0}, Point{-1440, -300}}) {
    SCOPED_TRACE(origin.y);
    start(false, false);
    sensors->frame = Rect{origin.x, origin.y, 1440, 900};
    EXPECT_FALSE(line->geometry());
    line->tick(false);
    ASSERT_TRUE(line->geometry());
    EXPECT_EQ(*line->geometry(), (TopGeometry{sensors->frame, 24, true, 25}));
    EXPECT_EQ(line->linePanel().frame(), (Rect{0, 24, 1440, 8}.offsetBy(origin.x, origin.y)));
    EXPECT_TRUE(line->linePanel().isVisible());
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_FALSE(line->panelOpen());
    EXPECT_FALSE(line->hasDwellWork());
    // Closed panels still follow the geometry.
    EXPECT_EQ(line->panelMotion().place, (Rect{8, 25, 1424, 84}.offsetBy(origin.x, origin.y)));
    line.reset();
    geometries.clear();
  }
}

TEST_F(LineControllerTest, RestingOnTheLineOpensThroughTheRecheck) {
  struct Row {
    double dy;
    bool opens;
  };
  // The hit band under a 24 pt top panel is (21, 29] below the top edge.
  for (Row row : {Row{25, true}, Row{28.5, true}, Row{21, false}, Row{30, false}, Row{5, false}}) {
    SCOPED_TRACE(row.dy);
    start();
    pointAt(row.dy);
    line->tick(false);
    EXPECT_FALSE(line->panelOpen());
    EXPECT_EQ(line->hasDwellWork(), row.opens);
    // No further move and no repeating tick: only the re-check.
    wait(0.17);
    EXPECT_EQ(line->panelOpen(), row.opens);
    EXPECT_EQ(panelShown(), row.opens);
    if (row.opens) {
      EXPECT_EQ(line->hoverPanel().frame(), (Rect{8, 25, 1424, 84}));
      EXPECT_TRUE(line->hoverPanel().isVisible());
      EXPECT_EQ(model->now(), at(11));  // a fresh reveal brings the model's time up to date
      EXPECT_EQ(tracked.size(), 1u);
    }
    line.reset();
    tracked.clear();
  }
}

TEST_F(LineControllerTest, LeavingClosesUnlessBusy) {
  struct Row {
    const char* name;
    std::function<void()> busy;
    bool staysOpen;
  };
  std::vector<Row> rows{
      {"idle", [] {}, false},
      {"drafting", [this] { model->dragNew(at(12), at(13)); }, true},
      {"menu open", [this] { settings->isOpen = true; }, true},
      {"held", [this] { line->setHoldOpen(true); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    pointAt(25);
    tickFor(0.5);
    ASSERT_TRUE(line->panelOpen());
    // Anywhere over the panel keeps it open.
    for (double dy : {24.0, 60.0, 110.0}) {
      pointAt(dy, 300);
      line->tick(false);
      EXPECT_TRUE(line->panelOpen()) << dy;
    }
    row.busy();
    pointAt(150);
    line->tick(false);
    EXPECT_EQ(line->panelOpen(), row.staysOpen);
    EXPECT_EQ(panelShown(), row.staysOpen);
    settings->isOpen = false;
    model->cancelDraft();
    line.reset();
  }
}

TEST_F(LineControllerTest, SlidingTopPanelOpensAtOnceAndThePanelFollowsIt) {
  start(true);
  sensors->read = 0;
  pointAt(10);
  line->tick(false);
  EXPECT_FALSE(line->panelOpen());
  EXPECT_EQ(line->linePanel().frame(), (Rect{0, 0, 1440, 8}));  // at the very top
  EXPECT_TRUE(line->isFast());

  sensors->read = 24;
  pointAt(20);
  line->tick(false);
  EXPECT_TRUE(line->panelOpen());  // no dwell
  EXPECT_EQ(line->hoverPanel().frame(), (Rect{8, 24, 1424, 84}));

  // The top panel slides back up: the panel rides along without restarting its reveal.
  line->panelMotion().step(0.1);
  double elapsed = line->panelMotion().reveal.elapsed;
  sensors->read = 12;
  pointAt(12);
  line->tick(false);
  EXPECT_EQ(line->panelMotion().place, (Rect{8, 12, 1424, 84}));
  EXPECT_EQ(line->panelMotion().reveal.elapsed, elapsed);
  EXPECT_EQ(line->linePanel().frame(), (Rect{0, 0, 1440, 8}));

  pointAt(400);
  sensors->read = 0;
  line->tick(false);
  EXPECT_FALSE(line->panelOpen());
  EXPECT_FALSE(line->isFast());
}

// The panel's lower edge, which the onboarding card hangs from, on every frame of its slide.
TEST_F(LineControllerTest, PanelReportsItsLowerEdgeAsItSlides) {
  start();
  std::vector<std::optional<double>> bottoms;
  QObject::connect(line.get(), &LineController::panelMoved,
                   [&](std::optional<double> bottom) { bottoms.push_back(bottom); });
  pointAt(25);
  tickFor(0.5);
  ASSERT_TRUE(line->panelOpen());
  // The content comes down out of the panel's top edge at 25 pt.
  line->panelMotion().step(0.1);
  ASSERT_FALSE(bottoms.empty());
  ASSERT_TRUE(bottoms.back());
  EXPECT_GT(*bottoms.back(), 25);
  EXPECT_LT(*bottoms.back(), 25 + 84);
  line->panelMotion().step(1);
  EXPECT_EQ(bottoms.back(), 25 + 84);
  pointAt(400);
  line->tick(false);
  line->panelMotion().step(1);
  EXPECT_EQ(bottoms.back(), std::nullopt);
}

// Without any panel at the top nothing slides in: resting on the line itself opens the panel.
TEST_F(LineControllerTest, WithoutATopPanelTheLineAtTheEdgeOpensAfterTheDwell) {
  start(true);
  sensors->read = 0;
  pointAt(3);
  line->tick(false);
  EXPECT_FALSE(line->panelOpen());
  wait(0.17);
  EXPECT_TRUE(line->panelOpen());
  EXPECT_EQ(line->hoverPanel().frame(), (Rect{8, 0, 1424, 84}));
}

// Where the reader knows no panel is at the top nothing can slide in: no 60 Hz timer, also
// with the panel open. A self-hiding panel that is slid away keeps it.
TEST_F(LineControllerTest, FastTimerRunsOnlyWhereATopPanelCanSlideIn) {
  for (bool absent : {true, false}) {
    SCOPED_TRACE(absent);
    start(true);
    sensors->read = 0;
    sensors->absent = absent;
    pointAt(3);
    line->tick(false);
    EXPECT_EQ(line->isFast(), !absent);
    wait(0.17);
    ASSERT_TRUE(line->panelOpen());
    pointAt(60);  // resting on the open panel
    line->tick(false);
    EXPECT_TRUE(line->panelOpen());
    EXPECT_EQ(line->isFast(), !absent);
    line.reset();
  }
}

// Pushed pointer moves replace the poll: a burst of them is one sample, and a pointer at rest
// is not read again.
TEST_F(LineControllerTest, PushedPointerMovesAreGatheredAndNotPolled) {
  pushMoves = true;
  start();
  ASSERT_TRUE(sensors->moved);
  sensors->pointerReads = 0;
  test::spinUntil([] { return false; }, 150);
  EXPECT_EQ(sensors->pointerReads, 0) << "no poll between the 0.25 s ticks";

  pointAt(25);  // onto the line
  for (int i = 0; i < 50; ++i) sensors->moved();
  ASSERT_TRUE(test::spinUntil([&] { return line->hasDwellWork(); }, 200));
  EXPECT_LE(sensors->pointerReads, 3);

  // With no move since, the ticks reuse the last read; the next move makes them read again.
  int reads = sensors->pointerReads;
  for (int i = 0; i < 4; ++i) line->tick(false);
  EXPECT_EQ(sensors->pointerReads, reads);
  sensors->moved();
  line->tick(false);
  EXPECT_EQ(sensors->pointerReads, reads + 1);
}

TEST_F(LineControllerTest, SlidingTopPanelNotFoundCountsAsShownAtTheEdge) {
  start(true);
  pointAt(0.5);
  line->tick(false);
  EXPECT_TRUE(line->panelOpen());
  // The cache of its windows was refreshed once per tick before giving up.
  EXPECT_EQ(sensors->refreshes, 2);
}

TEST_F(LineControllerTest, FullScreenDisplayMovesTheLineToTheTopEdgeOnce) {
  start();
  sensors->fullScreen = std::set<std::string>{"DP-1"};
  size_t before = geometries.size();
  line->refreshFullScreen();
  EXPECT_EQ(geometries.size(), before + 1);
  EXPECT_FALSE(line->geometry()->belowMenuBar);
  EXPECT_EQ(line->linePanel().frame(), (Rect{0, 0, 1440, 8}));
  int ticks = sensors->ticks;
  line->refreshFullScreen();  // the same set: nothing happens
  EXPECT_EQ(sensors->ticks, ticks);

  // Another display's full-screen window leaves this one alone.
  sensors->fullScreen = std::set<std::string>{"HDMI-1"};
  line->refreshFullScreen();
  EXPECT_EQ(line->linePanel().frame(), (Rect{0, 24, 1440, 8}));
}

TEST_F(LineControllerTest, HoldOpenAndEscape) {
  start();
  pointAt(500);
  line->setHoldOpen(true);  // ticks at once
  EXPECT_TRUE(panelShown());
  // Escape while held resets the hover state but leaves the panel up.
  model->dragNew(at(12), at(13));
  line->closePanel();
  EXPECT_FALSE(model->draft());
  EXPECT_TRUE(panelShown());
  line->setHoldOpen(false);
  EXPECT_FALSE(panelShown());

  // After Escape the pointer has to leave the line before a new dwell opens it.
  pointAt(25);
  tickFor(0.5);
  ASSERT_TRUE(line->panelOpen());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(line->container().input(), &escape);
  EXPECT_FALSE(panelShown());
  tickFor(1);
  EXPECT_FALSE(line->panelOpen());
  EXPECT_TRUE(line->hasDwellWork());
  pointAt(200);
  line->tick(false);
  pointAt(25);
  tickFor(0.5);
  EXPECT_TRUE(line->panelOpen());
}

TEST_F(LineControllerTest, FarPointerMovesAreThinnedWhileClosed) {
  start();
  int ticks = sensors->ticks;
  pointAt(100);
  for (int i = 0; i < 5; ++i) line->pointerMoved();
  EXPECT_EQ(sensors->ticks, ticks + 1);
  pointAt(30);
  line->pointerMoved();
  pointAt(100);
  line->pointerMoved();
  EXPECT_EQ(sensors->ticks, ticks + 3);
  // While a block is drafted every move ticks.
  model->dragNew(at(12), at(13));
  for (int i = 0; i < 3; ++i) line->pointerMoved();
  EXPECT_EQ(sensors->ticks, ticks + 6);
}

TEST_F(LineControllerTest, NowTagHangsUnderTheLineAndHidesWhileThePanelIsOpen) {
  store.items = {meeting("m", 9, 30, 10, 30)};
  model->reload();
  start();
  ASSERT_TRUE(line->tagMotion().reveal.isShowing);
  NowTagView* view = line->tagView();
  ASSERT_NE(view, nullptr);
  Rect tag = line->tagMotion().place;
  // Under the 8 pt line drawn under the 24 pt top panel.
  EXPECT_EQ(tag.minY(), 24 + 8);
  EXPECT_GE(tag.minX(), 4);
  EXPECT_LE(tag.maxX(), 1440 - 4);
  line->refreshTag();
  EXPECT_EQ(line->tagView(), view);  // the same text keeps its view

  Preferences thin = model->prefs();
  thin.thickLine = false;
  model->setPrefs(thin);  // the tag follows at once
  EXPECT_EQ(line->tagMotion().place.minY(), 24 + 4);

  sensors->date = at(10, 15);  // opening the panel brings the model's time up to date
  pointAt(25);
  tickFor(0.5);
  ASSERT_TRUE(line->panelOpen());
  EXPECT_FALSE(line->tagMotion().reveal.isShowing);
  line->setHidesTag(true);
  pointAt(400);
  line->tick(false);
  EXPECT_FALSE(line->tagMotion().reveal.isShowing);
  line->setHidesTag(false);  // shows it again at once
  EXPECT_TRUE(line->tagMotion().reveal.isShowing);
}

TEST_F(LineControllerTest, RightClickOnThePanelOpensTheSettingsAndKeepsItOpen) {
  start();
  pointAt(25);
  tickFor(0.5);
  ASSERT_TRUE(line->panelOpen());
  bool openUnderMenu = false;
  int items = 0;
  QTimer::singleShot(50, [&] {
    // The pointer leaves the panel while the menu is up.
    pointAt(400);
    line->tick(false);
    openUnderMenu = settings->isOpen && line->panelOpen();
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      items = int(menu->actions().size());
      menu->close();
    }
  });
  QWidget* target = line->container().input();
  QPointF local(40, 40);
  QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);  // returns when the menu has closed
  EXPECT_TRUE(openUnderMenu);
  EXPECT_GT(items, 0);
  EXPECT_FALSE(settings->isOpen);
  EXPECT_FALSE(line->panelOpen());  // the tick after the menu closed
}

TEST_F(LineControllerTest, LosingFocusFinishesOnlyTheNaming) {
  start();
  model->dragNew(at(12), at(13));
  line->windowDidResignKey();
  EXPECT_EQ(model->draft()->kind, DayModel::Draft::Kind::creating);
  model->endDrag();
  ASSERT_EQ(model->draft()->kind, DayModel::Draft::Kind::naming);
  line->windowDidResignKey();
  EXPECT_FALSE(model->draft() && model->draft()->kind == DayModel::Draft::Kind::naming);
}

// Where only our own windows see the pointer (XWayland), the line takes it on the rows of its hit
// band, and while the pointer is on the line or the open panel a see-through guard all around
// them takes it, so that a pointer leaving them is seen to go; on X11 neither.
TEST_F(LineControllerTest, WhereOnlyOurWindowsSeeThePointerTheLineTakesItsBandAndAGuardSurroundsIt) {
  start();
  pointAt(27);
  line->tick(false);
  EXPECT_FALSE(line->linePanel().inputRegion());
  EXPECT_EQ(line->guardPanel(), nullptr);
  line.reset();

  start();
  sensors->onlyOwn = true;
  const Point away{-1e9, -1e9};
  sensors->at = away;
  line->tick(false);
  // Under the 24 px top panel the band is the line's top 6 rows.
  EXPECT_EQ(line->linePanel().inputRegion(), QRegion(0, 0, 1440, 6));
  EXPECT_EQ(line->guardPanel(), nullptr);

  pointAt(27);
  line->tick(false);
  ASSERT_NE(line->guardPanel(), nullptr);
  platform::FloatingPanel& guard = *line->guardPanel();
  EXPECT_TRUE(guard.isVisible());
  EXPECT_EQ(guard.frame(), (Rect{0, 30, 1440, 48}));
  EXPECT_EQ(guard.inputRegion(), QRegion(0, 0, 1440, 48));
  ASSERT_EQ(sensors->ignored.size(), 1u);
  EXPECT_EQ(sensors->ignored[0], guard.windowHandle());

  // Open: the guard reaches 48 px below the panel (25 + 84) and leaves the panel to itself.
  wait(0.2);
  line->tick(false);
  ASSERT_TRUE(line->panelOpen());
  EXPECT_EQ(guard.frame(), (Rect{0, 30, 1440, 109 - 30 + 48}));
  EXPECT_EQ(guard.inputRegion(), QRegion(0, 0, 1440, 127) - QRegion(8, -5, 1424, 84));

  // The pointer crossed into the guard: away; the panel closes and the guard goes.
  sensors->at = away;
  line->tick(false);
  EXPECT_FALSE(line->panelOpen());
  EXPECT_FALSE(guard.isVisible());
  line.reset();

  // At the top edge with no top panel the whole 8 px line is the band.
  start(true);
  sensors->onlyOwn = true;
  sensors->read = 0;
  sensors->at = away;
  line->tick(false);
  EXPECT_EQ(line->linePanel().inputRegion(), QRegion(0, 0, 1440, 8));
}

}  // namespace
}  // namespace orvane::test
