/*
 * Test helpers for the X11 suites: whether the shared X session is usable, polling a condition
 * while Qt keeps handling events, running outside programs against that session's display, and
 * OtherClient, a second X connection that acts as another program. OtherClient creates windows
 * with EWMH types and hints, writes and reads 32-bit properties, reads a window's input shape and
 * sends client messages to the root. It records the windows it creates, so its destructor destroys
 * whichever ones `destroy` has not already removed. `sync` does a round trip, so earlier requests
 * have reached the server before a test looks.
 */
#include "X11Support.h"

#include <gtest/gtest.h>
#include <xcb/shape.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>

#include "Platform/x11/X11.h"
#include "TestSupport/XvfbSession.h"

namespace orvane::test {

bool x11Ready() {
  return x11Session && x11Session->ok();
}

std::string x11Why() {
  return x11Session ? x11Session->why() : "no X server";
}

// Polls until the window manager's client list can be read and is empty. An unreadable list counts
// as not quiet.
bool desktopIsQuiet() {
  return waitFor([] {
    auto clients = platform::x11::clientList();
    return clients && clients->empty();
  });
}

// The condition is checked before any event handling, so one that already holds returns at once.
// Each pass runs Qt events for up to 20 ms so windows and desktop events can update; after `ms`
// milliseconds it gives up and returns false.
bool waitFor(const std::function<bool()>& condition, int ms) {
  QDeadlineTimer deadline(ms);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

OtherClient::OtherClient() {
  c_ = xcb_connect(x11Session->display().c_str(), nullptr);
  // The root of the display's first screen; every window made here is its child.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

OtherClient::~OtherClient() {
  for (xcb_window_t w : windows_) xcb_destroy_window(c_, w);
  // Flushed before disconnecting so the queued destroy requests are actually sent.
  xcb_flush(c_);
  xcb_disconnect(c_);
}

xcb_atom_t OtherClient::atom(const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
  // A failed reply gives XCB_ATOM_NONE. Replies are malloc'd, hence std::free.
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

xcb_window_t OtherClient::window(QRect r, const char* type) {
  xcb_window_t w = xcb_generate_id(c_);
  std::uint32_t values[] = {0x303030};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, std::int16_t(r.x()), std::int16_t(r.y()),
                    std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  // The type is written before the window is mapped, so the window manager sees it when it starts
  // managing the window.
  setCardinals(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom(type)});
  // The program asks for this place itself, as panels do.
  // WM_NORMAL_HINTS: flags USPosition | USSize, then x, y, width, height (18 values in all).
  std::uint32_t hints[18] = {1 | 2, std::uint32_t(r.x()), std::uint32_t(r.y()), std::uint32_t(r.width()),
                             std::uint32_t(r.height())};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      hints);
  windows_.push_back(w);
  return w;
}

xcb_window_t OtherClient::overrideRedirectWindow(QRect r) {
  xcb_window_t w = xcb_generate_id(c_);
  // Values follow the mask's bit order: background pixel, then override-redirect set, so the
  // window manager leaves it alone and it is mapped and raised here directly.
  std::uint32_t values[] = {0x606060, 1};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, std::int16_t(r.x()), std::int16_t(r.y()),
                    std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c_, w);
  std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  windows_.push_back(w);
  return w;
}

void OtherClient::announceRestack() {
  xcb_atom_t stacking = atom("_NET_CLIENT_LIST_STACKING");
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, stacking, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (r) {
    // The same list again: the change notice is what counts.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, stacking, XCB_ATOM_WINDOW, 32,
                        std::uint32_t(xcb_get_property_value_length(r) / 4), xcb_get_property_value(r));
  }
  std::free(r);
}

void OtherClient::setCardinals(xcb_window_t w, const char* property, xcb_atom_t type,
                               const std::vector<std::uint32_t>& values) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32, std::uint32_t(values.size()),
                      values.data());
}

std::vector<std::uint32_t> OtherClient::cardinals(xcb_window_t w, const char* property) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_ATOM_ANY, 0, 64), nullptr);
  std::vector<std::uint32_t> out;
  // Values of any type are read, up to 64 of them; a missing property or one not in 32-bit format
  // yields an empty vector.
  if (r && r->format == 32) {
    auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

void OtherClient::map(xcb_window_t w) {
  xcb_map_window(c_, w);
}

QRegion OtherClient::inputShape(xcb_window_t w) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
  xcb_shape_get_rectangles_reply_t* r =
      xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, w, XCB_SHAPE_SK_INPUT), nullptr);
  QRegion out;
  if (g && r) {
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r); ++i)
      out += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    // Clipped to the window's current size. For example, a 2000x50 rectangle on a 1920-wide window
    // becomes 1920x50. If either reply fails the result is empty, the same as a window that takes
    // no clicks.
    out &= QRect(0, 0, g->width, g->height);
  }
  std::free(g);
  std::free(r);
  return out;
}

void OtherClient::sendToRoot(const xcb_client_message_event_t& message) {
  // The substructure masks on the root route the message to the window manager, which handles
  // _NET_WM_STATE requests.
  xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
}

void OtherClient::destroy(xcb_window_t w) {
  xcb_destroy_window(c_, w);
  // Dropped from the list so the destructor does not destroy it a second time.
  std::erase(windows_, w);
}

void OtherClient::sync() {
  // The reply can only come back after the server has handled every earlier request on this
  // connection.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

bool haveProgram(const std::string& name) {
  return !QStandardPaths::findExecutable(QString::fromStdString(name)).isEmpty();
}

bool run(const std::vector<std::string>& argv) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(x11Session->display()));
  p.setProcessEnvironment(env);
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  p.start(QString::fromStdString(argv[0]), args);
  // False on a 10 s timeout, a crash or a nonzero exit code.
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace orvane::test
