#include "Platform/x11/FloatingPanel.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <vector>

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
  Qt::WindowFlags f = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                      Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint;
  if (!keyable_) f |= Qt::WindowDoesNotAcceptFocus;
  if (ignoresMouseEvents_) f |= Qt::WindowTransparentForInput;
  if (QWindow* w = windowHandle()) {
    // Changed on the live window: setWindowFlags() would hide it.
    overrideWindowFlags(f);
    w->setFlags(f);
  } else {
    setWindowFlags(f);
  }
}

void FloatingPanel::setHasShadow(bool on) {
  hasShadow_ = on;
  applyShadowHint();
}

void FloatingPanel::applyShadowHint() {
  if (QWindow* w = windowHandle(); w && x11::connection())
    x11::setCardinal(std::uint32_t(w->winId()), "_COMPTON_SHADOW", hasShadow_ ? 1 : 0);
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
  } else {
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus && focus != windowHandle()) previousQtFocus_ = focus;
    activateWindow();
  }
}

bool FloatingPanel::isKeyWindow() const {
  if (x11::connection()) return windowHandle() && x11::inputFocus() == std::uint32_t(windowHandle()->winId());
  return isActiveWindow();
}

void FloatingPanel::restoreFocus() {
  if (isKeyWindow()) {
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
  // The hint goes on before the window is mapped, when a compositor decides on the shadow.
  if (!windowHandle()) create();
  applyShadowHint();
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

void FloatingPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (content_ && content_->parentWidget() == this) content_->setGeometry(rect());
}

}  // namespace orvane::platform
