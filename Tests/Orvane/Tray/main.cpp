#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "StatusNotifierWatcher.h"
#include "TestSupport/EdsSession.h"
#include "TestSupport/XvfbSession.h"
#include "TrayTestSupport.h"

namespace orvane::test {
namespace {
std::unique_ptr<EdsSession> bus;
std::unique_ptr<XvfbSession> screen;
}  // namespace

bool traySessionReady() {
  return bus && bus->ok() && screen && screen->ok();
}

std::string traySessionProblem() {
  if (!bus || !bus->ok()) return bus ? bus->why() : "no session bus";
  return screen ? screen->why() : "no X server";
}

std::string selfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::optional<platform::x11::Window> embeddedIconWindow() {
  xcb_connection_t* c = platform::x11::connection();
  if (!c) return std::nullopt;
  for (platform::x11::Window w : platform::x11::ownWindows()) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    bool inside = tree && tree->parent != tree->root;
    free(tree);
    if (inside) return w;
  }
  return std::nullopt;
}

}  // namespace orvane::test

// The watcher process, or the tests. Each test program run gets its own X server (no window
// manager: the trays here need none) and its own session bus, started before the application
// object so that Qt connects to them. Listing the tests starts nothing.
int main(int argc, char** argv) {
  using namespace orvane::test;
  if (argc > 1 && std::string(argv[1]) == "--status-notifier-watcher")
    return runStatusNotifierWatcher(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    bus = std::make_unique<EdsSession>(false);
    screen = std::make_unique<XvfbSession>(false);
  }
  if (traySessionReady()) {
    bus->exportToProcess();
    qputenv("DISPLAY", QByteArray::fromStdString(screen->display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("WAYLAND_DISPLAY");
    // The icon theme as installed: our symbolic icon in hicolor, beside the system's.
    qputenv("XDG_DATA_DIRS", VANTOR_SOURCE_DIR "/Resources:/usr/share");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  int result = RUN_ALL_TESTS();
  screen.reset();
  bus.reset();
  return result;
}
