#pragma once
// A private X server (Xvfb, on a free display number it picks itself) with openbox managing it,
// for tests and benchmarks that need real X11 windows. Never touches the developer's screen.
// Header-only, so benchmark programs can use it too. Start it before the application object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "TestSupport/Spawn.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

class XvfbSession {
 public:
  // `width` x `height` pixels, 24-bit; `windowManager` starts openbox and waits until it runs.
  explicit XvfbSession(bool windowManager = true, int width = 1280, int height = 800) {
    std::string xvfb = findOnPath("Xvfb"), openbox = findOnPath("openbox");
    if (xvfb.empty()) {
      why_ = "Xvfb is not installed";
      return;
    }
    if (windowManager && openbox.empty()) {
      why_ = "openbox is not installed";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "no pipe";
      return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_ = spawnProgram({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry, "-nolisten", "tcp",
                   "-noreset"},
                  {});
    close(fds[1]);
    std::string number = readLine(fds[0], std::chrono::seconds(15));
    close(fds[0]);
    if (xvfb_ <= 0 || number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    if (windowManager) {
      home_ = std::filesystem::temp_directory_path() /
              ("vantor-openbox-" + std::to_string(getpid()) + "-" + number);
      std::filesystem::create_directories(home_);
      // Its own settings and cache folders, so the developer's openbox setup plays no part.
      openbox_ = spawnProgram({openbox, "--sm-disable"}, {"DISPLAY=" + display_, "HOME=" + home_.string(),
                                                   "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                                   "XDG_CACHE_HOME=" + (home_ / "cache").string()});
      if (openbox_ <= 0 || !waitForWindowManager(std::chrono::seconds(15))) {
        why_ = "openbox did not start";
        return;
      }
    }
    ok_ = true;
  }

  ~XvfbSession() {
    for (pid_t pid : {openbox_, xvfb_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ok() const { return ok_; }
  // Why the session could not start.
  const std::string& why() const { return why_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  // Openbox is ready once it manages a window mapped after it started: a probe window has to
  // show up in the root's client list (and go again). Waits on property events rather than
  // polling with sleeps.
  bool waitForWindowManager(std::chrono::milliseconds timeout) {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    auto intern = [&](const char* name) {
      xcb_intern_atom_reply_t* a =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
      xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
      std::free(a);
      return atom;
    };
    xcb_atom_t check = intern("_NET_SUPPORTING_WM_CHECK"), clients = intern("_NET_CLIENT_LIST");
    auto windows = [&](xcb_atom_t property) {
      std::vector<xcb_window_t> out;
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 4096), nullptr);
      if (r) {
        auto* v = static_cast<xcb_window_t*>(xcb_get_property_value(r));
        out.assign(v, v + xcb_get_property_value_length(r) / 4);
      }
      std::free(r);
      return out;
    };
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto waitUntil = [&](auto condition, std::chrono::steady_clock::time_point until) {
      while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, 50);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
      }
      return true;
    };
    bool ready = waitUntil([&] { return !windows(check).empty(); }, deadline);
    // A probe mapped while openbox is still starting can slip past it unmanaged; then another
    // probe follows.
    bool managed = false;
    while (ready && !managed && std::chrono::steady_clock::now() < deadline) {
      xcb_window_t probe = xcb_generate_id(c);
      xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
      xcb_map_window(c, probe);
      xcb_flush(c);
      auto listed = [&] {
        auto list = windows(clients);
        return std::find(list.begin(), list.end(), probe) != list.end();
      };
      managed = waitUntil(
          listed, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)));
      xcb_destroy_window(c, probe);
      xcb_flush(c);
      if (managed) ready = waitUntil([&] { return !listed(); }, deadline);
    }
    ready = ready && managed;
    xcb_disconnect(c);
    return ready;
  }

  pid_t xvfb_ = -1, openbox_ = -1;
  std::string display_, why_;
  std::filesystem::path home_;
  bool ok_ = false;
};

}  // namespace orvane::test
