#pragma once
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "Platform/x11/Geometry.h"

class QWindow;

namespace orvane::platform {

// The one window class of every floating window at the top of the screen (the line, the
// drop-down panel, the now tag, the start notes, the onboarding card).
//
// A frameless, override-redirect window: the window manager never sees it, so it never gets a
// title bar, a taskbar entry, a place in a window switcher or a workspace of its own (it shows on
// every workspace), and it is never focused by the window manager. It is shown without
// activation and raised over all other windows, full-screen ones included, and raised again
// whenever the window manager restacks its windows. It never takes the keyboard focus unless it
// is `keyable` and made the key window; when it gives the focus up (hidden, or no longer
// keyable), the window that had the focus before gets it back. It can let clicks through to the
// windows below, switchable at run time.
//
// Frames are in Qt's global coordinates (ScreenCoordinates.h). Qt places windows on whole
// device-independent pixels, so `frame()` keeps the exact value last set while the window
// itself sits on the nearest pixel.
class FloatingPanel : public QWidget {
 public:
  // The stacking level of the floating windows, one below the main menu's. Override-redirect
  // windows have no levels on X11: every floating window is kept above the managed windows.
  static constexpr int level = 23;

  explicit FloatingPanel(bool ignoresMouseEvents);
  ~FloatingPanel() override;

  bool keyable() const { return keyable_; }
  void setKeyable(bool keyable);
  bool canBecomeKey() const { return keyable_; }
  // Takes the keyboard focus when `keyable`; remembers which window had it.
  void makeKeyWindow();
  bool isKeyWindow() const;

  // May be made the key window. Where the desktop hands the keyboard only to a window it manages
  // and activates (KWin, through Vantor's script), such a window is mapped as a managed one:
  // above the other windows, off the taskbar, the pager and the window switcher.
  void setMayBecomeKey(bool may) { mayBecomeKey_ = may; }
  // Mapped as a window the window manager manages (see above).
  bool isManaged() const { return managed_; }

  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores);
  // A part of the window (window coordinates) that takes the pointer even while the window
  // ignores mouse events; absent: none.
  const std::optional<QRegion>& inputRegion() const { return inputRegion_; }
  void setInputRegion(std::optional<QRegion> region);

  // Whether the window casts a shadow. The window system draws none; a compositor may. They
  // decide by the window's type (_NET_WM_WINDOW_TYPE), some also by its _COMPTON_SHADOW (1 or
  // 0), so a window carries both: with a shadow, the type `role` names; without, a dock, the
  // type compositors and their usual rules leave without one. Our own reading of the screen
  // leaves our windows out, so the line never counts as a top panel there.
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool on);
  // What the window is to a compositor while it casts a shadow.
  enum class Role { DropDownMenu, Notification };
  Role role() const { return role_; }
  void setRole(Role role);

  // The view that fills the window. The window takes it as its child; a view it replaces stays
  // a child until its new owner takes it.
  QWidget* contentView() const { return content_; }
  void setContentView(QWidget* view);

  Rect frame() const { return frame_; }
  // `display` repaints the window even when the frame did not change.
  void setFrame(const Rect& frame, bool display);
  // The window's opacity as last set (the window system keeps it in 8 bits).
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);

  // Shows the window without activating it, above every other window.
  void orderFrontRegardless();
  // Hides it, handing the focus back first when it had it.
  void orderOut();

  // Device pixels per point on the window's screen.
  virtual double backingScaleFactor() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void applyFlags();
  void applyTypeHints();
  // The window's X input shape, from the click-through and the input region.
  void applyInputShape();
  void restoreFocus();

  bool keyable_ = false;
  bool mayBecomeKey_ = false;
  bool managed_ = false;
  bool ignoresMouseEvents_;
  bool hasShadow_ = false;
  Role role_ = Role::DropDownMenu;
  std::optional<QRegion> inputRegion_;
  QPointer<QWidget> content_;
  Rect frame_;
  double alpha_ = 1;
  // Who had the focus before this window took it: an X11 window, or one of Qt's windows on
  // other platforms.
  std::optional<std::uint32_t> previousFocus_;
  QPointer<QWindow> previousQtFocus_;
};

// Holds one view, filling it, where a window's content is replaced by a new view of the same
// kind (the now tag's text, the next start note) while the window and its motion stay.
template <class Content>
class ViewHost : public QWidget {
 public:
  explicit ViewHost(Content* rootView, QWidget* parent = nullptr) : QWidget(parent) { setRootView(rootView); }
  Content* rootView() const { return root_; }
  // Takes the view as its child; a previous root view is deleted.
  void setRootView(Content* view) {
    if (root_ == view) return;
    delete root_;
    root_ = view;
    if (root_) {
      root_->setParent(this);
      root_->setGeometry(rect());
      root_->show();
    }
    updateGeometry();
  }
  QSize sizeHint() const override { return root_ ? root_->sizeHint() : QSize(); }
  QSize fittingSize() const { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (root_) root_->setGeometry(rect());
  }

 private:
  Content* root_ = nullptr;
};

}  // namespace orvane::platform
