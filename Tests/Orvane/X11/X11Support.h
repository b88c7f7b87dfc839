#pragma once
// Helpers for the tests that run on a private X server: another X client that makes windows
// the way other programs do, and waiting on events until a condition holds.
#include <xcb/xcb.h>

#include <QRect>
#include <QRegion>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

class XvfbSession;
extern XvfbSession* x11Session;

// Skips the test (with the reason) when no private X server with openbox could be started.
#define REQUIRE_X11()                                                          \
  do {                                                                         \
    if (!::orvane::test::x11Ready()) GTEST_SKIP() << ::orvane::test::x11Why(); \
  } while (0)
bool x11Ready();
std::string x11Why();

// Runs the application's event loop until `condition` holds, at most `ms` milliseconds: long
// enough for a window manager or compositor on a busy machine.
bool waitFor(const std::function<bool()>& condition, int ms = 20000);

// A second connection to the X server: windows made here belong to "another program".
class OtherClient {
 public:
  OtherClient();
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  xcb_atom_t atom(const char* name);
  // A window with a given type (_NET_WM_WINDOW_TYPE_...), placed at `r` by the program's own
  // request; not yet mapped.
  xcb_window_t window(QRect r, const char* type);
  // A window the window manager never sees, raised over everything.
  xcb_window_t overrideRedirectWindow(QRect r);
  // Tells the screen that the window manager restacked its windows, as a window manager does.
  void announceRestack();
  void setCardinals(xcb_window_t w, const char* property, xcb_atom_t type,
                    const std::vector<std::uint32_t>& values);
  // A 32-bit property of any window as the server holds it now; empty when absent.
  std::vector<std::uint32_t> cardinals(xcb_window_t w, const char* property);
  void map(xcb_window_t w);
  // Where the server lets a window take the pointer: its input shape within its own size, in
  // the window's pixels.
  QRegion inputShape(xcb_window_t w);
  // A request to the window manager, as EWMH clients send them (e.g. a _NET_WM_STATE change).
  void sendToRoot(const xcb_client_message_event_t& message);
  void destroy(xcb_window_t w);
  // Waits until the server has handled everything sent so far.
  void sync();

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  std::vector<xcb_window_t> windows_;
};

// Runs a program on the private display; true when it exits with 0.
bool run(const std::vector<std::string>& argv);
bool haveProgram(const std::string& name);

}  // namespace orvane::test
