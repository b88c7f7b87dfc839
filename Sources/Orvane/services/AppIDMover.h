#pragma once
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneCore/services/PropertyValue.h"
#include "Platform/system/RunningApplication.h"
#include "Platform/system/UserDefaults.h"

namespace orvane {

// The start-up half of the move from the previous program identifier: quits old copies, keeps
// quitting any that start later, and copies the old settings once.
class AppIDMover {
 public:
  AppIDMover() = delete;

  // Asks copies under the old identifier to end, waits at most 3 s while the event loop keeps
  // running, then forces those still there. Only processes running `program` (this program
  // unless told) count as copies.
  static void quitOldApp(const std::filesystem::path& locks = platform::InstanceLock::defaultFolder(),
                         const std::string& program = platform::ownExecutable());
  // Asks copies under the old identifier that start later to end, for the rest of the run.
  static void keepOldAppOut(const std::filesystem::path& locks = platform::InstanceLock::defaultFolder(),
                            const std::string& program = platform::ownExecutable());
  // The watch `keepOldAppOut` keeps; owned by the application object, so it ends with it.
  static QPointer<platform::RunningApplicationWatcher> watch;

  using OldSettings = std::function<std::optional<PropertyDictionary>()>;
  // Copies once, into `defaults`, every old key the current domain lacks. `oldSettings`
  // defaults to the old identifier's domain beside `defaults`.
  static void run(platform::UserDefaults& defaults, const std::string& domain, OldSettings oldSettings = {});
};

}  // namespace orvane
