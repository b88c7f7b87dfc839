#pragma once
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "Orvane/services/AnalyticsClient.h"
#include "OrvaneCore/day/DayEvent.h"
#include "Platform/system/Appearance.h"
#include "Platform/system/TimeZoneObserver.h"
#include "Platform/system/UserDefaults.h"
#include "Platform/system/WakeObserver.h"

namespace orvane {

class Bridge;
class CalendarStore;
class DayModel;
class LineController;
class OnboardingController;
class SettingsMenu;
class StartNoteController;
class StatusItemController;
class UpdateChecker;

// Builds every long-lived object at launch, wires them together, and keeps the clock.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // What launch reads from outside the program; the real sources unless a test hands in its
  // own, so the wiring can be driven and watched in-process.
  struct Environment {
    std::function<Date()> now;           // the program's one clock; the system's when absent
    std::function<bool()> prefersDark;   // the desktop's light or dark colours
    AnalyticsService analyticsService;   // where usage batches go
    AnalyticsClient::Send analyticsSend;  // how they are uploaded
  };

  explicit AppDelegate(Environment environment = {});
  ~AppDelegate() override;

  void applicationDidFinishLaunching();
  // Every 15 s and on wake: the model's clock moves on, the day reloads when needed.
  void tickClock();
  // Follows the desktop's light or dark colours into the model.
  void updateAppearance();
  // Launch step 18: the local bridge for AI tools.
  void startBridge();

  // The stored work hours; a missing or wrongly typed value (or one that would overflow)
  // falls back to its default.
  static WorkHours readWorkHours(const platform::UserDefaults& defaults);
  // Saves the model's preferences and work hours to `defaults` each time they really change.
  static void connectPersistence(DayModel& model, platform::UserDefaults& defaults);
  // The model's part of a clock tick: `now` becomes the model's time, and the day reloads on
  // a new day or when the permission changed outside the program.
  static void tickModel(DayModel& model, Date now);

  platform::UserDefaults& defaults() { return *defaults_; }
  // What launch made; absent before it.
  DayModel* model() const { return model_.get(); }
  SettingsMenu* settings() const { return settings_.get(); }
  LineController* line() const { return line_.get(); }
  StartNoteController* notes() const { return notes_.get(); }
  OnboardingController* onboarding() const { return onboarding_.get(); }
  AnalyticsClient* analytics() const { return analytics_.get(); }
  UpdateChecker& updates() { return *updates_; }

  // The bridge's port: 47613, or VANTOR_BRIDGE_PORT when that holds a port number, so tests
  // can run several copies side by side.
  static quint16 bridgePort();

 private:
  std::unique_ptr<platform::UserDefaults> defaults_;
  // Declared before the model, which keeps a reference to it.
  std::unique_ptr<CalendarStore> calendarStore_;
  std::unique_ptr<DayModel> model_;
  std::unique_ptr<SettingsMenu> settings_;            // after the model, which it uses
  std::unique_ptr<LineController> line_;              // after the settings menu, which it uses
  std::unique_ptr<OnboardingController> onboarding_;  // after the line, which it follows
  std::unique_ptr<StatusItemController> statusItem_;
  std::unique_ptr<StartNoteController> notes_;  // after the model, which it uses
  std::unique_ptr<Bridge> bridge_;              // after the model, which it uses
  std::unique_ptr<UpdateChecker> updates_;
  std::unique_ptr<AnalyticsClient> analytics_;
  std::unique_ptr<platform::AppearanceObserver> appearance_;
  std::unique_ptr<platform::WakeObserver> wake_;
  std::unique_ptr<platform::TimeZoneObserver> zone_;
  std::unique_ptr<QTimer> clock_;
  WorkHours workHours_;
  Environment env_;
};

}  // namespace orvane
