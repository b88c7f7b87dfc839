// The full-screen reader with 50 client windows on the desktop (goal: at most 2 ms), on a
// private X server with openbox; also the top-panel read the sliding-menu-bar tick makes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

#include "Orvane/top/ScreenGeometry.h"
#include "Platform/x11/X11.h"
#include "TestSupport/XvfbSession.h"

namespace {

using namespace orvane;

void FullScreenDisplays50(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FullScreenSpaceReader::fullScreenDisplays());
}

void MenuBarRead(benchmark::State& state) {
  // refreshIDs runs once outside the loop, so only read is timed.
  MenuBarWindow menuBar;
  menuBar.refreshIDs();
  for (auto _ : state) benchmark::DoNotOptimize(menuBar.read(*QGuiApplication::primaryScreen()));
}

BENCHMARK(FullScreenDisplays50)->Unit(benchmark::kMicrosecond);
BENCHMARK(MenuBarRead)->Unit(benchmark::kMicrosecond);

// Another program's 50 windows, the last one full screen, and a top panel.
bool populate(xcb_connection_t* c) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Interns an atom by name, creating it if the server lacks it because only_if_exists is 0, and
  // frees the reply after copying the atom out.
  auto atom = [&](const char* name) {
    auto* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  };
  for (int i = 0; i < 50; ++i) {
    xcb_window_t w = xcb_generate_id(c);
    // Each window sits 20 px right of and 10 px below the one before, so the last one starts at
    // 980,490.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, std::int16_t(20 * i), std::int16_t(10 * i), 300, 200,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The full-screen state is set before mapping, which is when a window manager reads it.
    if (i == 49) {
      xcb_atom_t full = atom("_NET_WM_STATE_FULLSCREEN");
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &full);
    }
    xcb_map_window(c, w);
  }
  xcb_window_t dock = xcb_generate_id(c);
  // A 1280x24 strip along the top edge, typed as a dock window so it stands as the top panel here.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, dock, root, 0, 0, 1280, 24, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                      &type);
  xcb_map_window(c, dock);
  // Nothing reaches the server until the buffered requests are flushed.
  xcb_flush(c);
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    auto clients = platform::x11::clientList();
    auto full = FullScreenSpaceReader::fullScreenDisplays();
    // 51 clients are the 50 windows plus the dock, once the window manager lists them all.
    if (clients && clients->size() >= 51 && full && !full->empty()) return true;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::test::XvfbSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "FullScreenReader needs Xvfb and openbox: %s\n", x.why().c_str());
    return 0;
  }
  // Set before QApplication is built, so Qt connects to the private server and not the user's
  // display.
  qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  // A second connection, so the windows belong to a client other than the Qt application.
  xcb_connection_t* other = xcb_connect(x.display().c_str(), nullptr);
  if (!populate(other)) {
    std::fprintf(stderr, "the 50 windows did not appear\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  xcb_disconnect(other);
  return 0;
}
