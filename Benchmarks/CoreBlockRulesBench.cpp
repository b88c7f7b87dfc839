// The save path's block rules over a day of 50 blocks.
#include <benchmark/benchmark.h>
#include <unicode/calendar.h>

#include <algorithm>
#include <memory>

#include "OrvaneCore/day/BlockRules.h"

namespace {

using namespace orvane;

struct Day {
  Calendar cal{"Europe/Berlin"};
  Date midnight;
  std::vector<DayEvent> blocks;  // 50 touching quarter hours from 08:00, every fifth named alike

  Day() {
    std::unique_ptr<icu::Calendar> c(cal.icuCalendar().clone());
    c->clear();
    c->set(2025, 4, 14, 0, 0, 0);
    UErrorCode status = U_ZERO_ERROR;
    midnight = Date(c->getTime(status) / 1000.0);
    for (int i = 0; i < 50; ++i) {
      Date start = midnight + 8 * 3600.0 + i * 900.0;
      std::string title = i % 5 == 0 ? "Deep work" : "Task " + std::to_string(i);
      blocks.emplace_back("block-" + std::to_string(i), title, start, start + 900, DayEvent::Kind::block);
    }
  }
};

void mergePlanTypical(benchmark::State& state) {
  Day day;
  day.blocks[1].title = " deep work";  // one namesake touches block-0
  for (auto _ : state) benchmark::DoNotOptimize(BlockRules::mergePlan("block-0", day.blocks));
}
BENCHMARK(mergePlanTypical)->Unit(benchmark::kMicrosecond);

void mergePlanWholeChain(benchmark::State& state) {
  // Every block has the same name and the list runs backwards from the saved block, so each
  // pass absorbs one more: the worst case.
  Day day;
  for (DayEvent& b : day.blocks) b.title = "Deep Work";
  std::reverse(day.blocks.begin(), day.blocks.end());
  std::rotate(day.blocks.begin(), day.blocks.end() - 1, day.blocks.end());
  for (auto _ : state) benchmark::DoNotOptimize(BlockRules::mergePlan("block-0", day.blocks));
}
BENCHMARK(mergePlanWholeChain)->Unit(benchmark::kMicrosecond);

void validateRequestAccepted(benchmark::State& state) {
  Day day;
  DateInterval today(day.midnight, day.midnight + 86400);
  Date start = day.midnight + 20 * 3600.0 + 130;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BlockRules::validateRequest(start, start + 3600, std::nullopt, day.blocks, today, day.cal));
  }
}
BENCHMARK(validateRequestAccepted)->Unit(benchmark::kMicrosecond);

void validateRequestOverlapAtTheEnd(benchmark::State& state) {
  Day day;
  DateInterval today(day.midnight, day.midnight + 86400);
  Date start = day.blocks.back().start;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BlockRules::validateRequest(start, start + 3600, std::string("x"), day.blocks, today, day.cal));
  }
}
BENCHMARK(validateRequestOverlapAtTheEnd)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
