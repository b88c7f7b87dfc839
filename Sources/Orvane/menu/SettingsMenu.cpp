/*
 * Builds the settings items into any menu given to addItems and keeps their titles and check marks
 * current through update. A click edits a copy of the day model's work hours or preferences and
 * hands it back through setWorkHours or setPrefs, flips the login item, or emits a signal. Hour
 * submenus keep each hour's minute in the action's data, which updateHours reads back.
 */
#include "Orvane/menu/SettingsMenu.h"

#include <QApplication>
#include <QMenu>
#include <algorithm>

#include "Orvane/day/DayModel.h"
#include "Platform/system/SystemLog.h"

namespace orvane {

SettingsMenu::SettingsMenu(DayModel& model, platform::LoginItem loginItem, QObject* parent)
    : QObject(parent), model(model), loginItem_(std::move(loginItem)) {}

QString SettingsMenu::menuText(const std::string& title) {
  // For example "R&D" becomes "R&&D", which a menu shows as R&D instead of underlining the D.
  return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

QAction* SettingsMenu::item(QMenu& menu, const QString& title, std::function<void()> action) {
  auto* item = new QAction(title, &menu);
  // The connection goes with the settings menu, so an item outliving it does nothing.
  connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
  menu.addAction(item);
  return item;
}

QAction* SettingsMenu::hoursItem(QMenu& menu, int firstHour, int lastHour,
                                 void (SettingsMenu::*set)(int minute)) {
  auto* hours = new QMenu(&menu);
  for (int h = firstHour; h <= lastHour; ++h) {
    // Whole hours only: hour 13 gives minute 780, and hour 24 gives 1440, midnight at the day's
    // end.
    int minute = h * 60;
    QAction* hour = item(*hours, QString(), [this, set, minute] { (this->*set)(minute); });
    hour->setCheckable(true);
    hour->setData(minute);
  }
  auto* item = new QAction(&menu);
  item->setMenu(hours);
  // The hour menu belongs with its item.
  connect(item, &QObject::destroyed, hours, &QObject::deleteLater);
  menu.addAction(item);
  return item;
}

void SettingsMenu::updateHours(QAction* item, const QString& title, int current) const {
  if (!item) return;
  ClockStyle style = model.prefs().clock;
  item->setText(title + QStringLiteral(" at ") + QString::fromStdString(Format::clock(current, style)));
  if (!item->menu()) return;
  for (QAction* hour : item->menu()->actions()) {
    int minute = hour->data().toInt();
    hour->setText(QString::fromStdString(Format::clock(minute, style)));
    hour->setChecked(minute == current);
  }
}

QAction* SettingsMenu::toggle(QMenu& menu, const QString& title, bool Preferences::*field) {
  QAction* action = item(menu, title, [this, field] {
    Preferences prefs = model.prefs();
    // Each click flips the switch on a fresh copy of the model's current preferences, so changes
    // made elsewhere since the menu was built are kept.
    prefs.*field = !(prefs.*field);
    model.setPrefs(prefs);
  });
  action->setCheckable(true);
  return action;
}

void SettingsMenu::setStart(int minute) {
  WorkHours hours = model.workHours();
  hours.startMinute = minute;
  // Keeps the day at least an hour long: choosing a start of 720 while the end is 750 moves the
  // end to 780.
  hours.endMinute = std::max(hours.endMinute, minute + 60);
  model.setWorkHours(hours);
}

void SettingsMenu::setEnd(int minute) {
  WorkHours hours = model.workHours();
  // Choosing an end within an hour of the start pulls the start back: with the start at 780,
  // choosing 800 as the end moves the start to 740.
  hours.startMinute = std::min(hours.startMinute, minute - 60);
  hours.endMinute = std::max(minute, hours.startMinute + 60);
  model.setWorkHours(hours);
}

SettingsMenu::Items SettingsMenu::addItems(QMenu& menu) {
  Items items;
  // Start choices run from hour 5 to 12 and end choices from 13 to 24, so the two submenus never
  // offer the same hour.
  items.start = hoursItem(menu, 5, 12, &SettingsMenu::setStart);
  items.end = hoursItem(menu, 13, 24, &SettingsMenu::setEnd);
  menu.addSeparator();

  items.clock = item(menu, QStringLiteral("24-hour clock"), [this] {
    Preferences prefs = model.prefs();
    prefs.clock = prefs.clock == ClockStyle::twentyFour ? ClockStyle::twelve : ClockStyle::twentyFour;
    model.setPrefs(prefs);
  });
  items.clock->setCheckable(true);
  items.noteBefore = toggle(menu, QStringLiteral("Note 15 min before"), &Preferences::noteBefore);
  items.noteAtStart = toggle(menu, QStringLiteral("Note at start"), &Preferences::noteAtStart);
  menu.addSeparator();

  items.thickLine = toggle(menu, QStringLiteral("Thick line"), &Preferences::thickLine);
  items.nowTag = toggle(menu, QStringLiteral("Show what's on now"), &Preferences::nowTag);
  menu.addSeparator();

  items.login = item(menu, QStringLiteral("Launch at login"), [this] { toggleLogin(); });
  items.login->setCheckable(true);
  items.shareUsage = toggle(menu, QStringLiteral("Share anonymous usage"), &Preferences::shareUsage);
  items.shareUsage->setToolTip(
      QStringLiteral("Sends counts like app opens and blocks added, with your screen size and a random ID. "
                     "Your calendar and the names of your blocks are never sent."));
  menu.setToolTipsVisible(true);
  menu.addSeparator();

  item(menu, QStringLiteral("Check for Updates…"), [this] { emit checkUpdatesRequested(); });
  item(menu, QStringLiteral("Show the Welcome Steps"), [this] { emit showTourRequested(); });
  menu.addSeparator();

  item(menu, QStringLiteral("Quit Vantor"), [] { QCoreApplication::quit(); });
  // Sets the new items' titles and checks before the caller shows the menu.
  update(items);
  return items;
}

void SettingsMenu::update(const Items& items) const {
  const WorkHours& work = model.workHours();
  updateHours(items.start, QStringLiteral("Day starts"), work.startMinute);
  updateHours(items.end, QStringLiteral("Day ends"), work.endMinute);
  const Preferences& prefs = model.prefs();
  auto check = [](QAction* item, bool on) {
    if (item) item->setChecked(on);
  };
  check(items.clock, prefs.clock == ClockStyle::twentyFour);
  check(items.noteBefore, prefs.noteBefore);
  check(items.noteAtStart, prefs.noteAtStart);
  check(items.thickLine, prefs.thickLine);
  check(items.nowTag, prefs.nowTag);
  check(items.login, loginItem_.status() == platform::LoginItem::Status::enabled);
  check(items.shareUsage, prefs.shareUsage);
}

void SettingsMenu::registerLoginOnce(platform::UserDefaults& defaults, const platform::LoginItem& loginItem) {
  // The flag is set before registering, so a failed registration is not tried again on a later
  // launch.
  if (defaults.boolValue(DefaultsKey::didOfferLoginItem)) return;
  defaults.set(DefaultsKey::didOfferLoginItem, true);
  // On failure the user can still turn it on from the menu.
  (void)loginItem.registerItem();
}

void SettingsMenu::toggleLogin() {
  platform::Expected<void> done = loginItem_.status() == platform::LoginItem::Status::enabled
                                      ? loginItem_.unregisterItem()
                                      : loginItem_.registerItem();
  // A failure is only logged. loginChanged is still emitted so that listeners redraw the check
  // mark from the real status.
  if (!done) platform::logError("Vantor login item: " + done.failure().cause);
  emit loginChanged();
}

}  // namespace orvane
