/*
 * Keeps the set of meetings hidden on one calendar day and filters a day's events through it.
 * Hide, unhide and visible all compare events through key(), so a meeting is matched by its id and
 * truncated start, not by the whole event. A hide that arrives on a new day replaces the stored
 * day and empties the set first. encoded() and decoded() carry the value through a small JSON
 * object.
 */
#include "OrvaneCore/day/HiddenMeetings.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "OrvaneCore/text/Json.h"

namespace orvane {

std::string HiddenMeetings::key(const DayEvent& event) {
  // Written from the truncated double, which gives the integer's digits for every start a
  // calendar can hold and stays defined for any other (adding 0.0 turns -0 into 0).
  double whole = std::trunc(event.start.seconds) + 0.0;
  // 400 characters hold any finite double in fixed form with no fraction digits; the largest has
  // 309 digits. If to_chars still fails, the key is the id and "@" alone.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
  std::string out = event.id + "@";
  out.append(buf, ec == std::errc() ? end : buf);
  return out;
}

std::vector<DayEvent> HiddenMeetings::visible(std::vector<DayEvent> events, Date today,
                                              const Calendar& calendar) const {
  if (!hidesOn(today, calendar)) return events;
  // Only the key is compared, so the same meeting moved to another start stays visible.
  std::erase_if(events, [this](const DayEvent& e) { return keys.contains(key(e)); });
  return events;
}

bool HiddenMeetings::hidesOn(Date today, const Calendar& calendar) const {
  return !keys.empty() && day == calendar.startOfDay(today);
}

void HiddenMeetings::hide(const DayEvent& event, Date today, const Calendar& calendar) {
  if (event.kind != DayEvent::Kind::meeting) return;
  Date dayStart = calendar.startOfDay(today);
  // Example: keys left from yesterday are dropped by the first hide today, so they can never hide
  // a meeting on a later day.
  if (day != dayStart) {
    day = dayStart;
    keys.clear();
  }
  keys.insert(key(event));
}

void HiddenMeetings::unhide(const DayEvent& event) {
  keys.erase(key(event));
}

std::string HiddenMeetings::encoded() const {
  nlohmann::json keyList = nlohmann::json::array();
  for (const std::string& k : keys) keyList.push_back(k);
  nlohmann::json object = {{"day", day.sinceReferenceDate()}, {"keys", std::move(keyList)}};
  return object.dump();
}

HiddenMeetings HiddenMeetings::decoded(std::string_view json) {
  nlohmann::json object = Json::parse(json);
  if (!object.is_object()) return {};
  auto dayMember = object.find("day");
  auto keysMember = object.find("keys");
  if (dayMember == object.end() || !dayMember->is_number()) return {};
  if (keysMember == object.end() || !keysMember->is_array()) return {};
  HiddenMeetings value(Date::fromReferenceDate(dayMember->get<double>()), {});
  for (const nlohmann::json& k : *keysMember) {
    // A single non-string entry throws away the whole value, not just that entry.
    if (!k.is_string()) return {};
    value.keys.insert(k.get<std::string>());
  }
  return value;
}

}  // namespace orvane
