#pragma once
#include <QColor>
#include <QIcon>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneCore/time/Date.h"
#include "Platform/system/Appearance.h"

class QMenu;
class QSystemTrayIcon;

namespace orvane {

class DayModel;
class SettingsMenu;

// The tray icon, the program's one always-visible control. Its menu tells what is on now
// and next, then offers the settings; it is rebuilt every time it opens.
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

  QSystemTrayIcon& item() { return *item_; }
  QMenu& menu() { return *menu_; }

  // Rebuilds the menu from scratch; runs each time it is about to open.
  void menuNeedsUpdate();

  static std::vector<Line> lines(const DayModel& model);
  // A horizon with a rising sun, 18 × 18, in `colour`. Trays here draw icons as they are
  // (none tints a mask), so the icon comes in the colour the tray's text has.
  static QIcon icon(const QColor& colour = iconColour());
  // The text colour of the desktop's current light or dark scheme.
  static QColor iconColour();

 private:
  std::function<Date()> clock_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> item_;
  // Draws the icon again when the desktop switches between light and dark.
  std::unique_ptr<platform::AppearanceObserver> appearance_;
};

}  // namespace orvane
