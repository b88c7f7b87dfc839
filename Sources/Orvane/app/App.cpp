#include "Orvane/app/App.h"

#include <unicode/locid.h>

#include <limits>

#include "Orvane/bridge/Bridge.h"
#include "Orvane/calendar/CalendarStore.h"
#include "Orvane/day/DayModel.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/menu/StatusItemController.h"
#include "Orvane/onboarding/OnboardingController.h"
#include "Orvane/services/AnalyticsClient.h"
#include "Orvane/services/AppIDMover.h"
#include "Orvane/services/UpdateChecker.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/StartNoteController.h"
#include "Platform/system/Appearance.h"
#include "Platform/system/Clock.h"

namespace orvane {

AppDelegate::AppDelegate(Environment environment)
    : updates_(std::make_unique<UpdateChecker>(nullptr, UpdateChecker::currentBuild())),
      env_(std::move(environment)) {
  if (!env_.now) env_.now = platform::currentDate;
  if (!env_.prefersDark) env_.prefersDark = platform::prefersDarkAppearance;
  if (!env_.analyticsSend) env_.analyticsSend = &AnalyticsClient::post;
}
AppDelegate::~AppDelegate() = default;

WorkHours AppDelegate::readWorkHours(const platform::UserDefaults& defaults) {
  // Minutes beyond what an int holds less the 60-minute minimum count as missing.
  auto minute = [&](const char* key, int fallback) {
    auto v = defaults.integer(key);
    if (!v || *v > std::numeric_limits<int>::max() - 60 || *v < std::numeric_limits<int>::min())
      return fallback;
    return int(*v);
  };
  return WorkHours(minute("workStartMinute", 540), minute("workEndMinute", 1080));
}

void AppDelegate::connectPersistence(DayModel& model, platform::UserDefaults& defaults) {
  // Each save compares with the value saved last, so the clock style is written only once
  // the user picks one.
  auto lastSaved = std::make_shared<Preferences>(model.prefs());
  QObject::connect(&model, &DayModel::prefsChanged, &model, [&model, &defaults, lastSaved] {
    model.prefs().save(defaults, *lastSaved);
    *lastSaved = model.prefs();
  });
  QObject::connect(&model, &DayModel::workHoursChanged, &model, [&model, &defaults] {
    const WorkHours& hours = model.workHours();
    defaults.set(DefaultsKey::workStartMinute, std::int64_t{hours.startMinute});
    defaults.set(DefaultsKey::workEndMinute, std::int64_t{hours.endMinute});
  });
}

void AppDelegate::applicationDidFinishLaunching() {
  // Copies under the previous identifier go first. This copy's lock, which lets a later one
  // find it, is taken by main() before anything else.
  AppIDMover::quitOldApp();
  AppIDMover::keepOldAppOut();
  defaults_ = std::make_unique<platform::UserDefaults>(platform::UserDefaults::standardDomain);
  AppIDMover::run(*defaults_, defaults_->domain());
  workHours_ = readWorkHours(*defaults_);
  calendarStore_ = std::make_unique<CalendarStore>(*defaults_, env_.now);

  // The day model starts with no events; the permission request below, the onboarding card,
  // a calendar change, a bridge request or a new day loads them.
  Preferences prefs = Preferences::load(*defaults_, icu::Locale::getDefault());
  model_ = std::make_unique<DayModel>(*calendarStore_, env_.now(), workHours_, prefs,
                                      Calendar::current(), *defaults_);
  connectPersistence(*model_, *defaults_);

  updateAppearance();
  appearance_ = std::make_unique<platform::AppearanceObserver>([this] { updateAppearance(); });

  analytics_ = std::make_unique<AnalyticsClient>(
      *defaults_, Calendar::current(), [this] { return model_ && model_->prefs().shareUsage; },
      [this]() -> std::optional<MacDetails> {
        if (!model_) return std::nullopt;
        return currentMacDetails(model_->prefs().clock, model_->dark());
      },
      env_.analyticsSend, env_.analyticsService);
  analytics_->track(AnalyticsEvent::appOpened(), env_.now());
  auto track = [this](const AnalyticsEvent& event) {
    if (analytics_) analytics_->track(event, env_.now());
  };
  QObject::connect(model_.get(), &DayModel::track, this, track);
  QObject::connect(updates_.get(), &UpdateChecker::track, this, track);

  // The settings items, shared by the status item's menu and the panel's right-click menu.
  settings_ = std::make_unique<SettingsMenu>(*model_);
  QObject::connect(settings_.get(), &SettingsMenu::checkUpdatesRequested, this, [this] {
    if (updates_) updates_->check(true);
  });
  line_ = std::make_unique<LineController>(*model_, *settings_, true,
                                           std::make_unique<SystemTopSensors>(env_.now));
  statusItem_ = std::make_unique<StatusItemController>(*model_, *settings_, env_.now);
  // Notes hang under the line where the line's last tick put it.
  notes_ = std::make_unique<StartNoteController>(*model_, env_.now);
  notes_->setLine(line_.get());

  startBridge();

  onboarding_ = std::make_unique<OnboardingController>(*model_, *line_, true, *defaults_);
  QObject::connect(&onboarding_->flow(), &OnboardingFlow::track, this, track);
  QObject::connect(settings_.get(), &SettingsMenu::showTourRequested, this, [this] {
    if (onboarding_) onboarding_->show();
  });

  // Once the welcome steps are done, the permission is asked for at once (the folder is
  // set up only while undecided); until then the onboarding card asks for it.
  if (defaults_->boolValue(DefaultsKey::onboardingDone)) {
    model_->requestAccess();
  } else {
    QTimer::singleShot(600, this, [this] {
      if (onboarding_) onboarding_->show();
    });
  }

  // Any change in the calendar folders (ours included) reloads the day.
  QObject::connect(calendarStore_.get(), &CalendarStore::changed, this, [this] {
    if (model_) model_->reload();
  });

  wake_ = std::make_unique<platform::WakeObserver>([this] { tickClock(); });
  // The day follows the system's zone while running; TZ, when set, names the zone for good.
  if (!qEnvironmentVariableIsSet("TZ"))
    zone_ = std::make_unique<platform::TimeZoneObserver>([this](const std::string& zone) {
      if (!model_) return;
      model_->setCalendar(Calendar(zone));
      model_->reload();
      tickClock();
    });
  // No tick at launch itself: the first comes 15 s later.
  clock_ = std::make_unique<QTimer>();
  clock_->setInterval(15000);
  clock_->setTimerType(Qt::CoarseTimer);
  QObject::connect(clock_.get(), &QTimer::timeout, this, [this] { tickClock(); });
  clock_->start();

  SettingsMenu::registerLoginOnce(*defaults_, platform::LoginItem::mainApp());
  updates_->check(false);
}

quint16 AppDelegate::bridgePort() {
  QByteArray text = qgetenv("VANTOR_BRIDGE_PORT");
  bool ok = false;
  uint port = text.toUInt(&ok);
  return ok && port >= 1 && port <= 65535 ? quint16(port) : Bridge::defaultPort;
}

void AppDelegate::startBridge() {
  if (!model_) return;
  BridgeSettings settings;
  settings.port = bridgePort();
  bridge_ = std::make_unique<Bridge>(*model_, env_.now, std::move(settings));
  bridge_->start();
}

void AppDelegate::tickModel(DayModel& model, Date now) {
  Date old = model.now();
  model.setNow(now);
  // Changes within the day arrive through the store's change notification, where it has one.
  if (!model.calendar().isDateInSameDay(old, model.now()) || model.store().access() != model.access() ||
      !model.store().reportsChanges())
    model.reload();
}

void AppDelegate::tickClock() {
  if (model_) tickModel(*model_, env_.now());
  // The throttle lets one through per local day.
  if (analytics_) analytics_->track(AnalyticsEvent::appOpened(), env_.now());
  if (notes_) notes_->check();
}

void AppDelegate::updateAppearance() {
  if (model_) model_->setDark(env_.prefersDark());
}

}  // namespace orvane
