/*
 * Tests StartNoteController, which polls the day model and shows a heads-up note 15 minutes before
 * an event and a start note when it begins. The fixture drives the controller's timers on the
 * manual scheduler, and the wall clock it reads is base + slept + scheduler time: advancing the
 * scheduler moves both, while raising slept jumps only the wall clock. Pointer, screen placement
 * and animation frames come through the environment. Frames never run, so tests read where the
 * note is meant to stand. The tests cover which moments count, the queue order, the 8-second life,
 * the pause between notes and where the note is placed.
 */
#include <gtest/gtest.h>

#include "DayModelFixture.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/StartNoteController.h"
#include "Orvane/top/WindowMotion.h"

namespace orvane {
namespace {

using Placement = StartNoteController::Placement;

// Animation frames that never come: the tests look at where the note is meant to stand.
class IdleFrames : public platform::FrameSource {
 public:
  // Only records the state; no frame is ever delivered.
  void start(std::function<void(const platform::Frame&)>) override { running_ = true; }
  void stop() override { running_ = false; }
  bool isRunning() const override { return running_; }

 private:
  bool running_ = false;
};

// The wall clock and the timers both run on the driven scheduler; `sleep` moves the wall
// clock alone, as a machine that slept.
class StartNoteTest : public test::DayModelTest {
 protected:
  // The wall time when the scheduler's elapsed time is zero.
  Date base{0};
  double slept = 0;
  Point pointer{-500, -500};
  std::unique_ptr<StartNoteController> notes;

  Date wall() const { return base + slept + scheduler.elapsed(); }
  void launch(Date at, std::vector<DayEvent> events, Scheduler* timers = nullptr) {
    store.items = std::move(events);
    make(at);
    model->reload();
    // Chosen so that wall() equals `at` at the moment of launch.
    base = at - scheduler.elapsed();
    StartNoteController::Environment env;
    env.scheduler = timers ? timers : &scheduler;
    // The pointer counts as over the note only when a place is given and contains it.
    env.pointerOver = [this](std::optional<Rect> place) { return place && place->contains(pointer); };
    // A 1440 × 900 screen with a 30 pt menu bar, and the note placed below the bar.
    env.placement = [] { return Placement{Rect{0, 0, 1440, 900}, 30, true}; };
    env.frames = [] { return std::make_unique<IdleFrames>(); };
    notes = std::make_unique<StartNoteController>(
        *model, [this] { return wall(); }, env);
  }
  // Advances the scheduler by the gap to t, so every timer due before t fires on the way.
  void runTo(Date t) { scheduler.advance(t - wall()); }
  void setSwitches(bool before, bool atStart) {
    Preferences p = model->prefs();
    p.noteBefore = before;
    p.noteAtStart = atStart;
    model->setPrefs(p);
  }
  std::optional<std::pair<std::string, NoteKind>> shown() const {
    if (!notes->showing()) return std::nullopt;
    return std::pair{notes->showing()->event.id, notes->showing()->kind};
  }
};

using Shown = std::optional<std::pair<std::string, NoteKind>>;

TEST_F(StartNoteTest, PollingFindsTheHeadsUpAndTheStartOnce) {
  launch(at(9, 40) + 2, {meeting("m", 10, 0, 10, 30, "Review")});
  // Launched at 9:40:02, the heads-up moment is 9:45, so at 9:44:59 nothing is due yet.
  runTo(at(9, 44) + 59);
  EXPECT_EQ(shown(), Shown());
  // By 9:45:05 a poll has found the heads-up.
  runTo(at(9, 45) + 5);
  EXPECT_EQ(shown(), Shown({"m", NoteKind::headsUp}));
  EXPECT_EQ(notes->view()->detailText(), "in 15 min · 10:00");

  // Life runs out after 8 s; nothing comes back until the start.
  runTo(at(9, 45) + 13);
  // 9:45:13 is more than 8 s past the moment the note appeared, so it has gone.
  EXPECT_EQ(shown(), Shown());
  runTo(at(9, 59) + 59);
  EXPECT_EQ(shown(), Shown());
  // The heads-up is not queued again.
  EXPECT_TRUE(notes->queue().empty());
  runTo(at(10, 0) + 5);
  EXPECT_EQ(shown(), Shown({"m", NoteKind::start}));
  EXPECT_EQ(notes->view()->detailText(), "until 10:30");
}

TEST_F(StartNoteTest, OnlyMomentsAfterTheLastCheckAndLessThanAMinuteOld) {
  // Started before launch: no note.
  launch(at(10, 0) + 30, {meeting("early", 10, 0, 11, 0), meeting("late", 10, 5, 11, 0)});
  notes->check();
  EXPECT_EQ(shown(), Shown());

  // The machine sleeps through 10:05 and wakes 2 minutes later: the start is dropped.
  runTo(at(10, 4) + 50);
  // The wall clock jumps from 10:04:50 to 10:07:50 with no timer firing, so 10:05 is now more than
  // a minute old.
  slept = 180;
  notes->check();
  EXPECT_EQ(shown(), Shown());
  EXPECT_TRUE(notes->queue().empty());
  // The check still moves lastCheck to now, so the dropped start is not found later.
  EXPECT_EQ(notes->lastCheck(), wall());
}

TEST_F(StartNoteTest, SwitchedOffChecksStillMoveOn) {
  launch(at(9, 59), {meeting("m", 10, 0, 11, 0)});
  setSwitches(false, false);
  runTo(at(10, 0) + 10);
  EXPECT_EQ(shown(), Shown());
  // The 10:00 start falls before the last check, so switching the start note on afterwards does
  // not bring it back.
  setSwitches(false, true);
  runTo(at(10, 0) + 30);
  EXPECT_EQ(shown(), Shown());

  // Each switch gives its own kind.
  launch(at(9, 44) + 58, {meeting("m", 10, 0, 11, 0)});
  setSwitches(false, true);
  runTo(at(9, 45) + 10);
  EXPECT_EQ(shown(), Shown());
  runTo(at(10, 0) + 3);
  EXPECT_EQ(shown(), Shown({"m", NoteKind::start}));
}

TEST_F(StartNoteTest, HeadsUpsQueueFirstAndNothingIsQueuedTwice) {
  // At 10:00:01 two meetings start and the block's heads-up falls due, as it begins at 10:15.
  launch(at(9, 59) + 58, {meeting("now", 10, 0, 11, 0), block("soon", "Focus", 10, 15, 11, 0),
                          meeting("also", 10, 0, 10, 30, "A")});
  notes->check();  // nothing yet
  runTo(at(10, 0) + 1);
  notes->check();
  // A second check at the same moment finds nothing newer than the first.
  notes->check();  // the clock tick right after the poll
  // The heads-up is shown first, ahead of both starts.
  EXPECT_EQ(shown(), Shown({"soon", NoteKind::headsUp}));
  ASSERT_EQ(notes->queue().size(), 2u);
  EXPECT_EQ(notes->queue()[0].event.id, "also");
  EXPECT_EQ(notes->queue()[1].event.id, "now");
  // The wall clock reaches 10:00:05, and the queue still holds two.
  runTo(at(10, 0) + 5);  // the 5-s poll finds nothing new either
  EXPECT_EQ(notes->queue().size(), 2u);
}

TEST_F(StartNoteTest, CloseShowsTheNextAfterAPauseInTheSameWindow) {
  launch(at(9, 59) + 58, {meeting("a", 10, 0, 11, 0, "A"), meeting("b", 10, 0, 11, 0, "B")});
  runTo(at(10, 0) + 1);
  notes->check();
  ASSERT_EQ(shown(), Shown({"a", NoteKind::start}));
  platform::FloatingPanel* window = notes->panel();

  notes->view()->closeButton()->click();
  EXPECT_EQ(shown(), Shown());
  EXPECT_FALSE(notes->motion()->reveal.isShowing);
  // 0.29 s after closing, the pause is not over yet.
  scheduler.advance(0.29);
  EXPECT_EQ(shown(), Shown());
  scheduler.advance(0.02);
  // By 0.31 s the next queued start is shown.
  EXPECT_EQ(shown(), Shown({"b", NoteKind::start}));
  // The next note reuses the same panel.
  EXPECT_EQ(notes->panel(), window);
  EXPECT_EQ(notes->view()->event().title, "B");
  // The next note's countdown begins full.
  EXPECT_DOUBLE_EQ(notes->countdown().remaining(), 1);
}

TEST_F(StartNoteTest, CountdownStandsStillWhileThePointerRests) {
  launch(at(9, 59) + 58, {meeting("m", 10, 0, 11, 0)});
  runTo(at(10, 0) + 1);
  notes->check();
  ASSERT_TRUE(notes->showing());
  scheduler.advance(2);
  double before = notes->countdown().remaining();
  // remaining() is the fraction of the 8 s left: 2 s in, 6/8.
  EXPECT_NEAR(before, 6.0 / 8, 0.01);

  Rect place = notes->motion()->place;
  pointer = {place.midX(), place.midY()};
  scheduler.advance(2);
  // With the pointer on the note, the countdown stands still.
  EXPECT_DOUBLE_EQ(notes->countdown().remaining(), before);
  // The note's top pixel row is on it; the row under its bottom edge is not.
  pointer = {place.midX(), place.minY()};
  // The top edge counts as on the note.
  scheduler.advance(3);
  EXPECT_DOUBLE_EQ(notes->countdown().remaining(), before);
  // The bottom edge does not count, so the countdown runs again.
  pointer = {place.midX(), place.maxY()};
  scheduler.advance(0.5);
  EXPECT_LT(notes->countdown().remaining(), before);
  pointer = {-500, -500};
  // The countdown has run for 2 + 0.5 + 5.4 = 7.9 s, paused for the other 5 s, so the note is
  // still shown.
  scheduler.advance(5.4);  // 12.9 s in all
  EXPECT_TRUE(notes->showing());
  scheduler.advance(0.2);
  // At 8.1 s of counting the note is gone.
  EXPECT_FALSE(notes->showing());
}

// Timers that fire a few milliseconds late, as real ones do (whole milliseconds, a busy loop).
class LateTimers : public Scheduler {
 public:
  // Each timer fires `late` seconds after the time asked for.
  LateTimers(test::ManualScheduler& inner, TimeInterval late) : inner_(inner), late_(late) {}
  std::unique_ptr<ScheduledWork> after(TimeInterval seconds, std::function<void()> work) override {
    return inner_.after(seconds + late_, std::move(work));
  }
  TimeInterval elapsed() const override { return inner_.elapsed(); }

 private:
  test::ManualScheduler& inner_;
  TimeInterval late_;
};

TEST_F(StartNoteTest, ANoteStaysEightSecondsAlsoWhenEachFrameIsLate) {
  LateTimers late(scheduler, 0.004);
  launch(at(9, 59) + 58, {meeting("m", 10, 0, 11, 0)}, &late);
  runTo(at(10, 0) + 1);
  notes->check();
  ASSERT_TRUE(notes->showing());
  // Even with every timer 4 ms late, half is left after 4 s.
  scheduler.advance(4);
  EXPECT_NEAR(notes->countdown().remaining(), 0.5, 0.01);
  // At 7.95 s the note is still there, and by 8.05 s it is gone, so the lateness does not stretch
  // its life.
  scheduler.advance(3.95);
  EXPECT_TRUE(notes->showing());
  scheduler.advance(0.1);
  EXPECT_FALSE(notes->showing());
}

TEST_F(StartNoteTest, PlacedUnderTheTopPanelWithTheLineGap) {
  struct Case {
    Placement placement;
    double w, h;
    Rect frame;
  };
  for (const Case& c : std::vector<Case>{
           {{{0, 0, 1440, 900}, 30, true}, 301, 34, {570, 42, 301, 34}},  // 569.5 rounds up
           {{{0, 0, 1440, 900}, 30, false}, 300, 34, {570, 12, 300, 34}},
           {{{-1000, -300, 1000, 800}, 24, true}, 99, 34, {-550, -264, 99, 34}},  // -550.5 rounds away
       })
    EXPECT_EQ(StartNoteController::noteFrame(c.placement, c.w, c.h), c.frame);

  launch(at(9, 59) + 58, {meeting("m", 10, 0, 11, 0)});
  runTo(at(10, 0) + 1);
  notes->check();
  QSize size = notes->view()->sizeHint();
  EXPECT_EQ(notes->motion()->place,
            StartNoteController::noteFrame({{0, 0, 1440, 900}, 30, true}, size.width(), size.height()));
  // The gap is 4 with the thick line and 8 with the thin one.
  EXPECT_EQ(notes->motion()->gap, 4);  // thick line

  Preferences p = model->prefs();
  p.thickLine = false;
  model->setPrefs(p);
  // Closing and adding a start at 10:01 makes a new note that is placed under the new preferences.
  notes->close();
  store.items.push_back(meeting("n", 10, 1, 11, 0));
  model->reload();
  runTo(at(10, 1) + 5);
  ASSERT_TRUE(notes->showing());
  EXPECT_EQ(notes->motion()->gap, 8);
}

TEST_F(StartNoteTest, TheLineGeometryPlacesTheNoteOnceItHasOne) {
  launch(at(9, 59) + 58, {meeting("a", 10, 0, 11, 0, "A"), meeting("b", 10, 0, 11, 0, "B")});
  SettingsMenu settings(*model, platform::LoginItem(dir.path() / "autostart.desktop", "/bin/true"));
  {
    // The LineController is scoped to this block, so it is destroyed before the second note shows.
    LineController line(*model, settings, false,
                        std::make_unique<SystemTopSensors>([this] { return wall(); }));
    notes->setLine(&line);
    // The line's screen is 1000 pt wide from x = 100, so a note centred on it has its middle at
    // 600.
    line.apply(TopReading{Rect{100, 0, 1000, 700}, Point{-1, -1}, 28, false, std::nullopt, 0}, true);
    ASSERT_TRUE(line.geometry());
    const TopGeometry& g = *line.geometry();
    runTo(at(10, 0) + 1);
    notes->check();
    ASSERT_TRUE(notes->showing());
    QSize size = notes->view()->sizeHint();
    EXPECT_EQ(notes->motion()->place,
              StartNoteController::noteFrame({g.screen, g.menuBarHeight, g.belowMenuBar}, size.width(),
                                             size.height()));
    EXPECT_EQ(notes->motion()->place.midX(), 600);
    notes->close();
  }
  // The line is gone: the screen serves again.
  scheduler.advance(0.3);
  ASSERT_TRUE(notes->showing());
  QSize size = notes->view()->sizeHint();
  EXPECT_EQ(notes->motion()->place,
            StartNoteController::noteFrame({{0, 0, 1440, 900}, 30, true}, size.width(), size.height()));
}

}  // namespace
}  // namespace orvane
