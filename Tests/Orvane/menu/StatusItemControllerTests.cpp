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
  model->setNow(at(15, 0));
  EXPECT_EQ(StatusItemController::lines(*model),
            (std::vector<Line>{Line::header("Now"), Line::text("Free"), Line::header("Next"),
                               Line::text("Nothing else today")}));
}

TEST_F(StatusItemTest, WithoutCalendarAccessOneLineThenTheSettings) {
  for (Access access : {Access::asking, Access::denied}) {
    store.setAccess(access);
    status.reset();
    settings.reset();
    model.reset();
    start(at(10, 0));
    EXPECT_EQ(StatusItemController::lines(*model),
              std::vector<Line>{Line::text("Vantor can't see your calendar")});
    status->menuNeedsUpdate();
    QMenu& menu = status->menu();
    EXPECT_EQ(menu.actions()[0]->text(), "Vantor can't see your calendar");
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
    EXPECT_EQ(menu.actions()[2]->text(), "Day starts at 9:00");
    // The settings still work.
    menu.actions()[5]->trigger();
    EXPECT_EQ(model->prefs().clock, ClockStyle::twelve);
  }
}

TEST_F(StatusItemTest, OpeningTheMenuMovesTheModelsClockAndRebuildsFromScratch) {
  store.items = {meeting("m", 10, 0, 11, 0, "R&D sync")};
  start(at(9, 0));
  EXPECT_TRUE(status->menu().actions().isEmpty());
  clock = at(10, 15);
  status->menuNeedsUpdate();
  EXPECT_EQ(model->now(), at(10, 15));

  auto layout = [&] {
    std::vector<std::string> out;
    for (QAction* a : status->menu().actions()) {
      if (a->isSeparator())
        out.push_back("-");
      else if (!a->isEnabled())
        out.push_back("[" + a->text().toStdString() + "]");
      else
        out.push_back(a->text().toStdString());
    }
    return out;
  };
  std::vector<std::string> first = layout();
  ASSERT_GE(first.size(), 6u);
  // The title's '&' is shown as itself, not taken as a keyboard mnemonic.
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 6),
            (std::vector<std::string>{"[Now]", "R&&D sync until 11:00", "[Next]", "Nothing else today", "-",
                                      "Day starts at 9:00"}));
  EXPECT_EQ(first.back(), "Quit Vantor");
  for (int i : {1, 3}) {
    QAction* line = status->menu().actions()[i];
    EXPECT_TRUE(line->isEnabled());
    EXPECT_FALSE(line->isCheckable());
  }

  // A second opening shows the present state, with nothing left over from the first.
  clock = at(11, 0);
  status->menuNeedsUpdate();
  std::vector<std::string> second = layout();
  EXPECT_EQ(second.size(), first.size());
  EXPECT_EQ(second[1], "Free");
  // The hour menus of the first build go with their items.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(status->menu().findChildren<QMenu*>().size(), 2);
  EXPECT_EQ(status->item().toolTip(), "Vantor");
}

TEST(StatusItemIcon, HorizonBarAndRisingSunInTheSchemesTextColour) {
  // Trays here show icons as they are, so the icon takes the text colour of the light or dark
  // scheme in force when it is drawn.
  QPalette saved = QGuiApplication::palette();
  struct Scheme {
    QColor window, text;
  };
  for (Scheme scheme : {Scheme{QColor(246, 246, 246), QColor(20, 20, 20)},
                        Scheme{QColor(30, 30, 30), QColor(235, 235, 235)}}) {
    QPalette palette = saved;
    palette.setColor(QPalette::Window, scheme.window);
    palette.setColor(QPalette::WindowText, scheme.text);
    QGuiApplication::setPalette(palette);
    SCOPED_TRACE(scheme.text.name().toStdString());
    EXPECT_EQ(StatusItemController::iconColour(), scheme.text);
    QIcon icon = StatusItemController::icon();
    EXPECT_FALSE(icon.isMask());
    QImage image = icon.pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(18, 18));
    auto ink = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 128; };
    // Image rows from the top: the bar covers rows 11-12, the half disc rows 5-10 around x 9.
    EXPECT_TRUE(ink(2, 11) && ink(15, 12) && ink(9, 12));
    EXPECT_FALSE(ink(0, 11) || ink(2, 13) || ink(2, 10));
    EXPECT_TRUE(ink(9, 6) && ink(5, 9) && ink(13, 9));
    EXPECT_FALSE(ink(9, 3) || ink(3, 9) || ink(9, 15));
    QRgb solid = image.pixel(9, 8);
    EXPECT_EQ(qAlpha(solid), 255);
    EXPECT_EQ(QColor(solid).rgb(), scheme.text.rgb());
  }
  QGuiApplication::setPalette(saved);
}

}  // namespace
}  // namespace orvane
