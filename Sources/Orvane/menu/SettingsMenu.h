#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "Orvane/day/Preferences.h"
#include "Platform/system/LoginItem.h"
#include "Platform/system/UserDefaults.h"

class QAction;
class QMenu;

namespace orvane {

class DayModel;

// The settings items shared by the status item's menu and the panel's right-click menu. Each
// item carries out its action on the day model's work hours and preferences, the login item
// or a callback.
class SettingsMenu : public QObject {
  Q_OBJECT

 public:
  // The model must outlive the settings menu.
  explicit SettingsMenu(DayModel& model, platform::LoginItem loginItem = platform::LoginItem::mainApp(),
                        QObject* parent = nullptr);

  DayModel& model;
  // True while the line controller's right-click copy of the menu is open.
  bool isOpen = false;

  // The items one call of addItems made, for update().
  struct Items {
    QAction* start = nullptr;
    QAction* end = nullptr;
    QAction* clock = nullptr;
    QAction* noteBefore = nullptr;
    QAction* noteAtStart = nullptr;
    QAction* thickLine = nullptr;
    QAction* nowTag = nullptr;
    QAction* login = nullptr;
    QAction* shareUsage = nullptr;
  };

  // Appends the settings items, with their states as they are now.
  Items addItems(QMenu& menu);
  // Rewrites the titles and check marks of items made by addItems with the current states, in
  // place: a menu that stays open, or one a tray host reads at any time, stays current.
  void update(const Items& items) const;

  // On the very first launch only, registers the login item; a failure is ignored. Once the
  // offer was made the user's choice stands.
  static void registerLoginOnce(platform::UserDefaults& defaults, const platform::LoginItem& loginItem);

  // A title as a menu item shows it: '&' stays a character, not a keyboard mnemonic.
  static QString menuText(const std::string& title);

 signals:
  // "Check for Updates…" and "Show the Welcome Steps" were chosen.
  void checkUpdatesRequested();
  void showTourRequested();
  // The login item was turned on or off from a menu.
  void loginChanged();

 private:
  QAction* item(QMenu& menu, const QString& title, std::function<void()> action);
  QAction* hoursItem(QMenu& menu, int firstHour, int lastHour, void (SettingsMenu::*set)(int minute));
  void updateHours(QAction* item, const QString& title, int current) const;
  // A checkable item that flips one of the preferences' switches.
  QAction* toggle(QMenu& menu, const QString& title, bool Preferences::*field);
  void setStart(int minute);
  void setEnd(int minute);
  void toggleLogin();

  platform::LoginItem loginItem_;
};

}  // namespace orvane
