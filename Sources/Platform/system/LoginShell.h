#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace orvane::platform {

// The user's login shell as the user database names it; empty when it names none.
std::string loginShell();

// The PATH that `shell`, started as a login shell with HOME at `home`, sets up: what a terminal
// would have, where a program started at login may have a shorter one. The shell gets a fixed
// command and no input; its output is only read. None when `shell` is not an absolute path to an
// executable file, or the shell did not finish within `timeout` (it is then ended).
std::optional<std::string> loginShellPath(const std::string& shell, const std::string& home,
                                          std::chrono::milliseconds timeout);

}  // namespace orvane::platform
