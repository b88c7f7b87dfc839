#include "Platform/desktop/XWaylandShell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/X11.h"

namespace orvane::platform {

PointerGuard::PointerGuard(std::function<void(QWindow*)> ignore) : ignore_(std::move(ignore)) {}

PointerGuard::~PointerGuard() = default;

void PointerGuard::show(const Rect& frame, const QRegion& takes) {
  if (!panel_) {
    panel_ = std::make_unique<FloatingPanel>(true);
    panel_->setContentView(new QWidget);
    panel_->winId();
    if (ignore_) ignore_(panel_->windowHandle());
  }
  panel_->setInputRegion(takes);
  panel_->setFrame(frame, false);
  if (!panel_->isVisible()) panel_->orderFrontRegardless();
}

void PointerGuard::hide() {
  if (panel_) panel_->orderOut();
}

XWaylandShell::XWaylandShell() : needs_(needsOf(x11::windowManagerName())) {
  // A guard has done its work once the pointer has left our other windows. Its owner hides it
  // at its next frame, some 16 ms on, and the compositor takes as long again to see it gone: a
  // click in that time lands on the guard. So it goes at once: once the events that came with
  // the leaving are handled, for a pointer that goes from one of our windows to another leaves
  // the first before it enters the second. Not while a menu of ours is open: it holds the pointer
  // and takes the clicks, the compositor moves the pointer off our windows and back for a moment
  // as it shows, and Qt closes it when another window of ours shows or hides.
  events_->onPointerLeftOwnWindows = [this] {
    QTimer::singleShot(0, this, [this] {
      if (events_->pointerOverOwnWindow() || QApplication::activePopupWidget()) return;
      for (const QPointer<QWindow>& guard : guards_)
        if (guard && guard->isVisible())
          if (QWidget* widget = QWidget::find(guard->winId())) widget->hide();
    });
  };
}

XWaylandShell::~XWaylandShell() = default;

std::optional<QPointF> XWaylandShell::pointer() {
  if (!events_->pointerOverOwnWindow()) return std::nullopt;
  return X11Shell::pointer();
}

void XWaylandShell::ignorePointerOver(QWindow* window) {
  if (!window) return;
  events_->ignoreCrossings(std::uint32_t(window->winId()));
  guards_.push_back(window);
}

bool XWaylandShell::focus(QWindow* window) {
  if (!needs_.keysThroughManagedHelper || !window) return false;
  if (!keyHelper_) {
    keyHelper_ = std::make_unique<QWindow>();
    keyHelper_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    keyHelper_->setOpacity(0);
    keyHelper_->installEventFilter(this);
  }
  keysFor_ = window;
  keyHelper_->setGeometry(QRect(window->geometry().topLeft(), QSize(1, 1)));
  // Off the taskbar, the pager and the window switcher: read by the window manager when it maps
  // the window, which drops them again when the window is hidden.
  if (!keyHelper_->isVisible())
    x11::setAtoms(std::uint32_t(keyHelper_->winId()), "_NET_WM_STATE",
                  {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_KDE_NET_WM_STATE_SKIP_SWITCHER"});
  keyHelper_->show();
  keyHelper_->requestActivate();
  // As a pager asks: the window manager then sets no focus-stealing rule against it. Asked
  // again while it has not come, for a window that is mapped but not yet managed is passed over.
  const std::uint32_t helper = std::uint32_t(keyHelper_->winId());
  x11::requestActivation(helper);
  for (int ms : {50, 150, 400})
    QTimer::singleShot(ms, keyHelper_.get(), [this, helper] {
      if (keyHelper_->isVisible() && keysFor_ && x11::inputFocus() != std::uint32_t(keysFor_->winId()) &&
          !holdsKeysFor(keysFor_))
        x11::requestActivation(helper);
    });
  return true;
}

bool XWaylandShell::holdsKeysFor(QWindow* window) const {
  // Once the server or Qt has the helper as the focus (the window manager may pass the focus
  // through no window on the way).
  return keyHelper_ && window && keysFor_ == window && keyHelper_->isVisible() &&
         (x11::inputFocus() == std::uint32_t(keyHelper_->winId()) ||
          QGuiApplication::focusWindow() == keyHelper_.get());
}

void XWaylandShell::releaseKeys(QWindow* window) {
  if (!keyHelper_ || !window || keysFor_ != window) return;
  keyHelper_->hide();
  keysFor_ = nullptr;
}

bool XWaylandShell::eventFilter(QObject* watched, QEvent* event) {
  if (keyHelper_ && watched == keyHelper_.get()) {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::InputMethod: {
        // Where Qt sends keys too: an open menu first, then the focused part of the window.
        QWidget* target = QApplication::activePopupWidget();
        if (!target)
          for (QWidget* w : QApplication::topLevelWidgets())
            if (keysFor_ && w->windowHandle() == keysFor_) target = w->focusWidget() ? w->focusWidget() : w;
        if (target) QCoreApplication::sendEvent(target, event);
        return true;
      }
      default:
        break;
    }
  }
  return X11Shell::eventFilter(watched, event);
}

void XWaylandShell::popUp(QMenu& menu, const QPoint& at) {
  // Before the menu opens (a window shown later would close it) a see-through window of ours
  // covers the screen, under the menu, and takes the keyboard: a click outside the menu lands on
  // it and closes the menu, as on X11. A click that moves the keyboard to a window not ours closes
  // it too.
  if (!menuCover_) {
    menuCover_ = std::make_unique<FloatingPanel>(false);
    menuCover_->setMayBecomeKey(true);
    menuCover_->setContentView(new QWidget);
    keysWatch_.setInterval(100);
    connect(&keysWatch_, &QTimer::timeout, this, [this] {
      const auto focus = x11::inputFocus();
      const auto own = x11::ownWindows();
      const bool ours =
          menuCover_->isKeyWindow() || (focus && std::find(own.begin(), own.end(), *focus) != own.end());
      if (ours)
        menuHadKeys_ = true;
      else if (menuHadKeys_ && coveredMenu_)
        coveredMenu_->hide();
    });
  }
  if (coveredMenu_ != &menu) {
    if (coveredMenu_) disconnect(coveredMenu_, &QMenu::aboutToHide, this, nullptr);
    coveredMenu_ = &menu;
    connect(&menu, &QMenu::aboutToHide, this, [this] {
      keysWatch_.stop();
      menuCover_->setKeyable(false);
      menuCover_->orderOut();
    });
  }
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  menuCover_->setGeometry(screen->geometry());
  menuCover_->orderFrontRegardless();
  menuCover_->setKeyable(true);
  menuCover_->makeKeyWindow();
  menuHadKeys_ = false;
  keysWatch_.start();
  menu.popup(at);
}

XWaylandNeeds XWaylandShell::needsOf(const std::string& windowManager) {
  // What each compositor's XWayland needs beyond X's rules; a compositor not listed needs none.
  struct Row {
    const char* windowManager;
    XWaylandNeeds needs;
  };
  static const Row table[] = {
      {"KWin", {.keysThroughManagedHelper = true}},
  };
  for (const Row& row : table)
    if (windowManager == row.windowManager) return row.needs;
  return {};
}

}  // namespace orvane::platform
