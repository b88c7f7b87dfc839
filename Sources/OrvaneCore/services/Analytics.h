#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "OrvaneCore/day/Onboarding.h"
#include "OrvaneCore/services/Connector.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// One property value before the allow-list has seen it.
class AnalyticsValue {
 public:
  static AnalyticsValue integer(std::int64_t n) { return AnalyticsValue(n); }
  static AnalyticsValue boolean(bool b) { return AnalyticsValue(b); }
  static AnalyticsValue word(std::string text) { return AnalyticsValue(std::move(text)); }

  const std::variant<std::int64_t, bool, std::string>& value() const { return value_; }
  bool operator==(const AnalyticsValue&) const = default;

 private:
  explicit AnalyticsValue(std::variant<std::int64_t, bool, std::string> v) : value_(std::move(v)) {}
  std::variant<std::int64_t, bool, std::string> value_;
};

using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

// A usage event, as the model, the onboarding flow and the update checker hand it to the
// analytics client. Made only through the named constructors; compared by case and payload.
class AnalyticsEvent {
 public:
  enum class Case {
    onboardingStep,
    blockAdded,
    blockMoved,
    blockDeleted,
    aiConnected,
    updateChecked,
    appOpened,
    panelOpened
  };
  // Where a block change came from: the panel, or an AI tool through the bridge.
  enum class Source { panel, ai };
  enum class Outcome { done, skipped };
  enum class UpdateResult { newer, current, failed };

  static constexpr std::array<Source, 2> allSources{Source::panel, Source::ai};
  static constexpr std::array<Outcome, 2> allOutcomes{Outcome::done, Outcome::skipped};
  static constexpr std::array<UpdateResult, 3> allUpdateResults{UpdateResult::newer, UpdateResult::current,
                                                                UpdateResult::failed};
  static std::string_view rawValue(Source source);
  static std::string_view rawValue(Outcome outcome);
  static std::string_view rawValue(UpdateResult result);
  static std::optional<Source> sourceFromRawValue(std::string_view raw);
  static std::optional<Outcome> outcomeFromRawValue(std::string_view raw);
  static std::optional<UpdateResult> updateResultFromRawValue(std::string_view raw);

  static AnalyticsEvent onboardingStep(OnboardingStep step, Outcome outcome);
  static AnalyticsEvent blockAdded(Source source);
  static AnalyticsEvent blockMoved(Source source);
  static AnalyticsEvent blockDeleted(Source source);
  static AnalyticsEvent aiConnected(Connector::Client client);
  static AnalyticsEvent updateChecked(bool userAsked, UpdateResult result);
  static AnalyticsEvent appOpened();
  static AnalyticsEvent panelOpened();

  Case kind() const { return case_; }
  // The payload; each is meaningful only for the cases that carry it.
  OnboardingStep step() const { return step_; }
  Outcome outcome() const { return outcome_; }
  Source source() const { return source_; }
  Connector::Client client() const { return client_; }
  bool userAsked() const { return userAsked_; }
  UpdateResult result() const { return result_; }

  std::string name() const;
  AnalyticsProperties details() const;
  // "ai_connected:<client>" for a connection, counted once per installation; none otherwise.
  std::optional<std::string> onceKey() const;

  bool operator==(const AnalyticsEvent&) const = default;

 private:
  explicit AnalyticsEvent(Case c) : case_(c) {}
  Case case_;
  OnboardingStep step_ = OnboardingStep::welcome;
  Outcome outcome_ = Outcome::done;
  Source source_ = Source::panel;
  Connector::Client client_ = Connector::Client::claudeCode;
  bool userAsked_ = false;
  UpdateResult result_ = UpdateResult::failed;
};

// The device facts sent with every event; filled by the application.
struct MacDetails {
  std::string model;
  bool appleSilicon = false;
  std::int64_t screenWidth = 0;
  std::int64_t screenHeight = 0;
  std::int64_t screenScale = 0;
  bool notch = false;
  std::int64_t screens = 0;
  bool menuBarHides = false;
  bool clock24h = false;
  bool dark = false;

  AnalyticsProperties details() const;
  bool operator==(const MacDetails&) const = default;
};

// What is known about this installation when a batch is built.
struct AnalyticsContext {
  std::string installID;
  std::string appVersion;
  std::int64_t appBuild = 0;
  std::string osVersion;
  std::optional<MacDetails> mac;

  bool operator==(const AnalyticsContext&) const = default;
};

// What the throttle remembers across launches.
struct AnalyticsMemory {
  std::optional<std::string> openedDay;
  std::optional<Date> panelAt;
  std::set<std::string> sent;

  // The stored JSON: {"openedDay": ..., "panelAt": seconds since 2001-01-01 UTC, "sent": [...]},
  // compact; the two optional members only when present.
  std::string encoded() const;
  // None when the text is not such an object, lacks "sent" or holds a value of the wrong type.
  static std::optional<AnalyticsMemory> decoded(std::string_view json);

  bool operator==(const AnalyticsMemory&) const = default;
};

// The allow-list through which every property passes, the throttle, and the upload body.
namespace Analytics {

inline constexpr std::string_view library = "vantor-mac";
inline constexpr TimeInterval panelEvery = 3600;

const std::set<std::string, std::less<>>& allowedKeys();
const std::set<std::string, std::less<>>& words();
const std::vector<std::string_view>& modelFamilies();

bool isVersion(std::string_view text);
bool isMacModel(std::string_view text);

// The complete, filtered property map of an event: a JSON object of numbers, booleans and
// strings only.
nlohmann::json properties(const AnalyticsEvent& event, const AnalyticsContext& context);
nlohmann::json clean(const AnalyticsProperties& properties);

// The batch endpoint on the analytics host of the build settings; none when no https host is set.
std::optional<std::string> batchURL();
// The project key of the build settings; empty when none is configured (then nothing is sent).
std::string_view projectKey();

// Whether a tracked event is recorded; updates `memory` only when it is.
bool admit(const AnalyticsEvent& event, Date now, const Calendar& calendar, AnalyticsMemory& memory);
// "YYYY-MM-DD" of the date's local day.
std::string dayKey(Date date, const Calendar& calendar);
// The saved identifier lower-cased when it is a UUID, else the text of a new one from `make`.
std::string installID(const std::optional<std::string>& saved, const std::function<std::string()>& make);

// "2025-03-09T14:05:07.250Z": UTC, milliseconds truncated.
std::string timestamp(Date date);
// The upload body: compact JSON with sorted keys, events in the given order.
std::string batchBody(const std::vector<std::pair<AnalyticsEvent, Date>>& events,
                      const AnalyticsContext& context, std::string_view apiKey = projectKey());

}  // namespace Analytics
}  // namespace orvane
