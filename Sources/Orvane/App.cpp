/*
 * Reads the work hours at launch and starts a coarse 15-second clock. The clock also fires on
 * wake, and both call tickClock, which does nothing here.
 */
#include "Orvane/App.h"

#include <limits>

namespace orvane {

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

WorkHours AppDelegate::readWorkHours(const platform::UserDefaults& defaults) {
  // Minutes beyond what an int holds less the 60-minute minimum count as missing.
  auto minute = [&](const char* key, int fallback) {
    auto v = defaults.integer(key);
    // For example, a stored 2147483600 exceeds 2147483647 − 60 = 2147483587, so the fallback is
    // used instead.
    if (!v || *v > std::numeric_limits<int>::max() - 60 || *v < std::numeric_limits<int>::min()) return fallback;
    return int(*v);
  };
  // The fallbacks, 540 and 1080 minutes, are 9:00 and 18:00.
  return WorkHours(minute("workStartMinute", 540), minute("workEndMinute", 1080));
}

void AppDelegate::applicationDidFinishLaunching() {
  defaults_ = std::make_unique<platform::UserDefaults>(platform::UserDefaults::standardDomain);
  workHours_ = readWorkHours(*defaults_);

  wake_ = std::make_unique<platform::WakeObserver>([this] { tickClock(); });
  clock_ = std::make_unique<QTimer>();
  clock_->setInterval(15000);
  clock_->setTimerType(Qt::CoarseTimer);
  QObject::connect(clock_.get(), &QTimer::timeout, this, [this] { tickClock(); });
  clock_->start();
}

void AppDelegate::tickClock() {}

}  // namespace orvane
