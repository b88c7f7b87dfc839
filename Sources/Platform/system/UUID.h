#pragma once
#include <string>

namespace orvane::platform {

// A fresh random UUID in lower case without braces, as the calendar files and usage counts
// name things.
std::string newUUID();

}  // namespace orvane::platform
