/*
 * Picks which entries of the old identifier's settings to carry over: those whose key the current
 * domain lacks, except keys in notCopied(), with values copied as they are.
 */
#include "OrvaneCore/services/AppIDMove.h"

namespace orvane::AppIDMove {

const std::set<std::string, std::less<>>& notCopied() {
  static const std::set<std::string, std::less<>> keys{"didOfferLoginItem"};
  return keys;
}

PropertyDictionary settingsToCopy(const PropertyDictionary& old, const PropertyDictionary& current) {
  PropertyDictionary copy;
  for (const auto& [key, value] : old)
    if (!current.contains(key) && !notCopied().contains(key)) copy.emplace(key, value);
  return copy;
}

}  // namespace orvane::AppIDMove
