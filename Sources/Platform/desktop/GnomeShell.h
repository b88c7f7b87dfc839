#pragma once
// GNOME Shell on Wayland: Vantor's shell extension (Resources/gnome-shell) tells where the
// pointer is over the regions Vantor registers, and each monitor's work area and full-screen
// state. It speaks from the shell's own bus connection, so only the
// owner of org.gnome.Shell is heard. Until the extension answers (a new install loads at the next
// login; turned off; an untested shell version) this provider answers as XWaylandShell does and
// logs why, once.
#include <QDBusConnection>
#include <QDBusMessage>
#include <optional>
#include <vector>

#include "Platform/desktop/XWaylandShell.h"

namespace orvane::platform {

class GnomeShell : public XWaylandShell {
  Q_OBJECT

 public:
  static constexpr const char* extensionUuid = "vantor-shell@vantor.com";
  static constexpr const char* shellService = "org.gnome.Shell";
  static constexpr const char* objectPath = "/com/vantor/Shell";
  static constexpr const char* interfaceName = "com.vantor.Shell";
  // The extension's protocol this build speaks.
  static constexpr unsigned protocolVersion = 1;

  explicit GnomeShell(QDBusConnection bus = QDBusConnection::sessionBus());

  QString name() const override { return QStringLiteral("GNOME Shell"); }
  // Whether the extension answers.
  bool isActive() const { return active_; }
  PointerSight pointerSight() const override;
  std::optional<QPointF> pointer() override;
  bool pushesPointerMoves() const override;
  std::optional<std::vector<Monitor>> monitors() override;
  bool pushesMonitorChanges() const override;
  // GNOME Shell gives the keyboard to an X window of XWayland's that takes the X focus, an
  // override-redirect one too; the shell's own activation of it would take the keys away again.
  bool focus(QWindow*) override { return false; }

  // Asks the extension again (it said it started, or the caller wants a fresh answer).
  void connectToExtension();

 protected:
  void regionsChanged() override;

 private slots:
  void onPointer(const QDBusMessage& message);
  void onMonitors(const QDBusMessage& message);
  void onStarted(const QDBusMessage& message);
  void onStopped(const QDBusMessage& message);

 private:
  bool fromShell(const QDBusMessage& message) const;
  void watched(const QDBusMessage& reply);
  void fallBack(const QString& why);
  void diagnose();
  QDBusMessage watchCall() const;

  QDBusConnection bus_;
  // The unique name of org.gnome.Shell's owner when the extension last answered.
  QString shellOwner_;
  bool active_ = false;
  // Whether a Watch call is under way, and whether regions changed meanwhile.
  bool asking_ = false;
  bool askAgain_ = false;
  std::optional<QPointF> pointer_;
  std::vector<Monitor> monitors_;
};

}  // namespace orvane::platform
