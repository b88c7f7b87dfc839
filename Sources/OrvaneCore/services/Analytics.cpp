/*
 * Builds usage events, filters their properties and writes the batch body that is sent. Each
 * AnalyticsEvent holds one case and that case's fields. details() turns these into properties,
 * properties() merges them over the app and machine context, and clean() keeps only allowed keys
 * with known words, version strings or model names. admit() reads and updates AnalyticsMemory to
 * thin repeated events, and encoded() and decoded() store that memory. batchBody() writes every
 * event with the install id and a millisecond UTC timestamp.
 */
#include "OrvaneCore/services/Analytics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "BuildSettings.h"
#include "OrvaneCore/services/ServiceURL.h"
#include "OrvaneCore/text/Json.h"
#include "OrvaneCore/text/Text.h"

namespace orvane {
using nlohmann::json;
using Case = AnalyticsEvent::Case;

std::string_view AnalyticsEvent::rawValue(Source source) {
  // Every value other than ai maps to "panel".
  return source == Source::ai ? "ai" : "panel";
}

std::string_view AnalyticsEvent::rawValue(Outcome outcome) {
  return outcome == Outcome::skipped ? "skipped" : "done";
}

std::string_view AnalyticsEvent::rawValue(UpdateResult result) {
  switch (result) {
    case UpdateResult::newer:
      return "newer";
    case UpdateResult::current:
      return "current";
    case UpdateResult::failed:
      return "failed";
  }
  return "";
}

namespace {
template <class T, std::size_t N>
std::optional<T> fromRaw(const std::array<T, N>& all, std::string_view raw) {
  // A linear search over the small array; the rawValue overload is chosen by T.
  for (T v : all)
    if (AnalyticsEvent::rawValue(v) == raw) return v;
  return std::nullopt;
}
}  // namespace

std::optional<AnalyticsEvent::Source> AnalyticsEvent::sourceFromRawValue(std::string_view raw) {
  return fromRaw(allSources, raw);
}
std::optional<AnalyticsEvent::Outcome> AnalyticsEvent::outcomeFromRawValue(std::string_view raw) {
  return fromRaw(allOutcomes, raw);
}
std::optional<AnalyticsEvent::UpdateResult> AnalyticsEvent::updateResultFromRawValue(std::string_view raw) {
  return fromRaw(allUpdateResults, raw);
}

AnalyticsEvent AnalyticsEvent::onboardingStep(OnboardingStep step, Outcome outcome) {
  // Only the fields of this case are set; details() reads no others for it.
  AnalyticsEvent e(Case::onboardingStep);
  e.step_ = step;
  e.outcome_ = outcome;
  return e;
}

AnalyticsEvent AnalyticsEvent::blockAdded(Source source) {
  AnalyticsEvent e(Case::blockAdded);
  e.source_ = source;
  return e;
}

AnalyticsEvent AnalyticsEvent::blockMoved(Source source) {
  AnalyticsEvent e(Case::blockMoved);
  e.source_ = source;
  return e;
}

AnalyticsEvent AnalyticsEvent::blockDeleted(Source source) {
  AnalyticsEvent e(Case::blockDeleted);
  e.source_ = source;
  return e;
}

AnalyticsEvent AnalyticsEvent::aiConnected(Connector::Client client) {
  AnalyticsEvent e(Case::aiConnected);
  e.client_ = client;
  return e;
}

AnalyticsEvent AnalyticsEvent::updateChecked(bool userAsked, UpdateResult result) {
  AnalyticsEvent e(Case::updateChecked);
  e.userAsked_ = userAsked;
  e.result_ = result;
  return e;
}

AnalyticsEvent AnalyticsEvent::appOpened() {
  return AnalyticsEvent(Case::appOpened);
}
AnalyticsEvent AnalyticsEvent::panelOpened() {
  return AnalyticsEvent(Case::panelOpened);
}

std::string AnalyticsEvent::name() const {
  switch (case_) {
    case Case::onboardingStep:
      return "onboarding_step";
    case Case::blockAdded:
      return "block_added";
    case Case::blockMoved:
      return "block_moved";
    case Case::blockDeleted:
      return "block_deleted";
    case Case::aiConnected:
      return "ai_connected";
    case Case::updateChecked:
      return "update_checked";
    case Case::appOpened:
      return "app_opened";
    case Case::panelOpened:
      return "panel_opened";
  }
  return "";
}

AnalyticsProperties AnalyticsEvent::details() const {
  using V = AnalyticsValue;
  switch (case_) {
    case Case::onboardingStep:
      // Step numbers start at 1: welcome is reported as 1.
      return {{"step", V::integer(step_.rawValue() + 1)},
              {"step_name", V::word(std::string(step_.analyticsName()))},
              {"outcome", V::word(std::string(rawValue(outcome_)))}};
    case Case::blockAdded:
    case Case::blockMoved:
    case Case::blockDeleted:
      return {{"source", V::word(std::string(rawValue(source_)))}};
    case Case::aiConnected:
      return {{"app", V::word(std::string(client_.analyticsName()))}};
    case Case::updateChecked:
      return {{"user_asked", V::boolean(userAsked_)}, {"result", V::word(std::string(rawValue(result_)))}};
    case Case::appOpened:
    case Case::panelOpened:
      return {};
  }
  return {};
}

std::optional<std::string> AnalyticsEvent::onceKey() const {
  if (case_ != Case::aiConnected) return std::nullopt;
  // One key per client, so each client's connection is admitted once.
  return name() + ":" + std::string(client_.analyticsName());
}

AnalyticsProperties MacDetails::details() const {
  using V = AnalyticsValue;
  return {
      {"$device_model", V::word(model)},          {"chip", V::word(appleSilicon ? "apple_silicon" : "intel")},
      {"$screen_width", V::integer(screenWidth)}, {"$screen_height", V::integer(screenHeight)},
      {"screen_scale", V::integer(screenScale)},  {"notch", V::boolean(notch)},
      {"screens", V::integer(screens)},           {"menu_bar_hides", V::boolean(menuBarHides)},
      {"clock_24h", V::boolean(clock24h)},        {"dark_mode", V::boolean(dark)},
  };
}

std::string AnalyticsMemory::encoded() const {
  json out = json::object();
  if (openedDay) out["openedDay"] = *openedDay;
  if (panelAt) out["panelAt"] = panelAt->sinceReferenceDate();
  out["sent"] = json::array();
  for (const std::string& key : sent) out["sent"].push_back(key);
  // The replace handler writes invalid UTF-8 as replacement characters instead of throwing.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<AnalyticsMemory> AnalyticsMemory::decoded(std::string_view text) {
  json in = Json::parse(text);
  // A parse failure or a non-object gives no memory at all, which differs from an empty memory.
  if (in.is_discarded() || !in.is_object()) return std::nullopt;
  AnalyticsMemory memory;
  auto sent = in.find("sent");
  // "sent" must be present, while "openedDay" and "panelAt" may be missing or null.
  if (sent == in.end() || !sent->is_array()) return std::nullopt;
  for (const json& key : *sent) {
    if (!key.is_string()) return std::nullopt;
    memory.sent.insert(key.get<std::string>());
  }
  if (auto day = in.find("openedDay"); day != in.end() && !day->is_null()) {
    if (!day->is_string()) return std::nullopt;
    memory.openedDay = day->get<std::string>();
  }
  if (auto at = in.find("panelAt"); at != in.end() && !at->is_null()) {
    // A number of any JSON form (never a boolean), read as seconds; nothing else is accepted.
    if (!at->is_number()) return std::nullopt;
    double seconds = at->get<double>();
    // A value that is not finite is refused.
    if (!std::isfinite(seconds)) return std::nullopt;
    memory.panelAt = Date::fromReferenceDate(seconds);
  }
  return memory;
}

namespace Analytics {

const std::set<std::string, std::less<>>& allowedKeys() {
  // Any key outside this set is dropped by clean().
  static const std::set<std::string, std::less<>> keys{
      "$lib",           "$lib_version",  "$os",      "$os_version",
      "$app_version",   "$app_build",    "step",     "step_name",
      "outcome",        "source",        "app",      "user_asked",
      "result",         "$device_model", "chip",     "$screen_width",
      "$screen_height", "screen_scale",  "notch",    "screens",
      "menu_bar_hides", "clock_24h",     "dark_mode"};
  return keys;
}

const std::set<std::string, std::less<>>& words() {
  static const std::set<std::string, std::less<>> all = [] {
    // The only plain string values allowed: the library name, the OS, the two chip names and every
    // raw value of the enumerations.
    std::set<std::string, std::less<>> w{std::string(library), "macOS", "apple_silicon", "intel"};
    for (auto v : AnalyticsEvent::allSources) w.emplace(AnalyticsEvent::rawValue(v));
    for (auto v : AnalyticsEvent::allOutcomes) w.emplace(AnalyticsEvent::rawValue(v));
    for (auto v : AnalyticsEvent::allUpdateResults) w.emplace(AnalyticsEvent::rawValue(v));
    for (auto v : OnboardingStep::allCases) w.emplace(OnboardingStep(v).analyticsName());
    for (auto v : Connector::Client::allCases) w.emplace(Connector::Client(v).analyticsName());
    return w;
  }();
  return all;
}

const std::vector<std::string_view>& modelFamilies() {
  // A family always stands before every family that is its prefix.
  static const std::vector<std::string_view> families{
      "MacBookPro", "MacBookAir", "MacBook", "Macmini", "MacPro", "iMacPro", "iMac", "VirtualMac", "Mac"};
  return families;
}

bool isVersion(std::string_view text) {
  // Digits and dots only, e.g. "14.4.1"; empty text or text over 20 characters fails.
  if (text.empty() || text.size() > 20) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool isMacModel(std::string_view text) {
  if (text.size() > 20) return false;
  const auto& families = modelFamilies();
  auto family =
      std::find_if(families.begin(), families.end(), [&](std::string_view f) { return text.starts_with(f); });
  // Empty text fails here, since no family is a prefix of it.
  if (family == families.end()) return false;
  std::string_view rest = text.substr(family->size());
  std::size_t comma = rest.find(',');
  // Example: in "MacBookPro18,3,1" the part after the first comma is "3,1", which holds a comma
  // and so fails numberPart.
  if (comma == std::string_view::npos) return false;
  auto numberPart = [](std::string_view p) {
    return !p.empty() && p.size() <= 3 &&
           std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Exactly two parts: a second comma makes a third.
  return numberPart(rest.substr(0, comma)) && numberPart(rest.substr(comma + 1));
}

json clean(const AnalyticsProperties& properties) {
  json out = json::object();
  for (const auto& entry : properties) {
    // A named reference, not a structured binding: lambdas may capture it in every compiler.
    const std::string& key = entry.first;
    // Unknown keys are dropped without notice.
    if (!allowedKeys().contains(key)) continue;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            // A string passes only as a known word or a version, or, for the device model, as a
            // model name. Otherwise the key is left out entirely.
            bool allowed = key == "$device_model" ? isMacModel(v) : (words().contains(v) || isVersion(v));
            if (allowed) out[key] = v;
          } else {
            // Integers and booleans pass unchanged.
            out[key] = v;
          }
        },
        entry.second.value());
  }
  return out;
}

json properties(const AnalyticsEvent& event, const AnalyticsContext& context) {
  using V = AnalyticsValue;
  AnalyticsProperties all{
      {"$lib", V::word(std::string(library))},
      {"$lib_version", V::word(context.appVersion)},
      {"$os", V::word("macOS")},
      {"$os_version", V::word(context.osVersion)},
      {"$app_version", V::word(context.appVersion)},
      {"$app_build", V::integer(context.appBuild)},
  };
  auto add = [&](const AnalyticsProperties& more) {
    // Later sets overwrite earlier ones: event details win over machine details, which win over
    // the base set.
    for (const auto& [key, value] : more) all.insert_or_assign(key, value);
  };
  if (context.mac) add(context.mac->details());
  add(event.details());
  return clean(all);
}

std::optional<std::string> batchURL() {
  return serviceURL(build::analyticsHost, "/batch/");
}

std::string_view projectKey() {
  return build::analyticsKey;
}

std::string dayKey(Date date, const Calendar& calendar) {
  Calendar::Parts p = calendar.components(date);
  char text[40];
  // The date is the local calendar day in the given calendar, zero-padded, e.g. "2024-03-07" for
  // year 2024, month 3, day 7.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  return text;
}

bool admit(const AnalyticsEvent& event, Date now, const Calendar& calendar, AnalyticsMemory& memory) {
  switch (event.kind()) {
    case Case::aiConnected: {
      std::string key = *event.onceKey();
      // insert reports false when the key was already sent, so a repeat is refused.
      return memory.sent.insert(key).second;
    }
    case Case::appOpened: {
      std::string day = dayKey(now, calendar);
      // Admits at most one event per calendar day of the given calendar.
      if (memory.openedDay == day) return false;
      memory.openedDay = day;
      return true;
    }
    case Case::panelOpened:
      // A clock set back admits at once.
      if (memory.panelAt && now >= *memory.panelAt && now - *memory.panelAt < panelEvery) return false;
      memory.panelAt = now;
      return true;
    default:
      return true;
  }
}

namespace {

bool isUUID(std::string_view text) {
  // The 8-4-4-4-12 layout, with hyphens at 8, 13, 18 and 23 and hex digits of either case
  // elsewhere.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (Text::hexValue(c) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string installID(const std::optional<std::string>& saved, const std::function<std::string()>& make) {
  // A saved id of the right shape is kept, lower-cased. Otherwise a new one comes from make(),
  // which is lower-cased but not checked.
  if (saved && isUUID(*saved)) return Text::lowerASCII(*saved);
  return Text::lowerASCII(make());
}

std::string timestamp(Date date) {
  // Years 1 to 9999, the range the format can write; nothing larger reaches an integer.
  double seconds = std::isnan(date.seconds) ? 0 : std::clamp(date.seconds, -62135596800.0, 253402300799.999);
  // floor rounds negative dates toward the earlier millisecond.
  auto ms = static_cast<std::int64_t>(std::floor(seconds * 1000.0));
  // The multiplication can land just below a whole millisecond that the date stands for.
  if (double(ms + 1) / 1000.0 <= seconds) ++ms;
  // Floor division for negative ms, so inDay always lies in 0 to 86399999.
  std::int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  std::int64_t inDay = ms - days * 86400000;
  // Turns whole days since 1970 into a civil date on the proleptic Gregorian calendar.
  const std::chrono::year_month_day civil{std::chrono::sys_days(std::chrono::days(days))};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", int(civil.year()),
                int(unsigned(civil.month())), int(unsigned(civil.day())), int(inDay / 3600000),
                int(inDay / 60000 % 60), int(inDay / 1000 % 60), int(inDay % 1000));
  return text;
}

std::string batchBody(const std::vector<std::pair<AnalyticsEvent, Date>>& events,
                      const AnalyticsContext& context, std::string_view apiKey) {
  json batch = json::array();
  for (const auto& [event, date] : events) {
    // Every event in the batch carries the same distinct_id, the install id.
    batch.push_back({{"event", event.name()},
                     {"distinct_id", context.installID},
                     {"timestamp", timestamp(date)},
                     {"properties", properties(event, context)}});
  }
  json body = {{"api_key", std::string(apiKey)}, {"batch", std::move(batch)}};
  // Objects keep their keys sorted; compact, no blanks.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace Analytics
}  // namespace orvane
