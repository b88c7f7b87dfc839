/*
 * Handles the start-up side of the move from the old program identifier. quitOldApp ends copies
 * that are already running. keepOldAppOut installs a watcher that keeps ending copies that start
 * later. run copies the old settings into the current domain once, guarded by a done flag in the
 * defaults.
 */
#include "Orvane/services/AppIDMover.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

#include "OrvaneCore/services/AppIDMove.h"
#include "Platform/system/SystemLog.h"

namespace orvane {

QPointer<platform::RunningApplicationWatcher> AppIDMover::watch;

void AppIDMover::quitOldApp(const std::filesystem::path& locks, const std::string& program) {
  auto apps =
      platform::RunningApplication::runningApplications(std::string(AppIDMove::oldID), locks, program);
  // With no old copies, nothing waits and nothing is forced.
  if (apps.empty()) return;
  for (auto& app : apps) app.terminate();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto allEnded = [&] {
    for (const auto& app : apps)
      if (!app.isTerminated()) return false;
    return true;
  };
  // Each slice runs the event loop for at most 50 ms, so the 3 s deadline takes about 60 checks.
  while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
    // Serve the event loop in short slices while waiting.
    QEventLoop slice;
    QTimer::singleShot(50, &slice, &QEventLoop::quit);
    slice.exec();
  }
  for (auto& app : apps)
    if (!app.isTerminated()) app.forceTerminate();
}

void AppIDMover::keepOldAppOut(const std::filesystem::path& locks, const std::string& program) {
  // Calling this again replaces the earlier watcher, so only one watcher is ever active.
  delete watch.data();
  watch = new platform::RunningApplicationWatcher(
      std::string(AppIDMove::oldID),
      [](std::vector<platform::RunningApplication>& started) {
        for (auto& app : started) {
          std::string path = app.executablePath().empty() ? "?" : app.executablePath();
          platform::logInfo("Vantor: quit a copy under the old ID that started at " + path);
          app.terminate();
        }
      },
      locks, QCoreApplication::instance(), program);
}

void AppIDMover::run(platform::UserDefaults& defaults, const std::string& domain, OldSettings oldSettings) {
  // Once the flag is set, later runs leave the settings alone, even when the old domain changes.
  if (defaults.boolValue(std::string(AppIDMove::settingsDoneKey))) return;
  std::optional<PropertyDictionary> old =
      oldSettings ? oldSettings() : defaults.persistentDomain(std::string(AppIDMove::oldID));
  PropertyDictionary current = defaults.persistentDomain(domain).value_or(PropertyDictionary{});
  // Keys come only from settingsToCopy, which receives both domains; missing domains are treated
  // as empty.
  for (const auto& [key, value] : AppIDMove::settingsToCopy(old.value_or(PropertyDictionary{}), current))
    defaults.set(key, value);
  defaults.set(std::string(AppIDMove::settingsDoneKey), true);
}

}  // namespace orvane
