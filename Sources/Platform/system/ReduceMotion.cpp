/*
 * Tracks whether the desktop asks for less motion through the desktop portal's Settings interface
 * on the session bus. One Watcher, parented to the application object, subscribes to
 * SettingChanged and sends two asynchronous Read calls: one for GNOME's animation switch and one
 * for KDE's animation factor. Read replies and change signals both go through apply, which sets
 * one shared flag. systemReducesMotion creates the watcher on its first call and returns the flag
 * as it stands at that moment.
 */
#include "Platform/system/ReduceMotion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>

namespace orvane::platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeKey = QStringLiteral("enable-animations");
const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kdeKey = QStringLiteral("AnimationDurationFactor");

// The portal wraps values in one or two variants, depending on its version.
QVariant unwrap(QVariant v) {
  // Each pass removes one QDBusVariant layer, so variant(variant(false)) comes out as false after
  // two passes.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  return v;
}

class Watcher : public QObject {
  Q_OBJECT
 public:
  // Both desktops' keys set this one flag, so whichever answer or change arrives last decides it.
  bool reduce = false;

  Watcher() : QObject(QCoreApplication::instance()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is subscribed or read, and reduce stays false.
    if (!bus.isConnected()) return;
    bus.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                SLOT(changed(QDBusMessage)));
    read(gnome, gnomeKey);
    read(kde, kdeKey);
  }

  void apply(const QString& ns, const QString& key, const QVariant& value) {
    QVariant v = unwrap(value);
    if (ns == gnome && key == gnomeKey && v.canConvert<bool>()) reduce = !v.toBool();
    // A factor of 0 means instant animations; any other factor, such as 0.5 or 1, leaves reduce
    // false.
    if (ns == kde && key == kdeKey && v.canConvert<double>()) reduce = v.toDouble() == 0;
  }

  // The whole message: QtDBus does not connect this signal to a slot taking a variant argument.
  Q_SLOT void changed(const QDBusMessage& message) {
    QList<QVariant> args = message.arguments();
    if (args.size() == 3) apply(args[0].toString(), args[1].toString(), args[2]);
  }

 private:
  void read(const QString& ns, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    call << ns << key;
    auto* w = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, ns, key] {
      QDBusPendingReply<QVariant> reply = *w;
      if (!reply.isError()) apply(ns, key, reply.value());
      // Freed after its one reply; because it is parented to the watcher, it also goes if the
      // watcher is destroyed first.
      w->deleteLater();
    });
  }
};

}  // namespace

bool systemReducesMotion() {
  if (!QCoreApplication::instance()) return false;
  // Owned by the application object; made again should that be replaced.
  static QPointer<Watcher> watcher;
  if (!watcher) watcher = new Watcher;
  return watcher->reduce;
}

}  // namespace orvane::platform

#include "ReduceMotion.moc"
