/*
 * Tests StatusItemController in three parts. First, the static lines text for now and next.
 * Second, a tray menu built once and updated in place as the model, the access and the settings
 * change. Third, the icon on dark and light panels at 1x and 2x. The clock lambda reads the
 * fixture's clock field, so a test can move the present before the menu opens.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <vector>

#include "DayModelFixture.h"
#include "IconContrast.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/menu/StatusItemController.h"
#include "Platform/system/LoginItem.h"

namespace orvane {
namespace {

using Line = StatusItemController::Line;

class StatusItemTest : public test::DayModelTest {
 protected:
  test::TempDir config;
  std::unique_ptr<SettingsMenu> settings;
  std::unique_ptr<StatusItemController> status;
  Date clock;

  // reload runs before the controller exists, and status is built last because it takes both the
  // model and the settings.
  void start(Date now) {
    make(now);
    model->reload();
    settings = std::make_unique<SettingsMenu>(
        *model, platform::LoginItem(config / "autostart" / "vantor.desktop", "/usr/bin/vantor"));
    clock = now;
    status = std::make_unique<StatusItemController>(*model, *settings, [this] { return clock; });
  }
};

TEST_F(StatusItemTest, LinesTellWhatIsOnNowAndNext) {
  store.items = {meeting("m", 10, 0, 11, 0, "Standup"), block("b", "Write", 14, 0, 15, 0)};
  start(at(10, 30));
  EXPECT_EQ(StatusItemController::lines(*model),
            (std::vector<Line>{Line::header("Now"), Line::text("Standup until 11:00"), Line::header("Next"),
                               Line::text("Write at 14:00")}));
  // At 15:00 the meeting is over and so is the block ending at 15:00, so Now reads Free and Next
  // has nothing left.
  model->setNow(at(15, 0));
  EXPECT_EQ(StatusItemController::lines(*model),
            (std::vector<Line>{Line::header("Now"), Line::text("Free"), Line::header("Next"),
                               Line::text("Nothing else today")}));
}

TEST_F(StatusItemTest, WithoutCalendarAccessOneLineThenTheSettings) {
  for (Access access : {Access::asking, Access::denied}) {
    store.setAccess(access);
    // The objects are torn down in reverse of start's order, because each is built on the one made
    // before it.
    status.reset();
    settings.reset();
    model.reset();
    start(at(10, 0));
    EXPECT_EQ(StatusItemController::lines(*model),
              std::vector<Line>{Line::text("Vantor can't see your calendar")});
    status->menuNeedsUpdate();
    QList<QAction*> shown;
    for (QAction* a : status->menu().actions())
      if (a->isVisible()) shown.push_back(a);
    EXPECT_EQ(shown[0]->text(), "Vantor can't see your calendar");
    EXPECT_TRUE(shown[1]->isSeparator());
    EXPECT_EQ(shown[2]->text(), "Day starts at 9:00");
    // The settings still work.
    shown[5]->trigger();
    EXPECT_EQ(model->prefs().clock, ClockStyle::twelve);
  }
}

TEST_F(StatusItemTest, TheMenuIsMadeOnceAndKeptCurrentInPlace) {
  store.items = {meeting("m", 10, 0, 11, 0, "R&D sync")};
  start(at(9, 0));
  auto layout = [&] {
    std::vector<std::string> out;
    for (QAction* a : status->menu().actions()) {
      if (!a->isVisible()) continue;
      if (a->isSeparator())
        out.push_back("-");
      else if (!a->isEnabled())
        out.push_back("[" + a->text().toStdString() + "]");
      else
        out.push_back(a->text().toStdString());
    }
    return out;
  };
  // Complete before it ever opens: a tray host may read it at any time.
  std::vector<std::string> first = layout();
  ASSERT_GE(first.size(), 6u);
  // Disabled items are shown in brackets, so Now and Next are headers; the '&' in the title
  // appears doubled in the action text.
  EXPECT_EQ(
      std::vector<std::string>(first.begin(), first.begin() + 6),
      (std::vector<std::string>{"[Now]", "Free", "[Next]", "R&&D sync at 10:00", "-", "Day starts at 9:00"}));
  EXPECT_EQ(first.back(), "Quit Vantor");
  QList<QAction*> items = status->menu().actions();

  // Opening it moves the model to the present moment; the same items show the new texts.
  clock = at(10, 15);
  // On aboutToShow the controller reads its clock lambda and sets the model's now to 10:15.
  emit status->menu().aboutToShow();
  EXPECT_EQ(model->now(), at(10, 15));
  EXPECT_EQ(status->menu().actions(), items);
  std::vector<std::string> second = layout();
  // The title's '&' is shown as itself, not taken as a keyboard mnemonic.
  EXPECT_EQ(second[1], "R&&D sync until 11:00");
  EXPECT_EQ(second[3], "Nothing else today");
  for (int i : {1, 3}) {
    QAction* line = status->menu().actions()[i];
    EXPECT_TRUE(line->isEnabled());
    EXPECT_FALSE(line->isCheckable());
  }

  // The day moving on, the access and the settings change the items without an opening.
  model->setNow(at(11, 0));
  EXPECT_EQ(layout()[1], "Free");
  WorkHours hours = model->workHours();
  hours.startMinute = 600;
  model->setWorkHours(hours);
  EXPECT_EQ(layout()[5], "Day starts at 10:00");
  store.setAccess(Access::denied);
  model->reload();
  EXPECT_EQ(layout()[0], "Vantor can't see your calendar");
  EXPECT_EQ(layout()[1], "-");
  EXPECT_EQ(status->menu().actions(), items);
  // Two submenus exist, the start and end hour choices of the settings part, so no updates added
  // new menus.
  EXPECT_EQ(status->menu().findChildren<QMenu*>().size(), 2);
}

// The icon must be visible on black, on the middle panel colour and on white. seen is given the
// scale, side / 18, which is 1 or 2.
TEST(StatusItemIcon, HorizonAndRisingSunShowOnDarkAndLightPanelsAt1xAnd2x) {
  QIcon icon = StatusItemController::icon();
  EXPECT_FALSE(icon.isMask());
  QList<QSize> sizes = icon.availableSizes();
  for (int side : {18, 36}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
  for (int side : {18, 36}) {
    QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(side, side));
    for (QColor panel : {QColor(Qt::black), QColor(0x31363b), QColor(Qt::white)}) {
      test::IconVisibility seen = test::visibility(image, panel);
      EXPECT_TRUE(seen.seen(side / 18)) << side << " px on " << panel.name().toStdString();
    }
    if (side != 18) continue;
    // ink means more than half opaque and light means a grey level above 200, so the dark edge at
    // (9, 4) is ink but not light.
    auto ink = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 128; };
    auto light = [&](int x, int y) { return qGray(image.pixel(x, y)) > 200; };
    // Image rows from the top: the bar covers rows 11-12, the half disc rows 5-10 around x 9,
    // each in the light glyph colour; the dark edge rings them, and nothing lies beyond it.
    EXPECT_TRUE(light(2, 11) && light(15, 12) && light(9, 12));
    EXPECT_TRUE(light(9, 6) && light(5, 9) && light(13, 9));
    EXPECT_TRUE(ink(9, 4) && !light(9, 4));
    EXPECT_FALSE(ink(9, 2) || ink(2, 8) || ink(9, 16));
  }
}

}  // namespace
}  // namespace orvane
