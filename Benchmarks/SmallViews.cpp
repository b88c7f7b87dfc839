// Painting each small view once, on a 2x image as on a high-density screen (goal: 0.5 ms each).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "Orvane/views/Theme.h"
#include "Orvane/views/Views.h"

namespace {

using namespace orvane;

// Each view paints into a 2x image of its point size, so a 120x60 tile fills 240x120 pixels, and
// the device pixel ratio lets the view keep drawing in points.
template <class Paint>
void paintInto(benchmark::State& state, QSizeF size, Paint paint) {
  QImage image(int(size.width() * 2), int(size.height() * 2), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  for (auto _ : state) {
    // The image is refilled with the panel colour on every iteration, so each paint starts from
    // the same background and not over the last one.
    image.fill(Theme::panel);
    QPainter p(&image);
    paint(p, QRectF(QPointF(0, 0), size));
    // The painter is ended inside the loop, so the measured time includes finishing the paint and
    // the image is free for the next fill.
    p.end();
    // Passing the pixels to DoNotOptimize keeps the compiler from dropping the painting as unused.
    benchmark::DoNotOptimize(image.constBits());
  }
}

void GuideTilePaint(benchmark::State& s) {
  paintInto(s, {120, 60}, GuideTile::paint);
}
void NowMarkPaint(benchmark::State& s) {
  paintInto(s, {2, 14}, NowMark::paint);
}
void CountdownRingPaint(benchmark::State& s) {
  paintInto(s, {14, 14}, [](QPainter& p, const QRectF& r) { CountdownRing::paint(p, r, 0.63); });
}
void SelectionActionLabelPaint(benchmark::State& s) {
  paintInto(s, {140, 20}, [](QPainter& p, const QRectF& r) {
    SelectionActionLabel::paint(p, r, DayEvent::Kind::meeting, Theme::bone);
  });
}
void ShapesPaint(benchmark::State& s) {
  paintInto(s, {14, 60}, [](QPainter& p, const QRectF& r) {
    QPen dotted(Theme::bone, 1, Qt::DotLine);
    p.strokePath(DottedLine{}.path(r), dotted);
    p.strokePath(XMark{2}.path(r), QPen(Theme::bone, 1.1));
  });
}

BENCHMARK(GuideTilePaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(NowMarkPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(CountdownRingPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(SelectionActionLabelPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShapesPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets QApplication start without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
