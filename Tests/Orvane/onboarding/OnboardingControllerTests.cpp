#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "OnboardingFixture.h"
#include "Orvane/top/LineController.h"
#include "Orvane/onboarding/OnboardingController.h"
#include "Orvane/top/PanelGeometry.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/top/WindowMotion.h"

namespace orvane::test {
namespace {

// A 1440 x 900 first screen at the origin under a fixed 24-pt top panel; the pointer rests
// far below the top edge.
struct StillSensors : TopSensors {
  Date date;
  bool hasScreen() override { return true; }
  Rect screenFrame() override { return Rect{0, 0, 1440, 900}; }
  Rect visibleFrame() override { return Rect{0, 24, 1440, 876}; }
  double menuBarHeight() override { return 24; }
  std::optional<std::string> displayUUID() override { return std::string("DP-1"); }
  std::optional<double> menuBarRead() override { return std::nullopt; }
  void refreshMenuBarIDs() override {}
  Point pointer() override { return Point{700, 450}; }
  double mediaTime() override { return 100; }
  Date currentDate() override { return date; }
  std::optional<std::set<std::string>> fullScreenDisplays() override { return std::nullopt; }
};

class OnboardingControllerTest : public OnboardingFlowTest {
 protected:
  std::unique_ptr<SettingsMenu> settings;
  std::unique_ptr<LineController> line;
  std::unique_ptr<OnboardingController> card;

  void TearDown() override {
    card.reset();
    line.reset();
    settings.reset();
    settle();
    OnboardingFlowTest::TearDown();
  }
  void build(bool thickLine) {
    card.reset();
    line.reset();
    settings.reset();
    make(at(10));
    Preferences prefs = model->prefs();
    prefs.thickLine = thickLine;
    model->setPrefs(prefs);
    settings = std::make_unique<SettingsMenu>(
        *model, platform::LoginItem(dir.path() / "autostart.desktop", "/bin/true"));
    auto sensors = std::make_unique<StillSensors>();
    sensors->date = at(10);
    line = std::make_unique<LineController>(*model, *settings, false, std::move(sensors), &scheduler);
    card = std::make_unique<OnboardingController>(*model, *line, false, defaults, &scheduler);
    QObject::connect(&card->flow(), &OnboardingFlow::track, [this](const AnalyticsEvent& e) { tracked.push_back(e); });
  }
  double height() { return card->view().sizeHint().height(); }
};

TEST_F(OnboardingControllerTest, CardHangsUnderTheLineAndFollowsThePanel) {
  for (bool thick : {false, true}) {
    SCOPED_TRACE(thick);
    build(thick);
    // Before the line has a geometry the tour restarts but nothing shows.
    card->show();
    EXPECT_FALSE(card->window().isVisible());
    EXPECT_TRUE(line->hidesTag());
    line->tick(true);
    settle();
    EXPECT_FALSE(card->window().isVisible());

    card->show();
    settle();
    double lineBottom = 24 + (thick ? 8 : 4);
    double h = height();
    ASSERT_GT(h, 0);
    EXPECT_EQ(card->motion().place, (Rect{500, lineBottom + 2, 440, h}));
    EXPECT_TRUE(card->window().isVisible());
    EXPECT_FALSE(card->flow().caretX());

    // The panel's lower edge 90 pt below the line takes the card down, and back up.
    emit line->panelMoved(lineBottom + 90);
    EXPECT_EQ(card->motion().place.y, lineBottom + 92);
    // A panel edge above the line's leaves the card under the line.
    emit line->panelMoved(lineBottom - 30);
    EXPECT_EQ(card->motion().place.y, lineBottom + 2);
    emit line->panelMoved(std::nullopt);
    EXPECT_EQ(card->motion().place.y, lineBottom + 2);
  }
}

TEST_F(OnboardingControllerTest, FinishingHidesTheCardAndGivesTheTagBack) {
  build(false);
  line->tick(true);
  card->show();
  settle();
  ASSERT_TRUE(card->motion().reveal.isShowing);
  EXPECT_FALSE(defaults.boolValue(DefaultsKey::onboardingDone));

  card->flow().finish();
  settle();
  EXPECT_FALSE(card->motion().reveal.isShowing);
  // Without a display the test plays the hide to its end.
  card->motion().step(1);
  EXPECT_FALSE(card->window().isVisible());
  EXPECT_FALSE(line->hidesTag());
  EXPECT_FALSE(line->holdOpen());
  EXPECT_TRUE(defaults.boolValue(DefaultsKey::onboardingDone));

  // The tour can be asked for again.
  card->show();
  settle();
  EXPECT_TRUE(card->motion().reveal.isShowing);
  EXPECT_EQ(card->flow().step(), OnboardingStep::welcome);
}

TEST_F(OnboardingControllerTest, FirstBlockStepPointsTheCardAtTheGuideGap) {
  build(false);
  line->tick(true);
  card->show();
  settle();
  for (int hour : {0, 9, 23}) {
    SCOPED_TRACE(hour);
    card->flow().setStep(OnboardingStep::block);
    DateInterval gap(at(hour), at(hour) + 1800);
    line->panelState().setGuideGap(gap);
    settle();
    Rect f = card->frame(*line->geometry());
    double gx = 8 + PanelGeometry(1424, model->split()).xInEitherPart(gap.start + 900);
    // The card stays 8 pt inside the screen; the tab points at the gap's centre.
    double x = std::min(std::max(gx - 220, 8.0), 992.0);
    EXPECT_EQ(f.x, std::round(x));
    ASSERT_TRUE(card->flow().caretX());
    EXPECT_EQ(*card->flow().caretX(), std::round(std::clamp(gx - x, 24.0, 416.0)));
    EXPECT_GE(f.x, 8);
    EXPECT_LE(f.x + 440, 1432);
  }
  line->panelState().setGuideGap(std::nullopt);
  Rect f = card->frame(*line->geometry());
  EXPECT_EQ(f.x, 500);
  EXPECT_FALSE(card->flow().caretX());
}

}  // namespace
}  // namespace orvane::test
