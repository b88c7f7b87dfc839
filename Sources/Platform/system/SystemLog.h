#pragma once
#include <set>
#include <string>
#include <string_view>

namespace orvane::platform {

// The system log. The message is always data, never a format.
void logError(std::string_view message);
void logInfo(std::string_view message);

// Logs each message as an error the first time only, so a fault met on every reading is
// reported once.
class LogOnce {
 public:
  void operator()(const std::string& message) {
    if (logged_.insert(message).second) logError(message);
  }
  // The message is logged again the next time it comes.
  void forget(const std::string& message) { logged_.erase(message); }
  void forgetAll() { logged_.clear(); }

 private:
  std::set<std::string> logged_;
};

}  // namespace orvane::platform
