#include "Platform/x11/FloatingPanel.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Platform/desktop/DesktopShell.h"
#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"

namespace orvane::platform {

namespace {

// The floating windows in the order they were last brought to the front.
std::vector<FloatingPanel*>& panels() {
  static std::vector<FloatingPanel*> list;
  return list;
}

// A window manager raises the windows it manages above everything when it restacks them (a
// window going full screen, a window being activated), override-redirect windows included.
// Each restack shows in the root's _NET_CLIENT_LIST_STACKING; the floating windows are then
// raised again, in their order. Raising them restacks no managed window, so this cannot loop.
class Restacker : public QAbstractNativeEventFilter {
 public:
  static void install() {
    static Restacker* restacker = nullptr;
    if (restacker || !x11::connection()) return;
    restacker = new Restacker;
    restacker->stacking_ = x11::atom("_NET_CLIENT_LIST_STACKING");
    restacker->root_ = x11::rootWindow();
    QCoreApplication::instance()->installNativeEventFilter(restacker);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
    if (notify->window != root_ || notify->atom != stacking_) return false;
    for (FloatingPanel* p : panels())
      if (p->isVisible()) p->raise();
    return false;
  }

 private:
  std::uint32_t stacking_ = 0;
  std::uint32_t root_ = 0;
};

}  // namespace

FloatingPanel::FloatingPanel(bool ignoresMouseEvents)
    : QWidget(nullptr), ignoresMouseEvents_(ignoresMouseEvents) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(false);
  applyFlags();
  panels().push_back(this);
  Restacker::install();
}

FloatingPanel::~FloatingPanel() {
  std::erase(panels(), this);
}

void FloatingPanel::applyFlags() {
  // A plain window, not a tool window: Qt makes tool windows transient for its hidden client
  // leader, a window no window manager knows, which they report as invalid on every map.
  Qt::WindowFlags f =
      Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
  if (!managed_) f |= Qt::X11BypassWindowManagerHint;
  if (!keyable_) f |= Qt::WindowDoesNotAcceptFocus;
  // On X11 the input shape is ours alone (applyInputShape): the one Qt sets when this flag goes
  // is a rectangle of the window's size at that moment, which a window that grows outgrows.
  if (ignoresMouseEvents_ && !inputRegion_ && !x11::connection()) f |= Qt::WindowTransparentForInput;
  if (QWindow* w = windowHandle()) {
    // Changed on the live window: setWindowFlags() would hide it.
    overrideWindowFlags(f);
    w->setFlags(f);
  } else {
    setWindowFlags(f);
  }
  // Qt writes a window type of its own with the flags.
  applyTypeHints();
  applyInputShape();
}

void FloatingPanel::setInputRegion(std::optional<QRegion> region) {
  if (region == inputRegion_) return;
  const bool flagsChange = ignoresMouseEvents_ && region.has_value() != inputRegion_.has_value();
  inputRegion_ = std::move(region);
  if (flagsChange)
    applyFlags();
  else
    applyInputShape();
}

void FloatingPanel::applyInputShape() {
  QWindow* w = windowHandle();
  if (!w || !x11::connection()) return;
  const auto id = std::uint32_t(w->winId());
  // No shape at all: the server then takes clicks on the whole window, at whatever size.
  if (!ignoresMouseEvents_) {
    x11::clearInputShape(id);
    return;
  }
  const double dpr = devicePixelRatioF();
  QRegion pixels;
  if (inputRegion_)
    for (const QRect& r : *inputRegion_)
      pixels += QRect(int(std::lround(r.x() * dpr)), int(std::lround(r.y() * dpr)),
                      int(std::lround(r.width() * dpr)), int(std::lround(r.height() * dpr)));
  x11::setInputShape(id, pixels);
}

void FloatingPanel::setHasShadow(bool on) {
  hasShadow_ = on;
  applyTypeHints();
}

void FloatingPanel::setRole(Role role) {
  role_ = role;
  applyTypeHints();
}

void FloatingPanel::applyTypeHints() {
  QWindow* w = windowHandle();
  if (!w || !x11::connection()) return;
  const auto id = std::uint32_t(w->winId());
  // A managed window is never a dock, which the window manager does not activate. Where no
  // window may be a dock, one without shadow is a notification, which compositors show plainly.
  const bool dock = !hasShadow_ && !managed_ && DesktopShell::instance().docksMayBeTyped();
  const char* type = dock                                            ? "_NET_WM_WINDOW_TYPE_DOCK"
                     : role_ == Role::Notification || !hasShadow_ ? "_NET_WM_WINDOW_TYPE_NOTIFICATION"
                                                                  : "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU";
  x11::setAtom(id, "_NET_WM_WINDOW_TYPE", type);
  x11::setCardinal(id, "_COMPTON_SHADOW", hasShadow_ ? 1 : 0);
  // Read by the window manager when it maps the window (Qt adds its own states to these); it
  // removes them when the window is hidden.
  if (managed_ && !isVisible())
    x11::setAtoms(
        id, "_NET_WM_STATE",
        {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_KDE_NET_WM_STATE_SKIP_SWITCHER"});
}

void FloatingPanel::setKeyable(bool keyable) {
  if (keyable == keyable_) return;
  if (!keyable) restoreFocus();
  keyable_ = keyable;
  applyFlags();
}

void FloatingPanel::makeKeyWindow() {
  if (!keyable_ || !isVisible()) return;
  if (x11::connection()) {
    if (auto focus = x11::inputFocus(); focus && *focus != std::uint32_t(winId())) previousFocus_ = focus;
    // Straight to the server: an override-redirect window is not the window manager's to focus.
    x11::giveFocus(std::uint32_t(winId()));
    // Where the desktop's provider hands over the keyboard its own way too, it does.
    DesktopShell::instance().focus(windowHandle());
  } else {
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus && focus != windowHandle()) previousQtFocus_ = focus;
    activateWindow();
  }
}

bool FloatingPanel::isKeyWindow() const {
  if (x11::connection()) {
    if (!windowHandle()) return false;
    return x11::inputFocus() == std::uint32_t(windowHandle()->winId()) ||
           DesktopShell::instance().holdsKeysFor(windowHandle());
  }
  return isActiveWindow();
}

void FloatingPanel::restoreFocus() {
  const bool hadKeys = isKeyWindow();
  if (x11::connection() && windowHandle()) DesktopShell::instance().releaseKeys(windowHandle());
  if (hadKeys) {
    if (previousFocus_)
      x11::giveFocus(*previousFocus_);
    else if (previousQtFocus_)
      previousQtFocus_->requestActivate();
  }
  previousFocus_.reset();
  previousQtFocus_ = nullptr;
}

void FloatingPanel::setIgnoresMouseEvents(bool ignores) {
  if (ignores == ignoresMouseEvents_) return;
  ignoresMouseEvents_ = ignores;
  applyFlags();
}

void FloatingPanel::setContentView(QWidget* view) {
  content_ = view;
  if (!view) return;
  if (view->parentWidget() != this) view->setParent(this);
  view->setGeometry(rect());
  view->show();
}

void FloatingPanel::setFrame(const Rect& frame, bool display) {
  frame_ = frame;
  QRectF q = toQt(frame);
  // Edges rounded one by one, so that neighbouring windows meet without a gap.
  int left = int(std::lround(q.left())), top = int(std::lround(q.top()));
  QRect r(left, top, int(std::lround(q.right())) - left, int(std::lround(q.bottom())) - top);
  if (geometry() != r) setGeometry(r);
  // A hidden window gets its resize event only when shown; the content follows at once.
  if (content_ && content_->parentWidget() == this) content_->setGeometry(QRect(QPoint(0, 0), r.size()));
  if (display) update();
}

void FloatingPanel::setAlphaValue(double alpha) {
  if (alpha == alpha_) return;
  alpha_ = alpha;
  setWindowOpacity(alpha);
  // Qt only queues the opacity property; a fade with nothing else changing on the server (as
  // under reduced motion) would otherwise reach the compositor only with the next other request.
  if (xcb_connection_t* c = x11::connection()) xcb_flush(c);
}

void FloatingPanel::orderFrontRegardless() {
  auto& list = panels();
  std::erase(list, this);
  list.push_back(this);
  // Whether the window manager manages it is decided when it is mapped.
  if (!isVisible()) {
    const bool managed = mayBecomeKey_ && DesktopShell::instance().keyWindowsManaged();
    if (managed != managed_) {
      managed_ = managed;
      applyFlags();
    }
  }
  // The hints go on before the window is mapped, when a compositor decides on the shadow.
  if (!windowHandle()) create();
  applyTypeHints();
  show();
  raise();
}

void FloatingPanel::orderOut() {
  if (!isVisible()) return;
  restoreFocus();
  hide();
}

double FloatingPanel::backingScaleFactor() const {
  return devicePixelRatioF();
}

void FloatingPanel::showEvent(QShowEvent* e) {
  // Before the window is mapped, whichever way it is shown, and again on a native window Qt
  // made anew.
  applyInputShape();
  QWidget::showEvent(e);
}

void FloatingPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (content_ && content_->parentWidget() == this) content_->setGeometry(rect());
}

}  // namespace orvane::platform
