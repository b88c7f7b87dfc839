#include "OrvaneCore/day/CalendarRules.h"

#include "OrvaneCore/text/Text.h"

namespace orvane::CalendarRules {

std::string address(std::string_view written) {
  std::string a = Text::lowerASCII(written);
  if (a.starts_with("mailto:")) a.erase(0, 7);
  return a;
}

bool declinedByUser(std::span<const Answer> attendees, const std::set<std::string>& owners) {
  for (const Answer& a : attendees)
    if (!a.address.empty() && owners.count(std::string(a.address))) return a.declined;
  return false;
}

}  // namespace orvane::CalendarRules
