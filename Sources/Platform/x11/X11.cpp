/*
 * Thin helpers over Qt's own xcb connection that read EWMH properties, window geometry and the
 * input focus, and that set properties, the focus and input shapes, flushing each write at once.
 * Most calls return an empty or absent result when Qt runs without an X11 connection. Reads over
 * many windows send every request before collecting any reply, so a batch costs one round trip.
 * DesktopEvents is a native event filter that turns property changes on the root and on watched
 * windows, crossings of this program's windows, and XInput2 raw motion into callbacks. Raw motion
 * is selected on the root once, and every instance shares it through a count and a follower list.
 */
#include "Platform/x11/X11.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

namespace orvane::platform::x11 {

namespace {

// Replies are malloc'd by xcb and freed by the caller.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* reply) {
  // A null reply gives an owning pointer to null, which every caller tests before use.
  return Reply<T>(reply, &std::free);
}

// Enough for any window list a desktop holds, in 32-bit units.
constexpr std::uint32_t maxValues = 1u << 16;

// Absent for no reply, a missing property (type None) or data not in 32-bit units; the value
// length is in bytes, so a 12-byte value gives three entries.
std::optional<std::vector<std::uint32_t>> values(xcb_get_property_reply_t* r) {
  if (!r || r->type == XCB_ATOM_NONE || r->format != 32) return std::nullopt;
  auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  int n = xcb_get_property_value_length(r) / 4;
  return std::vector<std::uint32_t>(data, data + n);
}

}  // namespace

bool displayReachable() {
  // A connection of its own to the default display, opened and closed here, so it can be asked
  // before any QGuiApplication exists.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok;
}

bool isXWayland() {
  if (!connection()) return false;
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Judged only by the screens' names as Qt reports them.
  return std::any_of(screens.begin(), screens.end(),
                     [](const QScreen* s) { return s->name().startsWith(QLatin1String("XWAYLAND")); });
}

xcb_connection_t* connection() {
  // Asked several times a tick, and the interface lookup compares type names: it is looked up
  // once per application, whose connection lasts as long as it does.
  static QPointer<QGuiApplication> app;
  static xcb_connection_t* cached = nullptr;
  // No application means no connection, and nothing is cached then.
  if (!qGuiApp) return nullptr;
  // The QPointer goes null when the application is destroyed, so a later application is looked up
  // afresh.
  if (app != qGuiApp) {
    app = qGuiApp;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    cached = x11 ? x11->connection() : nullptr;
  }
  return cached;
}

Window rootWindow() {
  xcb_connection_t* c = connection();
  if (!c) return XCB_WINDOW_NONE;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The root of the first screen in the setup; none when the server lists no screens.
  return it.rem ? it.data->root : Window(XCB_WINDOW_NONE);
}

std::uint32_t atom(const char* name) {
  static std::unordered_map<std::string, std::uint32_t> cache;
  // Only successful lookups are stored, so a failed one asks the server again on the next call.
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  xcb_connection_t* c = connection();
  if (!c) return XCB_ATOM_NONE;
  std::string n(name);
  // only_if_exists is 0, so the server creates the atom when it is new.
  auto r = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(n.size()), n.c_str()), nullptr));
  if (!r) return XCB_ATOM_NONE;
  cache.emplace(n, r->atom);
  return r->atom;
}

std::optional<Ewmh> ewmh() {
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  Window root = rootWindow();
  std::uint32_t check = atom("_NET_SUPPORTING_WM_CHECK");
  // One batch reads three root properties; rows[p][0] holds property p of the root.
  auto rows = cardinals({root}, {check, atom("_NET_CLIENT_LIST"), atom("_NET_CURRENT_DESKTOP")});
  const Values& supporting = rows[0][0];
  if (!supporting || supporting->empty() || (*supporting)[0] == XCB_WINDOW_NONE) return std::nullopt;
  auto self = cardinals({(*supporting)[0]}, check);
  // A window manager counts only when the window named on the root carries the same property
  // naming itself, so a leftover root value pointing elsewhere yields nothing.
  if (!self[0] || self[0]->empty() || (*self[0])[0] != (*supporting)[0]) return std::nullopt;
  Ewmh out;
  // A window manager that has not listed anything yet manages nothing.
  if (rows[1][0]) out.clients = *rows[1][0];
  // The current desktop stays unset when the property is absent or empty.
  if (rows[2][0] && !rows[2][0]->empty()) out.currentDesktop = (*rows[2][0])[0];
  return out;
}

bool hasEwmhWindowManager() {
  return ewmh().has_value();
}

std::string windowManagerName() {
  xcb_connection_t* c = connection();
  // Empty when no window manager passes the check in ewmh().
  if (!c || !hasEwmhWindowManager()) return {};
  auto check = cardinals({rootWindow()}, atom("_NET_SUPPORTING_WM_CHECK"))[0];
  if (!check || check->empty()) return {};
  // Reads at most 256 units of 32 bits of _NET_WM_NAME asked for as UTF8_STRING; anything but
  // 8-bit data gives an empty name.
  auto r = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, (*check)[0], atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr));
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     std::size_t(xcb_get_property_value_length(r.get())));
}

// Absent without an EWMH window manager; empty while it lists no clients yet.
std::optional<std::vector<Window>> clientList() {
  auto e = ewmh();
  if (!e) return std::nullopt;
  return std::move(e->clients);
}

std::vector<Window> topLevelWindows() {
  xcb_connection_t* c = connection();
  if (!c) return {};
  // The root's children in the server's stacking order, bottom first.
  auto r = own(xcb_query_tree_reply(c, xcb_query_tree(c, rootWindow()), nullptr));
  if (!r) return {};
  const xcb_window_t* children = xcb_query_tree_children(r.get());
  return std::vector<Window>(children, children + xcb_query_tree_children_length(r.get()));
}

std::vector<std::vector<Values>> cardinals(const std::vector<Window>& windows,
                                           const std::vector<std::uint32_t>& properties) {
  // out[p][i] is property p of window i; each entry starts absent, which is also what returns
  // without a connection.
  std::vector<std::vector<Values>> out(properties.size(), std::vector<Values>(windows.size()));
  xcb_connection_t* c = connection();
  if (!c) return out;
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size() * properties.size());
  // Every request goes out before any reply is read, property by property; k walks the cookies in
  // that same order. The length limit maxValues is counted in 32-bit units.
  for (std::uint32_t property : properties)
    for (Window w : windows)
      cookies.push_back(xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, maxValues));
  size_t k = 0;
  for (size_t p = 0; p < properties.size(); ++p)
    for (size_t i = 0; i < windows.size(); ++i) {
      // A window that is gone answers with an error, which is dropped here.
      xcb_generic_error_t* error = nullptr;
      auto r = own(xcb_get_property_reply(c, cookies[k++], &error));
      std::free(error);
      out[p][i] = values(r.get());
    }
  return out;
}

std::vector<Values> cardinals(const std::vector<Window>& windows, std::uint32_t property) {
  // The single row for the one property.
  return std::move(cardinals(windows, std::vector<std::uint32_t>{property})[0]);
}

std::vector<std::optional<Placement>> placements(const std::vector<Window>& windows) {
  std::vector<std::optional<Placement>> out(windows.size());
  xcb_connection_t* c = connection();
  if (!c) return out;
  Window root = rootWindow();
  struct Cookies {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_window_attributes_cookie_t attributes;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  // Three requests per window, all sent before the first reply is awaited.
  for (Window w : windows)
    cookies.push_back({xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root, 0, 0),
                       xcb_get_window_attributes(c, w)});
  for (size_t i = 0; i < windows.size(); ++i) {
    xcb_generic_error_t *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
    auto g = own(xcb_get_geometry_reply(c, cookies[i].geometry, &e1));
    auto o = own(xcb_translate_coordinates_reply(c, cookies[i].origin, &e2));
    auto a = own(xcb_get_window_attributes_reply(c, cookies[i].attributes, &e3));
    std::free(e1);
    std::free(e2);
    std::free(e3);
    // A window for which any of the three replies failed, such as one gone meanwhile, stays
    // absent.
    if (!g || !o || !a) continue;
    // translate_coordinates gives the window's origin on the root, so the frame is in root pixels,
    // turned into points by fromNativePixels.
    out[i] = Placement{fromNativePixels(QRect(o->dst_x, o->dst_y, g->width, g->height)),
                       a->map_state == XCB_MAP_STATE_VIEWABLE};
  }
  return out;
}

std::optional<Window> inputFocus() {
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  auto r = own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // None and PointerRoot are no windows.
  if (!r || r->focus == XCB_NONE || r->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return std::nullopt;
  return r->focus;
}

void requestActivation(Window window) {
  xcb_connection_t* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return;
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = window;
  m.type = atom("_NET_ACTIVE_WINDOW");
  m.data.data32[0] = 2;
  m.data.data32[1] = XCB_CURRENT_TIME;
  // Sent to the root with the substructure masks so the window manager receives it; flushed since
  // no later request may follow soon.
  xcb_send_event(c, 0, rootWindow(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&m));
  xcb_flush(c);
}

void setCardinal(Window window, const char* property, std::uint32_t value) {
  xcb_connection_t* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return;
  // Replaces the property with one 32-bit CARDINAL, flushed at once so the window manager or
  // compositor sees it without waiting for Qt's next request.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
  xcb_flush(c);
}

void setAtom(Window window, const char* property, const char* value) {
  setAtoms(window, property, {value});
}

void setAtoms(Window window, const char* property, std::initializer_list<const char*> values) {
  xcb_connection_t* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return;
  std::vector<std::uint32_t> atoms;
  // Each name is interned first, so a name not yet cached costs a round trip.
  for (const char* value : values) atoms.push_back(atom(value));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM, 32,
                      std::uint32_t(atoms.size()), atoms.data());
  xcb_flush(c);
}

bool giveFocus(Window window) {
  xcb_connection_t* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return false;
  auto a = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  // X answers a focus request for a window that is not viewable with an error, so an unmapped
  // window returns false before asking.
  if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return false;
  // Checked, so that a window that vanished just now costs no error in Qt's event stream.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME));
  // True only when the server accepted the request; the focus reverts to PointerRoot if the window
  // later goes away.
  bool ok = !error;
  std::free(error);
  return ok;
}

void setInputShape(Window window, const QRegion& region) {
  xcb_connection_t* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return;
  std::vector<xcb_rectangle_t> rects;
  // Each rectangle is narrowed into xcb's 16-bit fields. An empty region sets an empty shape, so
  // no point of the window takes the pointer.
  for (const QRect& r : region)
    rects.push_back(
        {std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())});
  // UNSORTED ordering, as nothing here sorts the region's rectangles.
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                       std::uint32_t(rects.size()), rects.data());
  xcb_flush(c);
}

void clearInputShape(Window window) {
  xcb_connection_t* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return;
  // Setting the input shape from no pixmap removes it, so the whole window takes input again.
  xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
  xcb_flush(c);
}

std::vector<Window> ownWindows() {
  std::vector<Window> out;
  if (!connection()) return out;
  for (QWindow* w : QGuiApplication::allWindows())
    if (w->handle()) out.push_back(Window(w->winId()));
  return out;
}

// Uses the primary screen's ratio whichever screen the rectangle lies on: at a ratio of 2, pixel
// 15 becomes 7.5 points.
QRectF fromNativePixels(const QRect& r) {
  double dpr = 1;
  if (const QScreen* s = QGuiApplication::primaryScreen()) dpr = s->devicePixelRatio();
  // A missing or non-positive ratio counts as 1, so no division by zero.
  if (dpr <= 0) dpr = 1;
  return QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr);
}

namespace {

// Raw motion is asked for once per connection; several followers share it, and the first filter
// that sees a move hands it to all of them.
int rawMotionUsers = 0;
std::vector<DesktopEvents*> pointerFollowers;

bool selectRawMotion(xcb_connection_t* c, bool on) {
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } m{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_input_xi_select_events_checked(c, rootWindow(), 1, &m.head));
  bool ok = !error;
  std::free(error);
  return ok;
}

// Adds property changes to what this connection hears from each window, keeping what Qt asked
// for. Windows that are gone are skipped. One round trip for the batch.
void followProperties(xcb_connection_t* c, const std::vector<Window>& windows) {
  std::vector<xcb_get_window_attributes_cookie_t> asked;
  asked.reserve(windows.size());
  for (Window w : windows) asked.push_back(xcb_get_window_attributes(c, w));
  std::vector<xcb_void_cookie_t> changes;
  for (size_t i = 0; i < windows.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    auto a = own(xcb_get_window_attributes_reply(c, asked[i], &error));
    std::free(error);
    if (!a) continue;
    // your_event_mask is this client's own selection; property change is added to it so what Qt
    // selected stays, and a window that has it already costs no request.
    std::uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (mask == a->your_event_mask) continue;
    // Checked, so that each error is collected below rather than reaching Qt's event stream.
    changes.push_back(xcb_change_window_attributes_checked(c, windows[i], XCB_CW_EVENT_MASK, &mask));
  }
  // A window that went meanwhile answers with an error, dropped here rather than in Qt's log.
  for (xcb_void_cookie_t cookie : changes) std::free(xcb_request_check(c, cookie));
}

}  // namespace

DesktopEvents::DesktopEvents() {
  xcb_connection_t* c = connection();
  if (!c || !qApp) return;
  rootAtoms_ = {atom("_NET_CLIENT_LIST"), atom("_NET_CLIENT_LIST_STACKING"), atom("_NET_CURRENT_DESKTOP"),
                atom("_NET_SUPPORTING_WM_CHECK"), atom("_NET_WORKAREA")};
  windowAtoms_ = {atom("_NET_WM_STATE"), atom("_NET_WM_DESKTOP")};
  // Root property changes are heard from here on; active_ tells the destructor that the filter was
  // installed.
  followProperties(c, {rootWindow()});
  active_ = true;
  const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
  if (input && input->present) {
    inputOpcode_ = input->major_opcode;
    // Only the first user selects raw motion; later ones share it. A failed selection leaves
    // pointer_ false and the count unchanged.
    pointer_ = rawMotionUsers > 0 || selectRawMotion(c, true);
    if (pointer_) {
      ++rawMotionUsers;
      pointerFollowers.push_back(this);
    }
  }
  qApp->installNativeEventFilter(this);
}

DesktopEvents::~DesktopEvents() {
  // An instance built without a connection or an application installed nothing.
  if (!active_) return;
  if (qApp) qApp->removeNativeEventFilter(this);
  if (!pointer_) return;
  std::erase(pointerFollowers, this);
  // The last follower clears the selection; earlier ones leave it for the rest.
  if (--rawMotionUsers == 0)
    if (xcb_connection_t* c = connection()) selectRawMotion(c, false);
}

void DesktopEvents::watch(const std::vector<Window>& windows) {
  xcb_connection_t* c = connection();
  if (!active_ || !c) return;
  std::vector<Window> fresh;
  // Only windows not watched before are asked for property changes. A window dropped from the list
  // keeps its event mask, but its changes stop counting because the filter tests watched_.
  for (Window w : windows)
    if (std::find(watched_.begin(), watched_.end(), w) == watched_.end()) fresh.push_back(w);
  followProperties(c, fresh);
  watched_ = windows;
}

bool DesktopEvents::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  const std::uint8_t type = event->response_type & 0x7f;
  if (type == XCB_PROPERTY_NOTIFY) {
    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
    auto has = [](const std::vector<std::uint32_t>& list, std::uint32_t v) {
      return std::find(list.begin(), list.end(), v) != list.end();
    };
    // Root changes count for rootAtoms_; any other window counts for windowAtoms_ only while it is
    // watched. generation_ rises once for each change that counts.
    bool followed = p->window == rootWindow() ? has(rootAtoms_, p->atom)
                                              : has(windowAtoms_, p->atom) && has(watched_, p->window);
    if (followed) {
      ++generation_;
      if (onPropertyChange) onPropertyChange();
    }
    // Qt reads the root's properties too (the work area among them).
    return false;
  }
  // Crossings of this program's windows (Qt asks for them), as core or XInput2 events; a
  // crossing into or out of a child window leaves the pointer inside.
  auto crossed = [this](Window window, bool entered, bool inferior) {
    // The root hears crossings too when the pointer comes from or goes into its children.
    if (window == rootWindow() || std::find(ignored_.begin(), ignored_.end(), window) != ignored_.end())
      return;
    // was records whether the pointer was over any of these windows. An enter adds the window; a
    // leave removes every copy of it unless the pointer went into a child.
    const bool was = !under_.empty();
    if (entered)
      under_.push_back(window);
    else if (!inferior)
      std::erase(under_, window);
    // Going from some windows to none calls onPointerLeftOwnWindows; any change between none and
    // some also calls onPointerMove.
    if (was && under_.empty() && onPointerLeftOwnWindows) onPointerLeftOwnWindows();
    if (was != !under_.empty() && onPointerMove) onPointerMove();
  };
  if (type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY) {
    auto* e = reinterpret_cast<xcb_enter_notify_event_t*>(event);
    crossed(e->event, type == XCB_ENTER_NOTIFY, e->detail == XCB_NOTIFY_DETAIL_INFERIOR);
    return false;
  }
  // XInput2 crossings arrive as generic events of the input extension; inputOpcode_ stays 0
  // without the extension, which skips them.
  if (type == XCB_GE_GENERIC && inputOpcode_ != 0) {
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (ge->extension == inputOpcode_ &&
        (ge->event_type == XCB_INPUT_ENTER || ge->event_type == XCB_INPUT_LEAVE)) {
      auto* e = reinterpret_cast<xcb_input_enter_event_t*>(event);
      crossed(e->event, ge->event_type == XCB_INPUT_ENTER, e->detail == XCB_INPUT_NOTIFY_DETAIL_INFERIOR);
      return false;
    }
  }
  if (pointer_ && type == XCB_GE_GENERIC) {
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (ge->extension == inputOpcode_ && ge->event_type == XCB_INPUT_RAW_MOTION) {
      // Each raw motion reaches every follower, whichever instance's filter saw it first; the loop
      // runs over a copy, so a callback that changes the list does not disturb it.
      for (DesktopEvents* follower : std::vector<DesktopEvents*>(pointerFollowers))
        if (follower->onPointerMove) follower->onPointerMove();
      // Asked for by this program alone; Qt has no use for it.
      return true;
    }
  }
  // Everything else goes on to Qt and to the other filters.
  return false;
}

}  // namespace orvane::platform::x11
