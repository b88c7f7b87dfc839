/*
 * Drives SettingsMenu through real QMenu actions on the day-model fixture. It covers the item
 * list, the work-hour submenus, the switches, the clock style, the signals and the login entry.
 * Each choice is checked both in the model and in the saved defaults, since open connects
 * persistence before the menu is made. A menu reads its states only when built, so tests call open
 * again to see a change.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "DayModelFixture.h"
#include "Orvane/app/App.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/LoginItem.h"
#include "TestSupport/Files.h"

namespace orvane {
namespace {

using Status = platform::LoginItem::Status;

// The items of a menu as "text" (separators as "-"), in order.
std::vector<std::string> texts(const QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

// A missing item is reported as a non-fatal failure and yields nullptr, which is why choose
// asserts on the result before triggering it.
QAction* find(const QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  ADD_FAILURE() << "no item " << text.toStdString();
  return nullptr;
}

// A settings menu on the fixture's model, saving to its defaults as the program does, with
// the login entry in the temporary folder.
class SettingsMenuTest : public test::DayModelTest {
 protected:
  test::TempDir config;
  // The desktop file lives under the temporary config folder, so registering and unregistering
  // only write there.
  platform::LoginItem login{config / "autostart" / "vantor.desktop", "/opt/Vantor App/vantor"};
  std::unique_ptr<SettingsMenu> settings;
  std::unique_ptr<QMenu> menu;

  // Model, persistence and SettingsMenu are made only on the first call, or after a test resets
  // model, so hours counts only then. Every call builds a fresh QMenu that shows the current
  // states.
  void open(WorkHours hours = WorkHours(540, 1080)) {
    if (!model) {
      make(at(10, 0), hours);
      AppDelegate::connectPersistence(*model, defaults);
      settings = std::make_unique<SettingsMenu>(*model, login);
    }
    menu = std::make_unique<QMenu>();
    settings->addItems(*menu);
  }
  // Chooses an hour from the submenu of item 1 or 2.
  void choose(int item, const QString& hour) {
    // Item 0 holds the start-hour submenu and item 1 the end-hour one, as the item order in the
    // first test shows.
    QMenu* hours = menu->actions()[item]->menu();
    ASSERT_TRUE(hours);
    QAction* a = find(*hours, hour);
    ASSERT_TRUE(a);
    a->trigger();
  }
};

TEST_F(SettingsMenuTest, ItemsInOrderWithTheirStates) {
  open();
  EXPECT_EQ(texts(*menu), (std::vector<std::string>{
                              "Day starts at 9:00", "Day ends at 18:00", "-", "24-hour clock",
                              "Note 15 min before", "Note at start", "-", "Thick line", "Show what's on now",
                              "-", "Launch at login", "Share anonymous usage", "-", "Check for Updates…",
                              "Show the Welcome Steps", "-", "Quit Vantor"}));
  for (const char* on : {"24-hour clock", "Note 15 min before", "Note at start", "Thick line",
                         "Show what's on now", "Share anonymous usage"}) {
    SCOPED_TRACE(on);
    EXPECT_TRUE(find(*menu, on)->isCheckable());
    EXPECT_TRUE(find(*menu, on)->isChecked());
  }
  EXPECT_FALSE(find(*menu, "Launch at login")->isChecked());
  EXPECT_TRUE(
      find(*menu, "Share anonymous usage")
          ->toolTip()
          .startsWith("Sends counts like app opens and blocks added, with your screen size and a random ID."));

  // Start choices run from 5:00 to 12:00; end choices begin at 13:00 and end at 24:00.
  QMenu* starts = menu->actions()[0]->menu();
  QMenu* ends = menu->actions()[1]->menu();
  ASSERT_TRUE(starts && ends);
  EXPECT_EQ(texts(*starts),
            (std::vector<std::string>{"5:00", "6:00", "7:00", "8:00", "9:00", "10:00", "11:00", "12:00"}));
  EXPECT_EQ(texts(*ends).front(), "13:00");
  EXPECT_EQ(texts(*ends).back(), "24:00");
  EXPECT_TRUE(find(*starts, "9:00")->isChecked());
  EXPECT_FALSE(find(*starts, "10:00")->isChecked());
  EXPECT_TRUE(find(*ends, "18:00")->isChecked());
}

// Hours are minutes since midnight, so 540 is 9:00. From 9:00-10:00, choosing a 10:00 start would
// leave no hour, so the end moves to 11:00 (600, 660). From 12:30-14:00, choosing a 13:00 end
// pulls the start back to 12:00 (720, 780).
TEST_F(SettingsMenuTest, WorkHourRulesKeepAnHourBetweenStartAndEnd) {
  struct Row {
    const char* name;
    WorkHours from;
    int item;
    const char* hour;
    WorkHours want;
  } rows[] = {
      {"start pushes the end", WorkHours(540, 600), 0, "10:00", WorkHours(600, 660)},
      {"end pulls the start", WorkHours(750, 840), 1, "13:00", WorkHours(720, 780)},
      {"start within the day", WorkHours(540, 1080), 0, "12:00", WorkHours(720, 1080)},
      {"end at midnight", WorkHours(540, 1080), 1, "24:00", WorkHours(540, 1440)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // settings is built on *model, so it is destroyed first; with model empty, open rebuilds both
    // from r.from.
    settings.reset();
    model.reset();
    open(r.from);
    choose(r.item, r.hour);
    EXPECT_EQ(model->workHours(), r.want);
    EXPECT_EQ(defaults.integer("workStartMinute"), r.want.startMinute);
    EXPECT_EQ(defaults.integer("workEndMinute"), r.want.endMinute);
  }
}

// 570 minutes is 9:30: the label keeps the minutes, and no whole-hour entry equals it, so none is
// checked.
TEST_F(SettingsMenuTest, AnOffGridStartShowsItsMinutesAndChecksNoHour) {
  open(WorkHours(570, 1080));
  EXPECT_EQ(menu->actions()[0]->text(), "Day starts at 9:30");
  for (QAction* hour : menu->actions()[0]->menu()->actions()) EXPECT_FALSE(hour->isChecked());
}

// Every switch starts on, so one trigger turns its field off. The member pointer lets a single
// loop compare the whole Preferences against a copy, which also catches any other field that
// changes.
TEST_F(SettingsMenuTest, SwitchesFlipOnePreferenceAndSaveIt) {
  struct Row {
    const char* item;
    const char* key;
    bool Preferences::*field;
  } rows[] = {
      {"Note 15 min before", "noteBefore", &Preferences::noteBefore},
      {"Note at start", "noteAtStart", &Preferences::noteAtStart},
      {"Thick line", "thickLine", &Preferences::thickLine},
      {"Show what's on now", "nowTag", &Preferences::nowTag},
      {"Share anonymous usage", "shareUsage", &Preferences::shareUsage},
  };
  open();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.item);
    Preferences before = model->prefs();
    find(*menu, r.item)->trigger();
    Preferences want = before;
    want.*r.field = false;
    EXPECT_EQ(model->prefs(), want);
    EXPECT_EQ(defaults.boolean(r.key), false);
    // The menu's states are read when it is built, so the next one shows the change.
    open();
    EXPECT_FALSE(find(*menu, r.item)->isChecked());
    find(*menu, r.item)->trigger();
    EXPECT_EQ(model->prefs(), before);
    EXPECT_EQ(defaults.boolean(r.key), true);
    open();
  }
}

// Turning the switch off stores "twelve". The next menu then shows 540 as 9:00 AM and the last end
// choice, 24:00, as 12:00 AM.
TEST_F(SettingsMenuTest, ClockStyleSwitchesAndTheNextMenuUsesIt) {
  open(WorkHours(540, 1080));
  find(*menu, "24-hour clock")->trigger();
  EXPECT_EQ(model->prefs().clock, ClockStyle::twelve);
  EXPECT_EQ(defaults.string("clockStyle"), "twelve");
  open();
  EXPECT_FALSE(find(*menu, "24-hour clock")->isChecked());
  EXPECT_EQ(menu->actions()[0]->text(), "Day starts at 9:00 AM");
  EXPECT_EQ(menu->actions()[1]->text(), "Day ends at 6:00 PM");
  EXPECT_EQ(texts(*menu->actions()[1]->menu()).back(), "12:00 AM");
  find(*menu, "24-hour clock")->trigger();
  EXPECT_EQ(model->prefs().clock, ClockStyle::twentyFour);
}

// Each connected listener runs once per trigger. After settings is destroyed the menu's actions
// remain but do nothing: Thick line stays on and no update signal arrives.
TEST_F(SettingsMenuTest, ItemsSignalEveryListenerAndItemsOutlivingTheSettingsDoNothing) {
  open();
  // No listener: nothing happens.
  find(*menu, "Check for Updates…")->trigger();
  find(*menu, "Show the Welcome Steps")->trigger();
  int updates = 0, tours = 0, otherTours = 0;
  QObject::connect(settings.get(), &SettingsMenu::checkUpdatesRequested, [&] { ++updates; });
  QObject::connect(settings.get(), &SettingsMenu::showTourRequested, [&] { ++tours; });
  // A second listener does not replace the first.
  QObject::connect(settings.get(), &SettingsMenu::showTourRequested, [&] { ++otherTours; });
  find(*menu, "Check for Updates…")->trigger();
  find(*menu, "Show the Welcome Steps")->trigger();
  find(*menu, "Show the Welcome Steps")->trigger();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(tours, 2);
  EXPECT_EQ(otherTours, 2);

  settings.reset();
  find(*menu, "Thick line")->trigger();
  find(*menu, "Check for Updates…")->trigger();
  EXPECT_TRUE(model->prefs().thickLine);
  EXPECT_EQ(updates, 1);
}

// Replacing the autostart folder with a plain file makes registration fail, so the rebuilt menu
// still shows the item unchecked.
TEST_F(SettingsMenuTest, LaunchAtLoginTogglesTheEntry) {
  open();
  find(*menu, "Launch at login")->trigger();
  EXPECT_EQ(login.status(), Status::enabled);
  open();
  EXPECT_TRUE(find(*menu, "Launch at login")->isChecked());
  find(*menu, "Launch at login")->trigger();
  EXPECT_EQ(login.status(), Status::notRegistered);
  open();
  EXPECT_FALSE(find(*menu, "Launch at login")->isChecked());

  // A failure is logged, and the menu shows the unchanged state next time.
  std::filesystem::remove_all(config / "autostart");
  test::writeFile(config / "autostart", "a file");
  find(*menu, "Launch at login")->trigger();
  open();
  EXPECT_FALSE(find(*menu, "Launch at login")->isChecked());
}

// registerLoginOnce registers only while didOfferLoginItem is unset, and it sets that flag
// whatever the outcome.
TEST_F(SettingsMenuTest, LoginItemIsOfferedOnTheFirstLaunchOnly) {
  SettingsMenu::registerLoginOnce(defaults, login);
  EXPECT_EQ(defaults.boolean("didOfferLoginItem"), true);
  EXPECT_EQ(login.status(), Status::enabled);
  // Turned off by the user, it stays off on later launches.
  ASSERT_TRUE(login.unregisterItem());
  SettingsMenu::registerLoginOnce(defaults, login);
  EXPECT_EQ(login.status(), Status::notRegistered);

  // A failed first registration is not tried again.
  test::TempDir other;
  platform::UserDefaults fresh("com.vantor", other.path());
  test::writeFile(other / "autostart", "a file");
  platform::LoginItem blocked(other / "autostart" / "vantor.desktop", "/usr/bin/vantor");
  SettingsMenu::registerLoginOnce(fresh, blocked);
  EXPECT_EQ(fresh.boolean("didOfferLoginItem"), true);
  EXPECT_EQ(blocked.status(), Status::notRegistered);
}

}  // namespace
}  // namespace orvane
