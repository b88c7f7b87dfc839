// One layout of the line and the panel for a busy day, as the interface does on every tick.
#include <benchmark/benchmark.h>
#include <unicode/calendar.h>

#include <memory>

#include "OrvaneCore/day/DayLayout.h"

namespace {

using namespace orvane;

struct Day {
  Calendar cal{"Europe/Berlin"};
  Date midnight;
  std::vector<DayEvent> events;

  Day() {
    std::unique_ptr<icu::Calendar> c(cal.icuCalendar().clone());
    c->clear();
    // ICU months count from zero, so 4 is May; clear() zeroes every field first, milliseconds
    // included, which set() leaves alone, so the time lands exactly on midnight.
    c->set(2025, 4, 14, 0, 0, 0);
    UErrorCode status = U_ZERO_ERROR;
    // getTime gives milliseconds since the epoch, so dividing by 1000 gives the seconds that the
    // Date arithmetic below works in.
    midnight = Date(c->getTime(status) / 1000.0);
    // 50 events from 06:00 on, 15 to 45 minutes long, every third one overlapping the next.
    Date start = midnight + 6 * 3600.0;
    for (int i = 0; i < 50; ++i) {
      // Lengths cycle through 15, 30 and 45 minutes, and odd indices are blocks while even ones
      // are meetings.
      double length = 900.0 * (1 + i % 3);
      DayEvent::Kind kind = i % 2 ? DayEvent::Kind::block : DayEvent::Kind::meeting;
      events.emplace_back("event-" + std::to_string(i), "Event number " + std::to_string(i), start,
                          start + length, kind);
      // When i is a multiple of three the next event starts after only half the length, so the two
      // overlap: event 0 runs 06:00 to 06:15 and event 1 starts at 06:07:30.
      start = start + (i % 3 == 0 ? length / 2 : length);
    }
  }
};

void layoutOfTheDay(benchmark::State& state) {
  Day day;
  DateInterval span(day.midnight + 6 * 3600.0, day.midnight + 24 * 3600.0);
  Date now = day.midnight + 12 * 3600.0 + 600;
  std::optional<std::string> active = "event-21";
  for (auto _ : state) {
    benchmark::DoNotOptimize(DayLayout::visible(day.events, span));
    benchmark::DoNotOptimize(DayLayout::lineBars(day.events, span, now, 1512));
    benchmark::DoNotOptimize(DayLayout::panelItems(day.events, span, now, 150, 626, active));
    benchmark::DoNotOptimize(DayLayout::nowTag(day.events, now, span, ClockStyle::twelve, day.cal));
    benchmark::DoNotOptimize(DayLayout::nowAndNext(day.events, now));
    benchmark::DoNotOptimize(DayLayout::bookedMinutes(day.events, span));
  }
}
BENCHMARK(layoutOfTheDay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
