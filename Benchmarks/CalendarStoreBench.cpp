// events(in:) for one day over a generated calendar folder tree of 10,000 events (or
// VANTOR_BENCH_EVENTS), one in twenty recurring, half of those with their zone defined in the file: the first complete read (the folders are read, and the series expanded, by worker
// threads; counters give the longest time the main thread was held by the store meanwhile), a
// repeated read with nothing changed, and a read after one file changed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Orvane/calendar/CalendarStore.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"

namespace {
namespace fs = std::filesystem;
using namespace orvane;

int kEvents = 10000;
int kRecurring = 500;
constexpr int kCalendars = 5;
// 2024-03-15 00:00 in Berlin.
constexpr double kToday = 1710457200.0;

fs::path gRoot;

std::string stamp(double seconds) {
  time_t t = time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string single(int i, double start, int version = 0) {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\n";
  s += "UID:single-" + std::to_string(i) + "@bench.example\r\nDTSTAMP:20240101T000000Z\r\n";
  s += "DTSTART:" + stamp(start) + "\r\nDTEND:" + stamp(start + 1800 + (i % 4) * 900) + "\r\n";
  s += "SUMMARY:Meeting " + std::to_string(i) + (version ? " v" + std::to_string(version) : "") + "\r\n";
  s += "DESCRIPTION:Agenda and notes for meeting number " + std::to_string(i) + "\\, with a longer line.\r\n";
  s += "LOCATION:Room " + std::to_string(i % 40) + "\r\n";
  s += "ORGANIZER:mailto:boss@bench.example\r\n";
  s += "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@bench.example\r\n";
  s += "ATTENDEE;PARTSTAT=" + std::string(i % 7 ? "ACCEPTED" : "DECLINED") + ":mailto:me@bench.example\r\n";
  s += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  return s;
}

std::string recurring(int i, int version = 0) {
  static const char* rules[] = {"FREQ=DAILY",
                                "FREQ=WEEKLY;BYDAY=MO,WE,FR",
                                "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU",
                                "FREQ=MONTHLY;BYDAY=3FR",
                                "FREQ=DAILY;COUNT=400",
                                "FREQ=WEEKLY;UNTIL=20250101T000000Z"};
  int startDay = 1 + i % 28, hour = 8 + i % 9, month = 1 + (i / 28) % 12, year = 2022 + i % 2;
  char dt[32];
  std::snprintf(dt, sizeof dt, "%04d%02d%02dT%02d0000", year, month, startDay, hour);
  char ex[32];
  std::snprintf(ex, sizeof ex, "%04d%02d%02dT%02d0000", year, month, startDay + (startDay < 28), hour);
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
  // Most programs write the zone's definition into every file that uses it.
  if (i % 2 == 0)
    s += "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
         "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
         "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
         "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
         "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
         "END:VTIMEZONE\r\n";
  s += "BEGIN:VEVENT\r\nUID:recurring-" + std::to_string(i) + "@bench.example\r\nDTSTAMP:20240101T000000Z\r\n";
  s += std::string("DTSTART;TZID=Europe/Berlin:") + dt + "\r\nDURATION:PT30M\r\n";
  s += std::string("RRULE:") + rules[i % 6] + "\r\n";
  s += std::string("EXDATE;TZID=Europe/Berlin:") + ex + "\r\n";
  s += "SUMMARY:Series " + std::to_string(i) + (version ? " v" + std::to_string(version) : "") + "\r\n";
  s += "END:VEVENT\r\n";
  // Every tenth series has one occurrence moved.
  if (i % 10 == 0) {
    s += "BEGIN:VEVENT\r\nUID:recurring-" + std::to_string(i) +
         "@bench.example\r\nDTSTAMP:20240101T000000Z\r\n";
    s += std::string("RECURRENCE-ID;TZID=Europe/Berlin:") + dt + "\r\n";
    s += std::string("DTSTART;TZID=Europe/Berlin:") + dt +
         "\r\nDURATION:PT45M\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n";
  }
  s += "END:VCALENDAR\r\n";
  return s;
}

fs::path fileFor(const char* kind, int i) {
  return gRoot / "calendars" / ("cal" + std::to_string(i % kCalendars)) / (kind + std::to_string(i) + ".ics");
}

// The tree is written plainly: written atomically (with fsync) 200,000 files take many minutes.
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void generate() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> day(-365, 365);
  for (int c = 0; c < kCalendars; ++c) {
    fs::create_directories(gRoot / "calendars" / ("cal" + std::to_string(c)));
    orvane::test::writeFile(gRoot / "calendars" / ("cal" + std::to_string(c)) / "owner-addresses",
                            "me@bench.example\n");
  }
  orvane::test::writeFile(gRoot / "calendars" / "cal0" / "displayname", "Time blocks");
  for (int i = 0; i < kEvents - kRecurring; ++i) {
    // About a dozen fall on the measured day.
    double start = i % 800 == 0 ? kToday + 8 * 3600 + (i / 800) * 2700
                                : kToday + std::floor(day(rng)) * 86400 + 9 * 3600;
    put(fileFor("single", i), single(i, start));
  }
  for (int i = 0; i < kRecurring; ++i) put(fileFor("recurring", i), recurring(i));
  orvane::test::writeFile(gRoot / "access", "granted\n");
}

struct Store {
  platform::UserDefaults defaults{"com.vantor", gRoot / "config"};
  platform::Clock clock = [] { return Date(kToday + 12 * 3600); };
  CalendarStore store{
      defaults,
      std::make_unique<platform::EventStore>(clock, gRoot / "calendars", gRoot / "access", "Europe/Berlin"),
      clock, Calendar("Europe/Berlin")};
};

const DateInterval kDay(Date(kToday), Date(kToday + 86400));

// Reads the day until the store has all of it, running the event loop in between; returns the
// longest single step the main thread spent (a read, or one handed-over batch).
double readUntilLoaded(Store& s, std::size_t& n, const DateInterval& day = kDay) {
  using clock = std::chrono::steady_clock;
  double longest = 0;
  auto step = [&](auto&& f) {
    auto t = clock::now();
    f();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(clock::now() - t).count());
  };
  step([&] { n = s.store.events(day).size(); });
  while (s.store.loading()) {
    step([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    if (!s.store.loading()) step([&] { n = s.store.events(day).size(); });
  }
  return longest;
}

void FirstRead(benchmark::State& state) {
  std::size_t n = 0;
  double longest = 0;
  for (auto _ : state) {
    Store s;
    longest = std::max(longest, readUntilLoaded(s, n));
    benchmark::DoNotOptimize(n);
  }
  state.counters["events"] = double(n);
  state.counters["longest_main_thread_ms"] = longest;
}
BENCHMARK(FirstRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The next day asked for once the first is loaded, as at midnight: the longest main-thread step
// until it is whole.
void NextDay(benchmark::State& state) {
  std::size_t n = 0;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store s;
    readUntilLoaded(s, n);
    state.ResumeTiming();
    longest = std::max(longest, readUntilLoaded(s, n, DateInterval(kDay.end(), Date(kDay.end().seconds + 86400))));
  }
  state.counters["events"] = double(n);
  state.counters["longest_main_thread_ms"] = longest;
}
BENCHMARK(NextDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void RepeatedRead(benchmark::State& state) {
  Store s;
  std::size_t n = 0;
  readUntilLoaded(s, n);
  for (auto _ : state) benchmark::DoNotOptimize(s.store.events(kDay));
}
BENCHMARK(RepeatedRead)->Unit(benchmark::kMicrosecond);

void ReadAfterOneFileChanged(benchmark::State& state) {
  Store s;
  std::size_t n = 0;
  readUntilLoaded(s, n);
  bool series = state.range(0) == 1;
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++version;
    if (series) {
      int i = version % kRecurring;
      orvane::test::writeFile(fileFor("recurring", i), recurring(i, version));
    } else {
      int i = version % 12;  // one of the day's own events
      orvane::test::writeFile(fileFor("single", i * 800),
                              single(i * 800, kToday + 8 * 3600 + i * 2700, version));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.store.events(kDay));
  }
}
BENCHMARK(ReadAfterOneFileChanged)->Arg(0)->Arg(1)->ArgNames({"series"})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char pattern[] = "/tmp/vantor-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  gRoot = pattern;
  if (const char* n = getenv("VANTOR_BENCH_EVENTS")) {
    kEvents = std::max(100, atoi(n));
    kRecurring = kEvents / 20;
  }
  generate();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(gRoot);
  return 0;
}
