#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include "Platform/system/ReduceMotion.h"

namespace orvane::platform {
namespace {

// The desktop portal's settings, as a GNOME desktop answers them.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  bool animations = false;

 public slots:
  // Version 1 portals wrap the value in a second variant.
  QDBusVariant Read(const QString& ns, const QString& key) {
    if (ns == "org.gnome.desktop.interface" && key == "enable-animations")
      return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
    sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    return QDBusVariant(QString());
  }
};

bool waitFor(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(5000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

// Runs in its own process (each test does), so the session bus it sets up is the only one the
// setting ever sees.
TEST(ReduceMotion, FollowsTheDesktopPortal) {
  QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  QProcess p;
  p.start(daemon, {"--session", "--fork", "--print-address=1", "--print-pid=1"});
  ASSERT_TRUE(p.waitForFinished(10000));
  QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  qint64 pid = lines[1].toLongLong();
  struct Stop {
    qint64 pid;
    ~Stop() { ::kill(pid_t(pid), SIGTERM); }
  } stop{pid};
  qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].toUtf8());

  // The portal is another program on the bus: its own connection.
  FakePortal portal;
  QDBusConnection bus = QDBusConnection::connectToBus(lines[0], "portal");
  ASSERT_TRUE(bus.isConnected());
  ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
  ASSERT_TRUE(
      bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));

  EXPECT_FALSE(systemReducesMotion()) << "false until the portal answers";
  EXPECT_TRUE(waitFor([] { return systemReducesMotion(); })) << "animations are off on this desktop";

  QDBusMessage changed = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                    "org.freedesktop.portal.Settings", "SettingChanged");
  changed << QString("org.gnome.desktop.interface") << QString("enable-animations")
          << QVariant::fromValue(QDBusVariant(true));
  ASSERT_TRUE(bus.send(changed));
  EXPECT_TRUE(waitFor([] { return !systemReducesMotion(); }));
  QDBusConnection::disconnectFromBus("portal");
}

}  // namespace
}  // namespace orvane::platform

#include "ReduceMotionTests.moc"
