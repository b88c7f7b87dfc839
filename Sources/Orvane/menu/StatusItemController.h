#pragma once
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Orvane/menu/SettingsMenu.h"
#include "OrvaneCore/time/Date.h"

class QAction;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;

namespace orvane {

namespace platform {
class StatusNotifierItem;
}
class DayModel;

// The tray icon, the program's one always-visible control. Its menu tells what is on now
// and next, then offers the settings. The menu is made once: its items keep their identity
// and are rewritten in place whenever the day changes, because a StatusNotifierItem host reads
// the exported menu (over dbusmenu) at any time, not only when it opens.
class StatusItemController : public QObject {
  Q_OBJECT

 public:
  // One line of the day part of the menu.
  struct Line {
    enum class Kind { header, text };
    Kind kind;
    std::string label;

    static Line header(std::string label) { return {Kind::header, std::move(label)}; }
    static Line text(std::string label) { return {Kind::text, std::move(label)}; }
    bool operator==(const Line&) const = default;
  };

  // The model and the settings menu must outlive the controller. `clock` gives the current
  // time each time the menu opens.
  StatusItemController(DayModel& model, SettingsMenu& settings, std::function<Date()> clock,
                       QObject* parent = nullptr);
  ~StatusItemController() override;

  DayModel& model;
  SettingsMenu& settings;

  // Whether the icon is in a tray: a StatusNotifierItem host's, or else the XEmbed tray's
  // (`trayIcon`). Neither until a tray runs on the desktop.
  bool shown() const { return notifierItem_ || trayIcon_; }
  platform::StatusNotifierItem* notifierItem() { return notifierItem_.get(); }
  QSystemTrayIcon* trayIcon() { return trayIcon_.get(); }
  QMenu& menu() { return *menu_; }

  // The menu is about to open: the model moves to the present moment.
  void menuNeedsUpdate();
  // Writes the current day lines and settings states into the menu's items.
  void update();

  static std::vector<Line> lines(const DayModel& model);
  // A horizon with a rising sun in the scheme's text colour, edged in a contrasting colour so
  // that it shows on dark and light panels alike; drawn for 1x and 2x panels. Carries the name
  // of the installed symbolic icon when the icon theme has it, for hosts that draw that.
  static QIcon icon();
  static constexpr const char* themeIconName = "vantor-symbolic";
  static constexpr int iconPoints = 18;

  // What a StatusNotifierItem host needs on the session bus: a watcher with a host registered.
  static bool statusNotifierHostRunning();
  // The XEmbed system tray of the X screen has an owner.
  static bool xembedTrayRunning();

  // Opens the menu with its corner at `at`.
  void openMenu(QPoint at);

 private slots:
  void trayMayRun();

 private:
  // Shows the tray icon once a tray runs; until then tells the log where the settings are.
  void showWhenTrayRuns();
  void createItem();

  std::function<Date()> clock_;
  std::unique_ptr<QMenu> menu_;
  std::vector<QAction*> lineItems_;
  SettingsMenu::Items settingsItems_;
  std::unique_ptr<platform::StatusNotifierItem> notifierItem_;
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  QTimer trayPoll_;
};

}  // namespace orvane
