#pragma once
#include <optional>
#include <string>

#include "Platform/x11/X11.h"

namespace orvane::test {

// This process runs on its own X server and session bus.
bool traySessionReady();
std::string traySessionProblem();
// This test program, which also serves as the watcher process.
std::string selfPath();
// A window of this process that a tray took in (its parent is no longer the root).
std::optional<platform::x11::Window> embeddedIconWindow();

}  // namespace orvane::test
