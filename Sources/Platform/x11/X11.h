#pragma once
// Reading the X11 desktop through Qt's own xcb connection: the few EWMH properties the top of
// the screen needs. Every function answers "nothing" when the application does not run on
// X11 (another Qt platform, or no display). Requests of one batch are sent together and their
// replies collected afterwards, so a batch costs one round trip to the server.
#include <QAbstractNativeEventFilter>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace orvane::platform::x11 {

using Window = std::uint32_t;

// Whether an X server answers on DISPLAY; asked before the application object exists.
bool displayReachable();

// Whether the X server is XWayland (its RandR outputs are named XWAYLAND0, XWAYLAND1, ...).
// There the pointer's place is known only while it is over a window of an X client: elsewhere
// a pointer query answers the last place the server saw.
bool isXWayland();

// Qt's connection, or null when the application does not run on X11.
xcb_connection_t* connection();
Window rootWindow();
// An atom by name, interned once per process.
std::uint32_t atom(const char* name);

// What an EWMH window manager publishes on the root, read in two round trips.
struct Ewmh {
  // The managed windows (_NET_CLIENT_LIST), in mapping order.
  std::vector<Window> clients;
  // The desktop the user is on (_NET_CURRENT_DESKTOP).
  std::optional<std::uint32_t> currentDesktop;
};
// Absent unless an EWMH window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a window
// that names itself (a stale property outlives a window manager that died).
std::optional<Ewmh> ewmh();
bool hasEwmhWindowManager();
// The running EWMH window manager's name (_NET_WM_NAME of its check window); empty without one.
std::string windowManagerName();
std::optional<std::vector<Window>> clientList();

// The children of the root window, bottom to top.
std::vector<Window> topLevelWindows();

// Properties of 32-bit values (atoms, windows, cardinals): one row per property, one entry per
// window; an entry is absent when the window is gone or lacks the property. All in one batch.
using Values = std::optional<std::vector<std::uint32_t>>;
std::vector<std::vector<Values>> cardinals(const std::vector<Window>& windows,
                                           const std::vector<std::uint32_t>& properties);
std::vector<Values> cardinals(const std::vector<Window>& windows, std::uint32_t property);

// Where a window is and whether it is shown.
struct Placement {
  // In device-independent pixels, top-left origin, as Qt places windows.
  QRectF frame;
  bool viewable = false;
};
// One placement per window; absent when the window is gone.
std::vector<std::optional<Placement>> placements(const std::vector<Window>& windows);

// The window that has the keyboard focus, when it is a real window.
std::optional<Window> inputFocus();
// Hands the keyboard focus to `window` when it still exists and is shown; false otherwise.
bool giveFocus(Window window);

// Asks the window manager to activate a window it manages, as a pager does (_NET_ACTIVE_WINDOW
// with source indication 2, which focus-stealing rules leave alone).
void requestActivation(Window window);

// Sets a property of one 32-bit cardinal on a window of this process.
void setCardinal(Window window, const char* property, std::uint32_t value);
// Sets a property of one atom (named `value`) on a window of this process.
void setAtom(Window window, const char* property, const char* value);
// Sets a property of atoms (named `values`) on a window of this process.
void setAtoms(Window window, const char* property, std::initializer_list<const char*> values);

// Lets `window` take the pointer only inside `region` (device pixels, window coordinates).
void setInputShape(Window window, const QRegion& region);
// Removes the input shape: `window` takes the pointer everywhere on it, at any size.
void clearInputShape(Window window);

// The windows of this process (Qt's top-level windows), which the readers leave out.
std::vector<Window> ownWindows();

// The device pixels of the X server turned into Qt's device-independent pixels.
QRectF fromNativePixels(const QRect& r);

// Changes on the desktop delivered as X events, so that readers need not ask the server again
// and again: property changes of the root window (window lists, desktops, the window manager,
// the work area) and of the windows handed to `watch` (their state and desktop), and every move
// of the pointer anywhere on the screen as XInput2 raw motion on the root window. Lives on the
// GUI thread, on Qt's connection; inactive off X11.
class DesktopEvents : public QAbstractNativeEventFilter {
 public:
  DesktopEvents();
  ~DesktopEvents() override;
  DesktopEvents(const DesktopEvents&) = delete;
  DesktopEvents& operator=(const DesktopEvents&) = delete;

  // Property changes are followed.
  bool isActive() const { return active_; }
  // Pointer moves arrive as events.
  bool hasPointerMoves() const { return pointer_; }
  // Whether the pointer is over one of this program's windows, as their enter and leave
  // events tell; where a pointer query cannot be trusted (XWayland) this is what can be.
  bool pointerOverOwnWindow() const { return !under_.empty(); }
  // The pointer over this window of ours counts as over none of them.
  void ignoreCrossings(Window window) { ignored_.push_back(window); }
  // Grows on every followed property change.
  std::uint64_t generation() const { return generation_; }
  // Follows the state and desktop of these windows too (other programs' windows); windows not
  // in the list are no longer followed.
  void watch(const std::vector<Window>& windows);

  // Called after a followed property changed, and after the pointer moved or crossed the
  // edge of one of this program's windows.
  std::function<void()> onPropertyChange;
  std::function<void()> onPointerMove;
  // Called when the pointer has left the last of this program's windows it was over (before
  // `onPointerMove`).
  std::function<void()> onPointerLeftOwnWindows;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  bool active_ = false;
  bool pointer_ = false;
  std::uint8_t inputOpcode_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<Window> watched_;
  // This program's windows the pointer is in.
  std::vector<Window> under_;
  std::vector<Window> ignored_;
  std::vector<std::uint32_t> rootAtoms_, windowAtoms_;
};

}  // namespace orvane::platform::x11
