/*
 * Exercises the analytics pipeline from admission to upload. Analytics::admit decides whether an
 * event may be sent and records that decision in an AnalyticsMemory. The memory encodes to a small
 * JSON form and decodes from it, so it can be kept between runs. Separate checks pin how the
 * install identifier is normalised, the UTC millisecond timestamp format, and the exact JSON batch
 * body built from events, an AnalyticsContext and a project key.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/services/Analytics.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using E = AnalyticsEvent;
using test::at;

// The app-open throttle keys on the calendar's local day. Two opens thirty seconds apart before
// midnight count once, while an open two minutes later, on the next day, is admitted again and
// stores the new day.
TEST(AnalyticsThrottle, AppOpenedOncePerLocalDay) {
  Calendar cal("Europe/Berlin");
  AnalyticsMemory memory;
  EXPECT_TRUE(Analytics::admit(E::appOpened(), at(cal, 2025, 3, 9, 23, 59), cal, memory));
  EXPECT_EQ(memory.openedDay, "2025-03-09");
  AnalyticsMemory before = memory;
  // A refused event must leave the memory exactly as it was, which the comparison with the saved
  // copy checks.
  EXPECT_FALSE(Analytics::admit(E::appOpened(), at(cal, 2025, 3, 9, 23, 59, 30), cal, memory));
  EXPECT_EQ(memory, before);
  EXPECT_TRUE(Analytics::admit(E::appOpened(), at(cal, 2025, 3, 10, 0, 1), cal, memory));
  EXPECT_EQ(memory.openedDay, "2025-03-10");
  // The day is the calendar's: 23:30 UTC is already the next day in Berlin.
  EXPECT_EQ(Analytics::dayKey(at(Calendar("UTC"), 2025, 3, 10, 23, 30), cal), "2025-03-11");
  // Years below 1000 are zero-padded to four digits, so the day key keeps a fixed width.
  EXPECT_EQ(Analytics::dayKey(at(cal, 987, 1, 2), cal), "0987-01-02");
}

// Panel opens are limited to one per hour, measured from the last admitted open rather than by
// calendar hour.
TEST(AnalyticsThrottle, PanelOpenedHourly) {
  Date t(1741500000);
  AnalyticsMemory memory;
  Calendar cal("UTC");
  EXPECT_TRUE(Analytics::admit(E::panelOpened(), t, cal, memory));
  // 3599 seconds later is still inside the hour, so it is refused and panelAt stays at t. At
  // exactly 3600 seconds the window has ended and the new time is stored.
  EXPECT_FALSE(Analytics::admit(E::panelOpened(), t + 3599, cal, memory));
  EXPECT_EQ(memory.panelAt, t);
  EXPECT_TRUE(Analytics::admit(E::panelOpened(), t + 3600, cal, memory));
  EXPECT_EQ(memory.panelAt, t + 3600);
  // The clock was set back.
  EXPECT_TRUE(Analytics::admit(E::panelOpened(), t - 10, cal, memory));
  // A time earlier than the stored one counts as outside the window and replaces it.
  EXPECT_EQ(memory.panelAt, t - 10);
}

// Connection events are admitted once per key, and the key is stored in memory.sent as the event
// name and client joined by a colon. A different client has its own key and passes.
TEST(AnalyticsThrottle, ConnectionsOncePerInstallOthersAlways) {
  Calendar cal("UTC");
  AnalyticsMemory memory;
  Date t(1741500000);
  EXPECT_TRUE(Analytics::admit(E::aiConnected(Connector::Client::codex), t, cal, memory));
  EXPECT_EQ(memory.sent, std::set<std::string>{"ai_connected:codex"});
  AnalyticsMemory before = memory;
  EXPECT_FALSE(Analytics::admit(E::aiConnected(Connector::Client::codex), t, cal, memory));
  EXPECT_EQ(memory, before);
  EXPECT_TRUE(Analytics::admit(E::aiConnected(Connector::Client::claudeCode), t, cal, memory));
  // Events without a once key or a throttle pass on every call and leave the memory alone, which
  // the final checks on sent, openedDay and panelAt confirm.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Analytics::admit(E::blockAdded(E::Source::panel), t, cal, memory));
    EXPECT_TRUE(Analytics::admit(E::updateChecked(false, E::UpdateResult::current), t, cal, memory));
    EXPECT_TRUE(
        Analytics::admit(E::onboardingStep(OnboardingStep::calendar, E::Outcome::done), t, cal, memory));
  }
  EXPECT_EQ(memory.sent.size(), 2u);
  EXPECT_FALSE(memory.openedDay);
  EXPECT_FALSE(memory.panelAt);
}

// encoded() writes keys in sorted order, the sent set in sorted order, and panelAt as seconds
// since the reference date with its fraction. Absent optional fields are left out, so an empty
// memory encodes to only an empty sent array.
TEST(AnalyticsMemory, StoredForm) {
  AnalyticsMemory full{"2025-03-09", Date::fromReferenceDate(763218307.25), {"ai_connected:codex", "a"}};
  EXPECT_EQ(full.encoded(),
            R"({"openedDay":"2025-03-09","panelAt":763218307.25,"sent":["a","ai_connected:codex"]})");
  EXPECT_EQ(AnalyticsMemory::decoded(full.encoded()), full);
  EXPECT_EQ(AnalyticsMemory().encoded(), R"({"sent":[]})");

  // Decoding requires a sent array of strings. Null optionals and unknown keys are accepted, and
  // duplicate strings collapse into the set. Any field of the wrong type makes decoded return
  // nullopt for the whole document rather than dropping that field.
  struct Row {
    const char* name;
    const char* json;
    std::optional<AnalyticsMemory> want;
  } rows[] = {
      {"only sent", R"({"sent":[]})", AnalyticsMemory()},
      {"nulls and other keys", R"({"sent":["x","x"],"openedDay":null,"panelAt":null,"v":2})",
       AnalyticsMemory{std::nullopt, std::nullopt, {"x"}}},
      {"integral seconds", R"({"sent":[],"panelAt":10})",
       AnalyticsMemory{std::nullopt, Date::fromReferenceDate(10), {}}},
      {"no sent", R"({"openedDay":"2025-03-09"})", std::nullopt},
      {"sent not strings", R"({"sent":[1]})", std::nullopt},
      {"sent an object", R"({"sent":{}})", std::nullopt},
      {"day a number", R"({"sent":[],"openedDay":20250309})", std::nullopt},
      {"time a string", R"({"sent":[],"panelAt":"763218307"})", std::nullopt},
      {"time a boolean", R"({"sent":[],"panelAt":true})", std::nullopt},
      {"array", R"([])", std::nullopt},
      {"not json", "sent", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(AnalyticsMemory::decoded(r.json), r.want) << r.name;
}

// make returns a fixed identifier, and made counts how often installID calls it. made is reset for
// each row so the count is per row.
TEST(Analytics, InstallID) {
  int made = 0;
  auto make = [&] {
    ++made;
    return std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  };
  // A saved value in 8-4-4-4-12 hexadecimal form is kept and lowercased without calling make. An
  // absent, empty, short, long, misplaced-hyphen, non-hex or braced value calls make exactly once
  // and lowercases its result.
  struct Row {
    std::optional<std::string> saved;
    std::string want;
    int makes;
  } rows[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e", 0},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e", 0},
      {std::nullopt, "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1},
      {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1},
      {"0f8fad5bd9cb-469f-a165-70867728950e0", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1},
      {"0g8fad5b-d9cb-469f-a165-70867728950e", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1},
  };
  for (const Row& r : rows) {
    made = 0;
    EXPECT_EQ(Analytics::installID(r.saved, make), r.want) << r.saved.value_or("(none)");
    EXPECT_EQ(made, r.makes);
  }
}

TEST(Analytics, TimestampsAreUTCMillisecondsTruncated) {
  Calendar utc("UTC");
  Date base = at(utc, 2025, 3, 9, 14, 5, 7);
  struct Row {
    Date date;
    const char* want;
  } rows[] = {
      {base + 0.25, "2025-03-09T14:05:07.250Z"},
      {base + 0.9999, "2025-03-09T14:05:07.999Z"},
      {Date(1741529107.123), "2025-03-09T14:05:07.123Z"},
      {Date(1741529107.001), "2025-03-09T14:05:07.001Z"},
      {Date(0), "1970-01-01T00:00:00.000Z"},
      {Date(-0.0005), "1969-12-31T23:59:59.999Z"},
      {Date(951782400), "2000-02-29T00:00:00.000Z"},
      {Date(1e300), "9999-12-31T23:59:59.999Z"},
      {Date(-1e300), "0001-01-01T00:00:00.000Z"},
  };
  // Dates beyond the four-digit year range clamp to the last millisecond of year 9999 or the first
  // of year 1 instead of failing.
  for (const Row& r : rows) EXPECT_EQ(Analytics::timestamp(r.date), r.want);
}

// The body is one object holding api_key and batch. Each batch item holds distinct_id (the install
// id), the event name, properties and timestamp, all in sorted key order.
TEST(Analytics, BatchBody) {
  AnalyticsContext context{"0f8fad5b-d9cb-469f-a165-70867728950e", "1.4", 12, "6.1.0", std::nullopt};
  Date t = at(Calendar("UTC"), 2025, 3, 9, 14, 5, 7.25);
  std::vector<std::pair<E, Date>> events{{E::blockAdded(E::Source::ai), t}, {E::appOpened(), t}};
  // Every event repeats the same context properties, and $lib_version carries the app version. The
  // event's own details, such as source, are merged among them by key order.
  std::string props =
      R"("$app_build":12,"$app_version":"1.4","$lib":"vantor-mac","$lib_version":"1.4","$os":"macOS","$os_version":"6.1.0")";
  EXPECT_EQ(
      Analytics::batchBody(events, context, "phc_key"),
      std::string(R"({"api_key":"phc_key","batch":[{"distinct_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)") +
          R"("event":"block_added","properties":{)" + props +
          R"(,"source":"ai"},"timestamp":"2025-03-09T14:05:07.250Z"},)" +
          R"({"distinct_id":"0f8fad5b-d9cb-469f-a165-70867728950e","event":"app_opened","properties":{)" +
          props + R"(},"timestamp":"2025-03-09T14:05:07.250Z"}]})");
  // An empty event list still yields a well-formed body with an empty batch array.
  EXPECT_EQ(Analytics::batchBody({}, context, "k"), R"({"api_key":"k","batch":[]})");

  // The device keys sort among the others by plain byte order.
  context.mac = MacDetails{"Mac14,2", false, 1, 2, 3, false, 1, true, false, true};
  // MacDetails is positional: model, Apple silicon flag, screen width, height and scale, notch,
  // screen count, menu bar hiding, 24-hour clock and dark mode. A '$' byte sorts before lowercase
  // letters, so the $screen keys land before chip.
  std::string body = Analytics::batchBody({{E::panelOpened(), t}}, context, "k");
  EXPECT_NE(
      body.find(
          R"("properties":{"$app_build":12,"$app_version":"1.4","$device_model":"Mac14,2","$lib":)"
          R"("vantor-mac","$lib_version":"1.4","$os":"macOS","$os_version":"6.1.0","$screen_height":2,)"
          R"("$screen_width":1,"chip":"intel","clock_24h":false,"dark_mode":true,"menu_bar_hides":true,)"
          R"("notch":false,"screen_scale":3,"screens":1})"),
      std::string::npos)
      << body;
}

TEST(Analytics, EndpointAndKeyComeFromTheBuild) {
  // The test build configures neither: nothing may be sent anywhere.
  EXPECT_EQ(Analytics::projectKey(), "");
  EXPECT_EQ(Analytics::batchURL(), std::nullopt);
}

}  // namespace
}  // namespace orvane
