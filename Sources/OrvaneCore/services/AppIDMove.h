#pragma once
#include <set>
#include <string>
#include <string_view>

#include "OrvaneCore/services/PropertyValue.h"

namespace orvane {

// The once-only move of the settings of the previous program identifier.
namespace AppIDMove {

inline constexpr std::string_view oldID = "com.brelwick.vantor";
inline constexpr std::string_view newID = "com.vantor";
// Set in the current domain once the copy has been made.
inline constexpr std::string_view settingsDoneKey = "movedOldSettings";
// Never copied: the login-item offer is made again under the new identifier.
const std::set<std::string, std::less<>>& notCopied();

// The old entries whose keys the current domain lacks, values unchanged.
PropertyDictionary settingsToCopy(const PropertyDictionary& old, const PropertyDictionary& current);

}  // namespace AppIDMove
}  // namespace orvane
