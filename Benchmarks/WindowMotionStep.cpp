// One animation step of a floating window with its frame applied (goal: at most 50 us), on a
// private X server when one can be started, off screen otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <memory>

#include "Orvane/top/WindowMotion.h"
#include "TestSupport/XvfbSession.h"

namespace {

using namespace orvane;

// Frames come from the benchmark loop, not from a timer.
class NoFrames : public platform::FrameSource {
 public:
  void start(std::function<void(const platform::Frame&)>) override { running_ = true; }
  void stop() override { running_ = false; }
  bool isRunning() const override { return running_; }

 private:
  bool running_ = false;
};

void step(benchmark::State& state, WindowMotion::Style style) {
  platform::FloatingPanel window(false);
  auto* content = new QLabel("content");
  content->resize(600, 84);
  window.setContentView(content);
  // One second each way, turned around before either end: every 1/60 s step moves the window
  // (drop) or its content (slide) by at least a pixel, and the window stays on screen.
  Reveal slow(1, 1, 0, Easing::linear, Easing::linear);
  WindowMotion motion(window, style, slow, true, std::make_unique<NoFrames>());
  motion.reduceMotion = [] { return false; };
  motion.show(Rect{8, 500, 600, 84});
  QApplication::processEvents();
  int applied = 0;
  QObject::connect(&motion, &WindowMotion::applied, [&] { ++applied; });
  for (auto _ : state) {
    motion.step(1.0 / 60);
    double v = motion.reveal.value();
    if (motion.reveal.isShowing && v > 0.9) motion.hide();
    if (!motion.reveal.isShowing && v < 0.1) motion.show(motion.place);
  }
  state.counters["applied"] = applied;
  QApplication::processEvents();
}

void SlideStep(benchmark::State& s) {
  step(s, WindowMotion::Style::slide());
}
void DropStep(benchmark::State& s) {
  step(s, WindowMotion::Style::drop(3));
}
BENCHMARK(SlideStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(DropStep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  orvane::test::XvfbSession x(false);
  if (x.ok()) {
    qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  benchmark::AddCustomContext("platform", QApplication::platformName().toStdString());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
