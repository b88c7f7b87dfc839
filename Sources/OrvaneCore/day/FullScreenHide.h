#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

// Which displays currently show a full-screen space, from the window system's list of display
// spaces. The line treats such a display as having a sliding menu bar.
namespace FullScreenHide {

// The space type of a full-screen space.
inline constexpr int fullScreenSpaceType = 4;

// Each entry is a dictionary holding "Display Identifier" (text) and "Current Space" (a
// dictionary whose "type" is a number). Returns the upper-cased identifiers of the displays
// whose current space is full screen. Malformed entries are skipped one by one.
std::set<std::string> fullScreenDisplays(const std::vector<nlohmann::json>& spaces);

// "MAIN" in the set stands for every display, an unknown one included. Identifiers compare
// upper-cased.
bool isFullScreen(const std::optional<std::string>& displayUUID,
                  const std::set<std::string>& fullScreenDisplays);

}  // namespace FullScreenHide

}  // namespace orvane
