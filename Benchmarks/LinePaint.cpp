// Drawing and painting the day line once for a dense day, as when a large calendar's day
// arrives: 10,000 events of 30 to 60 minutes around the clock (shared team and room calendars),
// nine in ten at one of nine start times, one in five a block, a few running for days, now at
// 15:42. On a 1920-pt line at 1x and 2x, thick and thin; and what the widget paints when only
// the now mark moved (the kept bars and the mark). Compare the CPU time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>
#include <random>

#include "Orvane/calendar/BlockStore.h"
#include "Orvane/day/DayModel.h"
#include "Orvane/top/LineView.h"
#include "Orvane/views/Theme.h"
#include "TestSupport/ManualScheduler.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace {

using namespace orvane;

std::vector<DayEvent> denseDay(const Calendar& cal, int count) {
  // Most are occurrences of daily series, which fall on a few start times: deep stacks of bars
  // alike but for their colour.
  const int seriesStarts[] = {-15, 30, 360, 420, 495, 570, 645, 795, 1425};
  std::mt19937 random(42);
  std::vector<DayEvent> out;
  for (int i = 0; i < count; ++i) {
    int minute = i % 10 ? seriesStarts[random() % 9] : 15 * int(random() % 96);
    Date start = test::at(cal, 2025, 3, 10, 0, minute);
    Date end = start + 60 * (30 + 15 * double(random() % 3));
    if (i % 97 == 0) {  // runs for days
      start = start - 86400 * double(1 + random() % 3);
      end = end + 86400;
    }
    out.emplace_back("e" + std::to_string(i), "Item " + std::to_string(i), start, end,
                     i % 5 == 0 ? DayEvent::Kind::block : DayEvent::Kind::meeting);
  }
  return out;
}

constexpr double width = 1920;

// The dense day on a model of its own, thick or thin.
struct DenseDay {
  Calendar cal{"Europe/Berlin"};
  test::TempDir dir;
  platform::UserDefaults defaults{"com.vantor", dir.path()};
  MemoryStore store{denseDay(cal, 10000)};
  test::ManualScheduler scheduler;
  std::unique_ptr<DayModel> model;

  explicit DenseDay(bool thick) {
    Preferences prefs(ClockStyle::twentyFour);
    prefs.thickLine = thick;
    model = std::make_unique<DayModel>(store, test::at(cal, 2025, 3, 10, 15, 42), WorkHours(540, 1080), prefs,
                                       cal, defaults, &scheduler);
    model->reload();
  }
};

// Placing the bars: what the main thread does when the day arrives.
void DenseDayLineDrawing(benchmark::State& state) {
  DenseDay day(true);
  for (auto _ : state) benchmark::DoNotOptimize(LineView::drawing(width, *day.model));
}

// Placing and painting them.
void DenseDayLine(benchmark::State& state) {
  DenseDay day(state.range(0));
  const int scale = int(state.range(1));
  QImage image(int(width * scale), int(LineView::viewHeight * scale), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  for (auto _ : state) {
    image.fill(Qt::black);
    QPainter p(&image);
    LineView::strip(p, QSizeF(width, LineView::viewHeight), *day.model);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

// What the widget paints once the bars are kept: their image and the now mark over it.
void DenseDayLineKept(benchmark::State& state) {
  DenseDay day(true);
  const int scale = int(state.range(0));
  const QSizeF size(width, LineView::viewHeight);
  LineView::Drawing drawing = LineView::drawing(width, *day.model);
  QImage kept = LineView::bars(drawing, size, scale);
  QImage image(int(width * scale), int(LineView::viewHeight * scale), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  for (auto _ : state) {
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.drawImage(QPointF(0, 0), kept);
    LineView::paintMarks(p, drawing);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(DenseDayLineDrawing)->Unit(benchmark::kMillisecond);
BENCHMARK(DenseDayLine)
    ->ArgNames({"thick", "scale"})
    ->ArgsProduct({{1, 0}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DenseDayLineKept)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
