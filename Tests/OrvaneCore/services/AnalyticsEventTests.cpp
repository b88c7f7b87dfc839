/*
 * Pins the shape of each analytics event and the filtering of its properties. Each AnalyticsEvent
 * factory is checked for its wire name, its details and its once key. Analytics::properties must
 * equal the context's base properties merged with the cleaned details and, when present, the Mac
 * details. Analytics::clean is the gate: it drops pairs with unknown keys, and for text it keeps
 * only known words, versions, or Mac models under $device_model. The value tests pin the version
 * and model rules that gate relies on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "OrvaneCore/services/Analytics.h"

namespace orvane {
namespace {

using nlohmann::json;
using E = AnalyticsEvent;
using V = AnalyticsValue;
using Client = Connector::Client;

// The shared context has no Mac details, so properties hold only the six base keys plus the event
// details.
const AnalyticsContext context{"0f8fad5b-d9cb-469f-a165-70867728950e", "1.4.2", 57, "14.6.1", std::nullopt};

// Fields follow MacDetails order: model, Apple silicon, screen width, height and scale, notch,
// screens, menu bar hiding, 24-hour clock and dark mode. The device JSON below spells out the same
// order.
const MacDetails mac{"MacBookPro18,3", true, 1512, 982, 2, true, 2, false, true, false};

// These are the base properties expected from the context. The app version appears twice, as
// $lib_version and $app_version, and the build number is an integer, not text.
json superProperties() {
  return {{"$lib", "vantor-mac"},    {"$lib_version", "1.4.2"}, {"$os", "macOS"},
          {"$os_version", "14.6.1"}, {"$app_version", "1.4.2"}, {"$app_build", 57}};
}

// update overwrites keys already present, so with() replaces a base value when more repeats its
// key.
json with(json base, const json& more) {
  base.update(more);
  return base;
}

// Enum case names need not match wire names. For example, OnboardingStep::block is step 3 named
// first_block, and start is step 5 named all_set. Only aiConnected events carry a once key, built
// from the event name and the client's analytics name.
TEST(AnalyticsEvent, NamesDetailsAndOnceKeys) {
  struct Row {
    E event;
    const char* name;
    json details;
    std::optional<std::string> onceKey;
  } rows[] = {
      {E::onboardingStep(OnboardingStep::block, E::Outcome::skipped),
       "onboarding_step",
       {{"step", 3}, {"step_name", "first_block"}, {"outcome", "skipped"}},
       std::nullopt},
      {E::onboardingStep(OnboardingStep::welcome, E::Outcome::done),
       "onboarding_step",
       {{"step", 1}, {"step_name", "welcome"}, {"outcome", "done"}},
       std::nullopt},
      {E::onboardingStep(OnboardingStep::start, E::Outcome::done),
       "onboarding_step",
       {{"step", 5}, {"step_name", "all_set"}, {"outcome", "done"}},
       std::nullopt},
      {E::blockAdded(E::Source::ai), "block_added", {{"source", "ai"}}, std::nullopt},
      {E::blockMoved(E::Source::panel), "block_moved", {{"source", "panel"}}, std::nullopt},
      {E::blockDeleted(E::Source::ai), "block_deleted", {{"source", "ai"}}, std::nullopt},
      {E::aiConnected(Client::claudeDesktop),
       "ai_connected",
       {{"app", "claude_desktop"}},
       "ai_connected:claude_desktop"},
      {E::aiConnected(Client::codex), "ai_connected", {{"app", "codex"}}, "ai_connected:codex"},
      {E::updateChecked(false, E::UpdateResult::failed),
       "update_checked",
       {{"user_asked", false}, {"result", "failed"}},
       std::nullopt},
      {E::updateChecked(true, E::UpdateResult::newer),
       "update_checked",
       {{"user_asked", true}, {"result", "newer"}},
       std::nullopt},
      {E::appOpened(), "app_opened", json::object(), std::nullopt},
      {E::panelOpened(), "panel_opened", json::object(), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.event.name(), r.name);
    // details() passes through clean before the comparison, so each row states what survives
    // filtering.
    EXPECT_EQ(Analytics::clean(r.event.details()), r.details);
    EXPECT_EQ(r.event.onceKey(), r.onceKey);
    EXPECT_EQ(Analytics::properties(r.event, context), with(superProperties(), r.details));
  }
}

// Events compare equal only with the same case and the same payload. The update check's user_asked
// flag alone is enough to make them differ.
TEST(AnalyticsEvent, EqualityByCaseAndPayload) {
  EXPECT_EQ(E::blockAdded(E::Source::ai), E::blockAdded(E::Source::ai));
  EXPECT_NE(E::blockAdded(E::Source::ai), E::blockAdded(E::Source::panel));
  EXPECT_NE(E::blockAdded(E::Source::panel), E::blockMoved(E::Source::panel));
  EXPECT_NE(E::appOpened(), E::panelOpened());
  EXPECT_NE(E::updateChecked(true, E::UpdateResult::current),
            E::updateChecked(false, E::UpdateResult::current));
  EXPECT_EQ(E::aiConnected(Client::codex).client(), Client(Client::codex));
}

// Raw-value lookups match exactly, so a different letter case, an empty text or a trailing blank
// gives nullopt.
TEST(AnalyticsEvent, RawValues) {
  EXPECT_EQ(E::sourceFromRawValue("ai"), E::Source::ai);
  EXPECT_EQ(E::sourceFromRawValue("AI"), std::nullopt);
  EXPECT_EQ(E::outcomeFromRawValue("skipped"), E::Outcome::skipped);
  EXPECT_EQ(E::outcomeFromRawValue(""), std::nullopt);
  EXPECT_EQ(E::updateResultFromRawValue("current"), E::UpdateResult::current);
  EXPECT_EQ(E::updateResultFromRawValue("newer "), std::nullopt);
}

// words() is the whole vocabulary a word value may take. In the model families, every longer name
// comes before any shorter one it begins with, such as MacBookPro before MacBook before Mac, and
// ElementsAre pins that order.
TEST(Analytics, WordsAndKeys) {
  EXPECT_THAT(Analytics::words(),
              testing::UnorderedElementsAre("vantor-mac", "macOS", "apple_silicon", "intel", "panel", "ai",
                                            "done", "skipped", "newer", "current", "failed", "welcome",
                                            "calendar", "first_block", "connect_ai", "all_set", "claude_code",
                                            "claude_desktop", "codex"));
  EXPECT_EQ(Analytics::allowedKeys().size(), 23u);
  EXPECT_THAT(Analytics::modelFamilies(),
              testing::ElementsAre("MacBookPro", "MacBookAir", "MacBook", "Macmini", "MacPro", "iMacPro",
                                   "iMac", "VirtualMac", "Mac"));
}

// A version is 1 to 20 characters of digits and dots only, with no check on how they are arranged.
// So "..." passes, while letters, blanks, commas and a minus sign fail.
TEST(Analytics, ValueTests) {
  struct Row {
    std::string text;
    bool version;
  } versions[] = {
      {"14.6.1", true},
      {"1", true},
      {"...", true},
      {"", false},
      {std::string(20, '9'), true},
      {std::string(21, '1'), false},
      {"1.2 beta", false},
      {"1.2a", false},
      {"1,2", false},
      {"-1", false},
  };
  for (const Row& r : versions) EXPECT_EQ(Analytics::isVersion(r.text), r.version) << r.text;

  // A model is a known family name, matched case-sensitively, then 1 to 3 digits, a comma and more
  // digits with nothing after. Mac1234,1 and MacBookPro1234567,1 fail on the first number's
  // length, and PowerBook fails on the family.
  struct ModelRow {
    std::string text;
    bool model;
  } models[] = {
      {"MacBookPro18,3", true},
      {"Mac14,2", true},
      {"iMac21,1", true},
      {"Macmini9,1", true},
      {"VirtualMac2,1", true},
      {"MacBookAir10,1", true},
      {"iMacPro1,1", true},
      {"MacPro7,1", true},
      {"MacBookPro18", false},
      {"Mac1,2,3", false},
      {"Mac1234,1", false},
      {"Mac,1", false},
      {"Mac1,", false},
      {"MacBook Pro", false},
      {"PowerBook5,1", false},
      {"macbook1,1", false},
      {"Mac1,1x", false},
      {"", false},
      {"MacBookPro123,123x", false},
      {"VirtualMac123,123", true},
      {"MacBookPro1234567,1", false},
  };
  for (const ModelRow& r : models) EXPECT_EQ(Analytics::isMacModel(r.text), r.model) << r.text;
}

// With Mac details, ten device keys join the base properties, and a true appleSilicon becomes chip
// apple_silicon.
TEST(Analytics, PropertiesWithDevice) {
  AnalyticsContext withMac = context;
  withMac.mac = mac;
  json device = {{"$device_model", "MacBookPro18,3"},
                 {"chip", "apple_silicon"},
                 {"$screen_width", 1512},
                 {"$screen_height", 982},
                 {"screen_scale", 2},
                 {"notch", true},
                 {"screens", 2},
                 {"menu_bar_hides", false},
                 {"clock_24h", true},
                 {"dark_mode", false}};
  EXPECT_EQ(Analytics::properties(E::panelOpened(), withMac), with(superProperties(), device));
  EXPECT_EQ(Analytics::properties(E::blockAdded(E::Source::panel), withMac),
            with(with(superProperties(), device), {{"source", "panel"}}));

  // A model text that is no Mac model loses only its own key; Linux machines send none.
  withMac.mac->model = "ThinkPad X1 Carbon";
  withMac.mac->appleSilicon = false;
  // A text that is not a model drops only $device_model, and a false appleSilicon gives chip
  // intel, leaving 6 base keys plus 9 device keys.
  json got = Analytics::properties(E::appOpened(), withMac);
  EXPECT_FALSE(got.contains("$device_model"));
  EXPECT_EQ(got["chip"], "intel");
  EXPECT_EQ(got.size(), 6u + 9u);
}

// Both $app_version and $lib_version come from appVersion. A text that fails isVersion therefore
// removes both keys, while the event's source stays.
TEST(Analytics, VersionTextsThatAreNotVersionsAreDropped) {
  for (std::string version : {"1.4 beta", "1.4b", "[1.4]", ""}) {
    AnalyticsContext c = context;
    c.appVersion = version;
    json got = Analytics::properties(E::blockMoved(E::Source::ai), c);
    json want = with(superProperties(), {{"source", "ai"}});
    want.erase("$lib_version");
    want.erase("$app_version");
    EXPECT_EQ(got, want) << version;
  }
}

TEST(Analytics, CleanKeepsOnlyAllowedPairs) {
  AnalyticsProperties in{
      {"title", V::word("codex")},                    // key not allowed
      {"$device_model", V::word("Mac14,2")},          // a model under its key
      {"chip", V::word("Mac14,2")},                   // a model elsewhere: no word, no version
      {"step_name", V::word("codex")},                // a word
      {"$os_version", V::word("6.1.0")},              // a version
      {"outcome", V::word("Team standup with Ana")},  // free text
      {"$lib", V::word("codex")},                     // words pass under any ordinary key
      {"screens", V::integer(-3)},                    // numbers pass as they are
      {"notch", V::boolean(true)},
  };
  // Six of the nine pairs survive. The unknown key, the model under chip and the free text are
  // dropped, while the negative integer keeps its sign.
  EXPECT_EQ(Analytics::clean(in), json({{"$device_model", "Mac14,2"},
                                        {"step_name", "codex"},
                                        {"$os_version", "6.1.0"},
                                        {"$lib", "codex"},
                                        {"screens", -3},
                                        {"notch", true}}));
  // Under $device_model only a model passes, so a value that is an allowed word elsewhere is
  // dropped, leaving an empty object.
  EXPECT_EQ(Analytics::clean({{"$device_model", V::word("codex")}}), json::object());
}

}  // namespace
}  // namespace orvane
