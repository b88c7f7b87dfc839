#include <gtest/gtest.h>

#include <memory>

#include "DayModelFixture.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/onboarding/OnboardingController.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/StartNoteController.h"
#include "Orvane/top/WindowMotion.h"
#include "TestSupport/ManualFrames.h"
#include "TestSupport/ScopedEnvironment.h"
#include "X11Support.h"

// Each kind of window at the top of the screen, driven by its own controller through hiding,
// resizing and showing again, against the input shape the X server itself holds: a window
// takes clicks exactly where it is drawn, or nowhere while it lets them through.
namespace orvane::test {
namespace {

// The first screen under a 24 px top panel; its width, and whether the pointer is seen only
// over our own windows, are the test's to set.
struct ScreenSensors : TopSensors {
  double width = 1280;
  bool ownWindowsOnly = false;
  Date date;

  bool hasScreen() override { return true; }
  Rect screenFrame() override { return Rect{0, 0, width, 800}; }
  Rect visibleFrame() override { return Rect{0, 24, width, 776}; }
  double menuBarHeight() override { return 24; }
  std::optional<std::string> displayUUID() override { return std::string("DP-1"); }
  std::optional<double> menuBarRead() override { return std::nullopt; }
  void refreshMenuBarIDs() override {}
  Point pointer() override { return Point{width / 2, 400}; }
  double mediaTime() override { return 100; }
  Date currentDate() override { return date; }
  std::optional<std::set<std::string>> fullScreenDisplays() override { return std::nullopt; }
  bool pointerSeenOnlyOverOwnWindows() override { return ownWindowsOnly; }
};

class InputShapeX11 : public DayModelTest {
 protected:
  std::unique_ptr<OtherClient> other;
  std::unique_ptr<SettingsMenu> settings;
  ScreenSensors* sensors = nullptr;
  std::unique_ptr<LineController> line;

  void TearDown() override { line.reset(); }

  // The model at 10:00 and the line on it, placed once.
  void start() {
    other = std::make_unique<OtherClient>();
    make(at(10));
    model->reload();
    settings = std::make_unique<SettingsMenu>(
        *model, platform::LoginItem(dir.path() / "autostart.desktop", "/bin/true"));
    auto s = std::make_unique<ScreenSensors>();
    s->date = at(10);
    sensors = s.get();
    line = std::make_unique<LineController>(*model, *settings, false, std::move(s), &scheduler);
    line->tick(true);
  }

  // Whether the server takes clicks on exactly `expected` of the window (window pixels).
  ::testing::AssertionResult takesClicksOn(QWidget& window, const QRegion& expected) {
    QRegion seen;
    if (waitFor([&] { return (seen = other->inputShape(xcb_window_t(window.winId()))) == expected; }, 3000))
      return ::testing::AssertionSuccess();
    const QRect b = seen.boundingRect();
    return ::testing::AssertionFailure()
           << "the server takes clicks on " << b.width() << "x" << b.height() << " at " << b.x() << ","
           << b.y() << " in " << seen.rectCount() << " rectangles, of a window of " << window.width() << "x"
           << window.height();
  }
  // The panel held open or let go, as the first-run card does.
  void open(bool hold) {
    line->setHoldOpen(hold);
    line->tick(false);
  }
  ::testing::AssertionResult takesClicksEverywhere(QWidget& window) {
    return takesClicksOn(window, QRegion(0, 0, window.width(), window.height()));
  }
};

TEST_F(InputShapeX11, LinePanelAndTagAfterTheScreenGrows) {
  REQUIRE_X11();
  start();
  platform::FloatingPanel& panel = line->hoverPanel();
  platform::FloatingPanel& tag = *line->tagMotion().window();
  ASSERT_TRUE(line->linePanel().isVisible());
  EXPECT_TRUE(takesClicksOn(line->linePanel(), QRegion())) << "on X11 the line lets every click through";

  open(true);
  ASSERT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.width(), 1264);
  EXPECT_TRUE(takesClicksEverywhere(panel));
  open(false);
  line->panelMotion().step(1);
  ASSERT_FALSE(panel.isVisible());

  // The first screen grows while the panel is away, and the panel comes down again.
  sensors->width = 1920;
  line->tick(true);
  open(true);
  ASSERT_TRUE(panel.isVisible());
  ASSERT_EQ(panel.width(), 1904);
  EXPECT_TRUE(takesClicksEverywhere(panel));
  EXPECT_TRUE(takesClicksOn(line->linePanel(), QRegion()));
  if (tag.isVisible()) {
    EXPECT_TRUE(takesClicksOn(tag, QRegion())) << "the now tag never takes clicks";
  }

  // Where only our own windows see the pointer, the line takes it on its hit band, which
  // follows the line's width.
  sensors->ownWindowsOnly = true;
  line->tick(true);
  const int band = line->linePanel().inputRegion().value_or(QRegion()).boundingRect().height();
  ASSERT_GT(band, 0);
  EXPECT_TRUE(takesClicksOn(line->linePanel(), QRegion(0, 0, 1920, band)));
  sensors->width = 1600;
  line->tick(true);
  EXPECT_TRUE(takesClicksOn(line->linePanel(), QRegion(0, 0, 1600, band)));
}

TEST_F(InputShapeX11, TheWelcomeCardShownAgainAfterASmallerLastStep) {
  REQUIRE_X11();
  ScopedEnvironment env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", (dir.path() / ".config").string());
  start();
  OnboardingController card(*model, *line, false, defaults, &scheduler);
  card.show();
  ASSERT_TRUE(card.window().isVisible());
  EXPECT_TRUE(takesClicksEverywhere(card.window()));
  const int welcome = card.window().height();

  card.flow().setStep(OnboardingStep::start);
  card.flow().stepChanged();
  ASSERT_NE(card.window().height(), welcome) << "the last step's card has a size of its own";
  EXPECT_TRUE(takesClicksEverywhere(card.window()));
  card.flow().finish();
  card.motion().step(1);
  ASSERT_FALSE(card.window().isVisible());

  // Asked for again from the menu: the welcome card, at its own size.
  card.show();
  ASSERT_TRUE(card.window().isVisible());
  ASSERT_EQ(card.window().height(), welcome);
  EXPECT_TRUE(takesClicksEverywhere(card.window()));
}

TEST_F(InputShapeX11, ANoteWiderThanTheOneBefore) {
  REQUIRE_X11();
  start();
  store.items = {meeting("short", 10, 1, 10, 30, "A"),
                 meeting("long", 10, 1, 10, 30, "Quarterly planning review with the whole product group")};
  model->reload();
  ManualFrames* frames = nullptr;
  StartNoteController::Environment environment;
  environment.scheduler = &scheduler;
  environment.pointerOver = [](std::optional<Rect>) { return false; };
  environment.placement = [] { return StartNoteController::Placement{Rect{0, 0, 1280, 800}, 24, true}; };
  environment.frames = [&] {
    auto f = std::make_unique<ManualFrames>();
    frames = f.get();
    return f;
  };
  const Date begin = at(10);
  const double elapsedBefore = scheduler.elapsed();
  StartNoteController notes(
      *model, [&] { return begin + scheduler.elapsed() - elapsedBefore; }, environment);
  auto settle = [&] {
    for (double t = 0; frames && frames->frame(t);) t += 0.05;
  };

  scheduler.advance(61);
  notes.check();
  ASSERT_TRUE(notes.showing());
  ASSERT_TRUE(notes.panel());
  platform::FloatingPanel& window = *notes.panel();
  settle();
  EXPECT_TRUE(takesClicksEverywhere(window));
  const int first = window.width();

  // Closed and gone, then the next note comes in the same window.
  notes.close();
  settle();
  ASSERT_FALSE(window.isVisible());
  scheduler.advance(StartNoteController::pause);
  ASSERT_TRUE(notes.showing());
  settle();
  ASSERT_TRUE(window.isVisible());
  ASSERT_NE(window.width(), first);
  EXPECT_TRUE(takesClicksEverywhere(window));
}

}  // namespace
}  // namespace orvane::test
