/*
 * Sends messages to syslog under the user facility; each is copied to get a terminating NUL and
 * passed as a "%s" argument.
 */
#include "Platform/system/SystemLog.h"

#include <syslog.h>

#include <string>

namespace orvane::platform {
namespace {
void write(int priority, std::string_view message) {
  std::string text(message);
  syslog(LOG_USER | priority, "%s", text.c_str());
}
}  // namespace

void logError(std::string_view message) { write(LOG_ERR, message); }
void logInfo(std::string_view message) { write(LOG_INFO, message); }

}  // namespace orvane::platform
