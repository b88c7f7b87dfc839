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
  return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

QAction* SettingsMenu::item(QMenu& menu, const QString& title, std::function<void()> action) {
  auto* item = new QAction(title, &menu);
  // The connection goes with the settings menu, so an item outliving it does nothing.
  connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
  menu.addAction(item);
  return item;
}

QAction* SettingsMenu::hoursItem(QMenu& menu, const QString& title, int firstHour, int lastHour, int current,
                                 void (SettingsMenu::*set)(int minute)) {
  ClockStyle style = model.prefs().clock;
  auto* hours = new QMenu(&menu);
  for (int h = firstHour; h <= lastHour; ++h) {
    int minute = h * 60;
    QAction* hour = item(*hours, QString::fromStdString(Format::clock(minute, style)),
                         [this, set, minute] { (this->*set)(minute); });
    hour->setCheckable(true);
    hour->setChecked(minute == current);
  }
  auto* item = new QAction(
      title + QStringLiteral(" at ") + QString::fromStdString(Format::clock(current, style)), &menu);
  item->setMenu(hours);
  // The hour menu belongs with its item, which the next rebuild removes.
  connect(item, &QObject::destroyed, hours, &QObject::deleteLater);
  menu.addAction(item);
  return item;
}

QAction* SettingsMenu::toggle(QMenu& menu, const QString& title, bool Preferences::*field) {
  QAction* action = item(menu, title, [this, field] {
    Preferences prefs = model.prefs();
    prefs.*field = !(prefs.*field);
    model.setPrefs(prefs);
  });
  action->setCheckable(true);
  action->setChecked(model.prefs().*field);
  return action;
}

void SettingsMenu::setStart(int minute) {
  WorkHours hours = model.workHours();
  hours.startMinute = minute;
  hours.endMinute = std::max(hours.endMinute, minute + 60);
  model.setWorkHours(hours);
}

void SettingsMenu::setEnd(int minute) {
  WorkHours hours = model.workHours();
  hours.startMinute = std::min(hours.startMinute, minute - 60);
  hours.endMinute = std::max(minute, hours.startMinute + 60);
  model.setWorkHours(hours);
}

void SettingsMenu::addItems(QMenu& menu) {
  const WorkHours& work = model.workHours();
  hoursItem(menu, QStringLiteral("Day starts"), 5, 12, work.startMinute, &SettingsMenu::setStart);
  hoursItem(menu, QStringLiteral("Day ends"), 13, 24, work.endMinute, &SettingsMenu::setEnd);
  menu.addSeparator();

  QAction* clock = item(menu, QStringLiteral("24-hour clock"), [this] {
    Preferences prefs = model.prefs();
    prefs.clock = prefs.clock == ClockStyle::twentyFour ? ClockStyle::twelve : ClockStyle::twentyFour;
    model.setPrefs(prefs);
  });
  clock->setCheckable(true);
  clock->setChecked(model.prefs().clock == ClockStyle::twentyFour);
  toggle(menu, QStringLiteral("Note 15 min before"), &Preferences::noteBefore);
  toggle(menu, QStringLiteral("Note at start"), &Preferences::noteAtStart);
  menu.addSeparator();

  toggle(menu, QStringLiteral("Thick line"), &Preferences::thickLine);
  toggle(menu, QStringLiteral("Show what's on now"), &Preferences::nowTag);
  menu.addSeparator();

  QAction* login = item(menu, QStringLiteral("Launch at login"), [this] { toggleLogin(); });
  login->setCheckable(true);
  login->setChecked(loginItem_.status() == platform::LoginItem::Status::enabled);
  QAction* share = toggle(menu, QStringLiteral("Share anonymous usage"), &Preferences::shareUsage);
  share->setToolTip(
      QStringLiteral("Sends counts like app opens and blocks added, with your screen size and a random ID. "
                     "Your calendar and the names of your blocks are never sent."));
  menu.setToolTipsVisible(true);
  menu.addSeparator();

  item(menu, QStringLiteral("Check for Updates…"), [this] { emit checkUpdatesRequested(); });
  item(menu, QStringLiteral("Show the Welcome Steps"), [this] { emit showTourRequested(); });
  menu.addSeparator();

  item(menu, QStringLiteral("Quit Vantor"), [] { QCoreApplication::quit(); });
}

void SettingsMenu::registerLoginOnce(platform::UserDefaults& defaults, const platform::LoginItem& loginItem) {
  if (defaults.boolValue(DefaultsKey::didOfferLoginItem)) return;
  defaults.set(DefaultsKey::didOfferLoginItem, true);
  try {
    loginItem.registerItem();
  } catch (const std::exception&) {
    // The user can still turn it on from the menu.
  }
}

void SettingsMenu::toggleLogin() {
  try {
    if (loginItem_.status() == platform::LoginItem::Status::enabled)
      loginItem_.unregisterItem();
    else
      loginItem_.registerItem();
  } catch (const std::exception& error) {
    platform::logError(std::string("Vantor login item: ") + error.what());
  }
}

}  // namespace orvane
