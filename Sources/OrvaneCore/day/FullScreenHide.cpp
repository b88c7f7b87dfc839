#include "OrvaneCore/day/FullScreenHide.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

namespace orvane::FullScreenHide {

namespace {

// Locale-independent, so that "i" never becomes a dotted capital under a Turkish locale.
std::string upper(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::set<std::string> fullScreenDisplays(const std::vector<nlohmann::json>& spaces) {
  std::set<std::string> result;
  for (const nlohmann::json& entry : spaces) {
    if (!entry.is_object()) continue;
    auto id = entry.find("Display Identifier");
    if (id == entry.end() || !id->is_string()) continue;
    auto space = entry.find("Current Space");
    if (space == entry.end() || !space->is_object()) continue;
    auto type = space->find("type");
    if (type == space->end() || !type->is_number()) continue;
    // A number's integer value: fractions truncate (compared as a float, so that no value is
    // converted out of range).
    bool full = type->is_number_float() ? std::trunc(type->get<double>()) == fullScreenSpaceType
                                        : type->get<long long>() == fullScreenSpaceType;
    if (full) result.insert(upper(id->get<std::string>()));
  }
  return result;
}

bool isFullScreen(const std::optional<std::string>& displayUUID,
                  const std::set<std::string>& fullScreenDisplays) {
  if (fullScreenDisplays.count("MAIN")) return true;
  if (!displayUUID) return false;
  return fullScreenDisplays.count(upper(*displayUUID)) > 0;
}

}  // namespace orvane::FullScreenHide
