#pragma once
#include <string_view>

namespace orvane::platform {

// The system log. The message is always data, never a format.
void logError(std::string_view message);
void logInfo(std::string_view message);

}  // namespace orvane::platform
