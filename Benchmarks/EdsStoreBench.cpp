// The desktop's calendars on a private EDS holding 2,000 events: program start to the first
// bridge answer with EDS and with the folders alone (EDS must not delay it), one day's read
// after the first (unchanged, and after a change), the longest the GUI thread is kept from its
// event loop while EDS connects and delivers every event, and a write's round trip.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/calendar/EdsStore.h"
#include "Platform/system/Clock.h"
#include "TestSupport/EdsSession.h"

namespace {
using namespace orvane;
namespace fs = std::filesystem;

constexpr int kEvents = 2000;
// 2026-12-16 00:00 UTC; the events spread over 100 days around it.
constexpr double kDay = 1797379200.0;

orvane::test::EdsSession* gEds = nullptr;
std::string gCalendar;
double gLongestBlockMs = 0;

template <class F>
bool spin(F done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return done();
}

// What a write answered, once it has.
platform::WriteResult written(const Pending<platform::WriteResult>& write) {
  spin([&] { return write.done(); }, 20000);
  return write.done() ? write.result() : platform::WriteResult::failed("no answer");
}

// Seeds the calendar once, through the store's own writes.
void seed() {
  platform::EdsStore store(platform::currentDate, "UTC");
  store.start();
  if (!spin([&] { return store.connected(); }, 20000)) return;
  platform::WriteResult made = written(store.saveCalendar("Bench"));
  if (!made) return;
  gCalendar = made.id();
  for (int i = 0; i < kEvents; ++i) {
    double start = kDay + (i % 100 - 50) * 86400.0 + (i / 100) * 1800.0;
    written(store.addEvent(gCalendar, "Meeting " + std::to_string(i),
                           DateInterval(Date(start), Date(start + 1800))));
  }
}

// A fresh store until every event is in; the longest gap between 1 ms ticks is the longest
// block of the GUI thread. On each change the day is read, as the day model does; the check
// that every event is in is the benchmark's own work and kept out of the gaps.
void BM_ConnectAndLoad(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    platform::EdsStore store(platform::currentDate, "UTC");
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      qint64 now = clock.nsecsElapsed();
      if (last) longest = std::max(longest, now - last);
      last = now;
    });
    QObject::connect(&store, &platform::EdsStore::changed,
                     [&] { benchmark::DoNotOptimize(store.events(DateInterval(Date(kDay), Date(kDay + 86400)))); });
    tick.start();
    store.start();
    bool ok = spin(
        [&] {
          bool all = store.events(DateInterval(Date(kDay - 60 * 86400.0), Date(kDay + 60 * 86400.0)), gCalendar)
                         .size() == std::size_t(kEvents);
          if (last) last = clock.nsecsElapsed();
          return all;
        },
        30000);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    if (!ok) state.SkipWithError("not every event arrived");
    gLongestBlockMs = std::max(gLongestBlockMs, longest / 1e6);
    state.counters["longestGuiBlockMs"] = longest / 1e6;
  }
}
BENCHMARK(BM_ConnectAndLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DayRead(benchmark::State& state) {
  platform::EdsStore store(platform::currentDate, "UTC");
  store.start();
  spin([&] { return store.events(DateInterval(Date(kDay - 60 * 86400.0), Date(kDay + 60 * 86400.0)), gCalendar).size() ==
                    std::size_t(kEvents); },
       30000);
  DateInterval day(Date(kDay), Date(kDay + 86400));
  bool changed = state.range(0) != 0;
  long round = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      // Another owner list: the next read works everything out again.
      store.setFallbackOwners({std::to_string(++round) + "@bench.example"});
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(store.events(day));
  }
  state.counters["events"] = double(store.events(day).size());
  state.counters["loaded"] = double(store.events(DateInterval(Date(kDay - 60 * 86400.0), Date(kDay + 60 * 86400.0))).size());
}
BENCHMARK(BM_DayRead)->Arg(0)->Arg(1)->ArgNames({"afterChange"})->Unit(benchmark::kMicrosecond);

// A block booked and deleted again: how long a write takes to answer (the GUI thread runs on
// meanwhile).
void BM_WriteRoundTrip(benchmark::State& state) {
  platform::EdsStore store(platform::currentDate, "UTC");
  store.start();
  spin([&] { return !store.events(DateInterval(Date(kDay), Date(kDay + 86400)), gCalendar).empty(); }, 30000);
  DateInterval slot(Date(kDay + 3600), Date(kDay + 5400));
  for (auto _ : state) {
    platform::WriteResult added = written(store.addEvent(gCalendar, "Focus", slot));
    if (!added || !written(store.removeEvent(added.id()))) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20);

// Program start until the bridge answers, with the EDS bus or with none (folders alone).
void BM_StartToFirstAnswer(benchmark::State& state) {
  bool withEds = state.range(0) != 0;
  for (auto _ : state) {
    fs::path home = fs::temp_directory_path() / ("vantor-bench-" + std::to_string(QCoreApplication::applicationPid()));
    fs::remove_all(home);
    fs::create_directories(home / "config/vantor");
    std::ofstream(home / "config/vantor/com.vantor.json") << "{\"onboardingDone\": true}\n";
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    quint16 port = probe.serverPort();
    probe.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
    env.insert("VANTOR_BRIDGE_PORT", QString::number(port));
    env.insert("DBUS_SESSION_BUS_ADDRESS", withEds ? QString::fromStdString(gEds->address())
                                                   : QString::fromStdString("unix:path=" + (home / "none").string()));
    QProcess vantor;
    vantor.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    vantor.start(VANTOR_BINARY, {});
    bool answered = spin(
        [&] {
          QTcpSocket socket;
          socket.connectToHost(QHostAddress::LocalHost, port);
          if (!socket.waitForConnected(50)) return false;
          socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          return socket.waitForReadyRead(2000);
        },
        20000);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    if (!answered) state.SkipWithError("no answer");
    vantor.terminate();
    vantor.waitForFinished(3000);
    fs::remove_all(home);
  }
}
BENCHMARK(BM_StartToFirstAnswer)->Arg(0)->Arg(1)->ArgNames({"withEds"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  orvane::test::EdsSession eds;
  if (!eds.ok()) {
    std::fprintf(stderr, "skipped: %s\n", eds.why().c_str());
    return 0;
  }
  eds.exportToProcess();
  gEds = &eds;
  QCoreApplication app(argc, argv);
  seed();
  if (gCalendar.empty()) {
    std::fprintf(stderr, "EDS did not take the events\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("longest GUI-thread block while EDS connected and loaded: %.2f ms (load average %.2f %.2f %.2f)\n",
              gLongestBlockMs, load[0], load[1], load[2]);
  return 0;
}
