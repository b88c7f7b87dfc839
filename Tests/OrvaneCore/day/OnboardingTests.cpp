/*
 * Checks the onboarding steps and the sample day shown during onboarding. OnboardingStep has int
 * raw values 0 through 4 with titles, and it moves forward and back, skipping the block step when
 * the flag is false. OnboardingSample::events lays a fixed set of sample events over a span, and
 * gap finds a slot for a first block after now within work hours.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "OrvaneCore/day/Onboarding.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using S = OnboardingStep;
using K = DayEvent::Kind;
using test::at;

TEST(OnboardingStep, RawValuesAndTitles) {
  std::vector<std::pair<int, std::string_view>> seen;
  for (S s : S::allCases) seen.emplace_back(s.rawValue(), s.title());
  EXPECT_THAT(seen,
              testing::ElementsAre(std::pair(0, "Welcome to Vantor"), std::pair(1, "Bring in your calendar"),
                                   std::pair(2, "Make your first block"), std::pair(3, "Connect your AI"),
                                   std::pair(4, "You're set")));
  EXPECT_EQ(S::count, 5);
  EXPECT_EQ(S::fromRawValue(2), S(S::block));
  // Only 0 through count − 1 map to a step.
  EXPECT_EQ(S::fromRawValue(5), std::nullopt);
  EXPECT_EQ(S::fromRawValue(-1), std::nullopt);
}

TEST(OnboardingStep, NextAndPrevious) {
  using O = std::optional<S>;
  struct Row {
    S step;
    O nextGranted, nextDenied, previousGranted, previousDenied;
  } rows[] = {
      {S::welcome, S::calendar, S::calendar, std::nullopt, std::nullopt},
      {S::calendar, S::block, S::claude, S::welcome, S::welcome},
      {S::block, S::claude, S::claude, S::calendar, S::calendar},
      {S::claude, S::start, S::start, S::block, S::calendar},
      {S::start, std::nullopt, std::nullopt, S::claude, S::claude},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step.rawValue());
    EXPECT_EQ(r.step.next(true), r.nextGranted);
    EXPECT_EQ(r.step.next(false), r.nextDenied);
    EXPECT_EQ(r.step.previous(true), r.previousGranted);
    EXPECT_EQ(r.step.previous(false), r.previousDenied);
  }
}

struct Expected {
  std::string id, title;
  int startMinute, endMinute;  // after the span's start
  K kind;
};

void expectSample(const std::vector<DayEvent>& got, Date spanStart, const std::vector<Expected>& want) {
  // Sizes are asserted first so the loop never indexes past got.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(got[i], DayEvent(want[i].id, want[i].title, spanStart + want[i].startMinute * 60.0,
                               spanStart + want[i].endMinute * 60.0, want[i].kind));
  }
}

TEST(OnboardingSample, EventsScaleToTheSpan) {
  Calendar cal("Europe/Berlin");
  Date nine = at(cal, 2025, 3, 10, 9);
  expectSample(OnboardingSample::events(DateInterval(nine, nine + 9 * 3600.0)), nine,
               {{"sample-0", "Standup", 30, 60, K::meeting},
                {"sample-1", "Deep work", 60, 150, K::block},
                {"sample-2", "Write launch post", 150, 210, K::block},
                {"sample-3", "Lunch", 210, 270, K::block},
                {"sample-4", "Call with Vessa", 300, 345, K::meeting},
                {"sample-5", "Plan next week", 360, 450, K::block},
                {"sample-6", "Design review", 480, 510, K::meeting}});

  auto eight = OnboardingSample::events(DateInterval(nine, nine + 8 * 3600.0));
  ASSERT_EQ(eight.size(), 7u);
  // Times scale by 8/9 and round to quarter hours: the start 60 × 8/9 = 53.3 min is 3.56 quarter
  // hours, which rounds to 60 min.
  EXPECT_EQ(eight[1].start, nine + 3600.0);
  EXPECT_EQ(eight[1].end, nine + 135 * 60.0);  // 8.89 quarter hours round to 9

  // In one hour, events whose rounded start and end meet are left out, and the rest keep their
  // ids. Standup's 30–60 becomes 3.3–6.7 min, both ends rounding to 0, while Deep work's 6.7–16.7
  // becomes 0–15.
  expectSample(OnboardingSample::events(DateInterval(nine, nine + 3600.0)), nine,
               {{"sample-1", "Deep work", 0, 15, K::block},
                {"sample-2", "Write launch post", 15, 30, K::block},
                {"sample-4", "Call with Vessa", 30, 45, K::meeting}});

  EXPECT_TRUE(OnboardingSample::events(DateInterval(nine, nine)).empty());
}

TEST(OnboardingSample, GapForAFirstBlock) {
  Calendar cal("America/New_York");
  auto t = [&](int h, int m) { return at(cal, 2025, 3, 10, h, m); };
  DateInterval work(t(9, 0), t(18, 0));
  DayEvent meeting("m", "M", t(10, 15), t(10, 40), K::meeting);
  DayEvent block("b", "B", t(10, 45), t(11, 0), K::block);
  // The 30 min slot starts at the next quarter hour at or after now, or at the start of work. An
  // overlapping event of any kind pushes it to that event's end, rounded up again: the meeting
  // ending at 10:40 gives 10:45, and the block then gives 11:00. A slot that would run past 18:00
  // gives none.
  struct Row {
    const char* name;
    std::vector<DayEvent> events;
    Date now;
    std::optional<DateInterval> want;
  } rows[] = {
      {"next quarter hour", {}, t(10, 7), DateInterval(t(10, 15), t(10, 45))},
      {"on a quarter hour", {}, t(10, 15), DateInterval(t(10, 15), t(10, 45))},
      {"before work", {}, t(6, 2), DateInterval(t(9, 0), t(9, 30))},
      {"meeting pushes it", {meeting}, t(10, 7), DateInterval(t(10, 45), t(11, 15))},
      {"any kind pushes it", {meeting, block}, t(10, 7), DateInterval(t(11, 0), t(11, 30))},
      {"too late", {}, t(17, 45), std::nullopt},
      {"ends exactly at the end", {}, t(17, 30), DateInterval(t(17, 30), t(18, 0))},
      {"after work", {}, t(19, 0), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(OnboardingSample::gap(r.events, r.now, work, cal, 1800), r.want);
  }
}

}  // namespace
}  // namespace orvane
