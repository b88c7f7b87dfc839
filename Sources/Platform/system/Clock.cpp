/*
 * Reads the system clock as seconds since the Unix epoch, fractions kept, as a Date.
 */
#include "Platform/system/Clock.h"

#include <chrono>

namespace orvane::platform {

Date currentDate() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return Date(std::chrono::duration<double>(since).count());
}

}  // namespace orvane::platform
