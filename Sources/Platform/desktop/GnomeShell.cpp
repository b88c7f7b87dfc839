/*
 * Talks to Vantor's GNOME Shell extension over the session bus and uses the XWayland provider's
 * answers whenever the extension is not active. A Watch call sends the registered regions and gets
 * back a protocol version and the monitors. A valid answer records the replying connection as the
 * shell's owner and makes the provider active. From then on, Pointer and Monitors signals from
 * that owner update the pointer, the inside set and the monitors; Started triggers a new Watch,
 * and Stopped drops back to XWayland. When a call fails or the extension stops, diagnose asks the
 * shell for the extension's state to word a fallback reason.
 */
#include "Platform/desktop/GnomeShell.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWindow>

#include "Platform/system/SystemLog.h"

namespace orvane::platform {

namespace {

// One region as sent in Watch, marshalled as (siiii): its name, then its rectangle.
struct RegionRow {
  QString name;
  int x = 0, y = 0, width = 0, height = 0;
};

// One monitor as the extension reports it, marshalled as (iiiiiiiibb): geometry, work area, then
// the primary and full-screen flags. The field order must match both the stream operators and the
// signature that readMonitors checks.
struct MonitorRow {
  int x = 0, y = 0, width = 0, height = 0;
  int workX = 0, workY = 0, workWidth = 0, workHeight = 0;
  bool primary = false, fullScreen = false;
};

// The streaming order is the order on the wire; reordering these changes the D-Bus signature.
QDBusArgument& operator<<(QDBusArgument& a, const RegionRow& r) {
  a.beginStructure();
  a << r.name << r.x << r.y << r.width << r.height;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, RegionRow& r) {
  a.beginStructure();
  a >> r.name >> r.x >> r.y >> r.width >> r.height;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MonitorRow& m) {
  a.beginStructure();
  a << m.x << m.y << m.width << m.height << m.workX << m.workY << m.workWidth << m.workHeight << m.primary
    << m.fullScreen;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MonitorRow& m) {
  a.beginStructure();
  a >> m.x >> m.y >> m.width >> m.height >> m.workX >> m.workY >> m.workWidth >> m.workHeight >> m.primary >>
      m.fullScreen;
  a.endStructure();
  return a;
}

}  // namespace

}  // namespace orvane::platform

// Lets QVariant and QtDBus carry the row types; registerTypes must run before any of them is
// marshalled.
Q_DECLARE_METATYPE(orvane::platform::RegionRow)
Q_DECLARE_METATYPE(orvane::platform::MonitorRow)

namespace orvane::platform {

namespace {

// More monitors than this, or places beyond this, are no report of the shell's.
constexpr int maxMonitors = 64;
// 1 << 20 is 1048576.
constexpr int maxCoordinate = 1 << 20;

// The bounds are strict, so -1048576 and 1048576 themselves are rejected.
bool plausible(int v) {
  return v > -maxCoordinate && v < maxCoordinate;
}

// The monitors in a reply or signal argument; absent when it is malformed.
std::optional<std::vector<Monitor>> readMonitors(const QVariant& value) {
  // Any bad row rejects the whole list, so the caller sees malformed rather than partial data. For
  // example, a monitor of width 0, or 65 rows, gives nullopt. Names stay empty because the
  // extension sends none.
  if (!value.canConvert<QDBusArgument>()) return std::nullopt;
  const auto argument = value.value<QDBusArgument>();
  if (argument.currentSignature() != QLatin1String("a(iiiiiiiibb)")) return std::nullopt;
  QList<MonitorRow> rows;
  argument >> rows;
  if (rows.size() > maxMonitors) return std::nullopt;
  std::vector<Monitor> out;
  for (const MonitorRow& m : rows) {
    for (int v : {m.x, m.y, m.width, m.height, m.workX, m.workY, m.workWidth, m.workHeight})
      if (!plausible(v)) return std::nullopt;
    if (m.width <= 0 || m.height <= 0) return std::nullopt;
    out.push_back(Monitor{QString(), QRect(m.x, m.y, m.width, m.height),
                          QRect(m.workX, m.workY, m.workWidth, m.workHeight), m.primary, m.fullScreen});
  }
  return out;
}

// The static initializer runs once per process, so every constructor may call this.
void registerTypes() {
  static const bool done = [] {
    qDBusRegisterMetaType<RegionRow>();
    qDBusRegisterMetaType<QList<RegionRow>>();
    qDBusRegisterMetaType<MonitorRow>();
    qDBusRegisterMetaType<QList<MonitorRow>>();
    return true;
  }();
  (void)done;
}

// Appended to each fallback reason.
const QString fallbackTail = QStringLiteral("; until then Vantor follows the pointer through XWayland alone");

}  // namespace

// Without a bus the provider falls back at once and stays there, since connectToExtension also
// returns on a disconnected bus. Signals are subscribed before the first Watch is sent.
GnomeShell::GnomeShell(QDBusConnection bus) : bus_(std::move(bus)) {
  registerTypes();
  if (!bus_.isConnected()) {
    fallBack(QStringLiteral("Vantor cannot reach the session bus to ask GNOME Shell") + fallbackTail);
    return;
  }
  // Only the shell's own connection is heard: the bus hands these on from org.gnome.Shell's owner
  // alone, and each is checked against the owner that answered.
  auto listen = [this](const char* signal, const char* slot) {
    bus_.connect(QLatin1String(shellService), QLatin1String(objectPath), QLatin1String(interfaceName),
                 QLatin1String(signal), this, slot);
  };
  listen("Pointer", SLOT(onPointer(QDBusMessage)));
  listen("Monitors", SLOT(onMonitors(QDBusMessage)));
  listen("Started", SLOT(onStarted(QDBusMessage)));
  listen("Stopped", SLOT(onStopped(QDBusMessage)));
  connectToExtension();
}

// These overrides answer from the extension while active_ is set, and otherwise from the XWayland
// base class.
DesktopShell::PointerSight GnomeShell::pointerSight() const {
  return active_ ? PointerSight::InRegions : XWaylandShell::pointerSight();
}

std::optional<QPointF> GnomeShell::pointer() {
  if (!active_) return XWaylandShell::pointer();
  return pointer_;
}

bool GnomeShell::pushesPointerMoves() const {
  return active_ || XWaylandShell::pushesPointerMoves();
}

std::optional<std::vector<Monitor>> GnomeShell::monitors() {
  if (!active_) return XWaylandShell::monitors();
  return monitors_;
}

bool GnomeShell::pushesMonitorChanges() const {
  return active_ || XWaylandShell::pushesMonitorChanges();
}

// Sends every registered region in one Watch call with the signature a(siiii).
QDBusMessage GnomeShell::watchCall() const {
  QList<RegionRow> rows;
  for (const auto& [name, rect] : regions())
    rows.push_back({name, rect.x(), rect.y(), rect.width(), rect.height()});
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(shellService), QLatin1String(objectPath),
                                                     QLatin1String(interfaceName), QStringLiteral("Watch"));
  call << QVariant::fromValue(rows);
  return call;
}

// Keeps at most one Watch in flight with a 5000 ms timeout. A request made meanwhile sets
// askAgain_, and the finish handler sends again. The handler also resends when the regions
// captured as `sent` differ from the current ones while active.
void GnomeShell::connectToExtension() {
  if (!bus_.isConnected()) return;
  // One call at a time, so that the extension keeps the newest regions.
  if (asking_) {
    askAgain_ = true;
    return;
  }
  asking_ = true;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(watchCall(), 5000), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [this, sent = regions()](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            asking_ = false;
            watched(call->reply());
            // Regions that changed meanwhile (also before the extension answered at all) go now.
            if (std::exchange(askAgain_, false) || (active_ && sent != regions())) connectToExtension();
          });
}

// While inactive, changes are not sent; the next Watch, from Started or from the check after a
// reply, carries them.
void GnomeShell::regionsChanged() {
  if (active_) connectToExtension();
}

// An error reply clears the inside set (emitting leaves) and asks the shell why. An accepted reply
// must be exactly (version, monitors). On first activation it emits monitorsChanged and
// pointerMoved, so listeners read again from the new source.
void GnomeShell::watched(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage) {
    if (active_) {
      // The shell went away or dropped the extension: back to XWayland until it says it started.
      active_ = false;
      reportInside({});
      emit monitorsChanged();
    }
    diagnose();
    return;
  }
  const QList<QVariant> args = reply.arguments();
  const std::optional<std::vector<Monitor>> monitors =
      args.size() == 2 ? readMonitors(args[1]) : std::optional<std::vector<Monitor>>();
  if (!monitors || args[0].toUInt() != protocolVersion) {
    fallBack(QStringLiteral("Vantor's GNOME Shell extension is from another version of Vantor; it is "
                            "replaced at the next login after Vantor is installed again") +
             fallbackTail);
    return;
  }
  // The unique name that answered becomes the only sender whose signals count.
  shellOwner_ = reply.service();
  const bool was = active_;
  active_ = true;
  setFallbackReason(QString());
  if (monitors_ != *monitors || !was) {
    monitors_ = *monitors;
    emit monitorsChanged();
  }
  if (!was) emit pointerMoved();
}

// With no owner recorded yet, no signal is accepted.
bool GnomeShell::fromShell(const QDBusMessage& message) const {
  return !shellOwner_.isEmpty() && message.service() == shellOwner_;
}

// The signature asii carries the names the pointer is inside, then x and y. Names not registered
// here are dropped, and the position is kept only while inside one of ours. For example, ["panel",
// "other"] at (10, 20) with only "panel" registered gives pointer (10, 20) and inside {panel}.
void GnomeShell::onPointer(const QDBusMessage& message) {
  if (!active_ || !fromShell(message) || message.signature() != QLatin1String("asii")) return;
  const QList<QVariant> args = message.arguments();
  const QStringList inside = args[0].toStringList();
  const int x = args[1].toInt(), y = args[2].toInt();
  if (!plausible(x) || !plausible(y)) return;
  std::vector<QString> names;
  for (const QString& name : inside)
    if (regions().count(name)) names.push_back(name);
  pointer_ = names.empty() ? std::nullopt : std::optional<QPointF>(QPointF(x, y));
  reportInside(names);
  emit pointerMoved();
}

// Emits only for a valid list that differs from the one held.
void GnomeShell::onMonitors(const QDBusMessage& message) {
  if (!active_ || !fromShell(message) || message.arguments().size() != 1) return;
  const std::optional<std::vector<Monitor>> monitors = readMonitors(message.arguments()[0]);
  if (!monitors || *monitors == monitors_) return;
  monitors_ = *monitors;
  emit monitorsChanged();
}

void GnomeShell::onStarted(const QDBusMessage& message) {
  // Anyone may say so; what counts is the extension's own answer to the call.
  (void)message;
  connectToExtension();
}

// Accepted only from the recorded owner. It clears the pointer and the inside set, tells listeners
// to read monitors and pointer again from the fallback, then asks the shell why.
void GnomeShell::onStopped(const QDBusMessage& message) {
  if (!active_ || !fromShell(message)) return;
  active_ = false;
  pointer_.reset();
  reportInside({});
  emit monitorsChanged();
  emit pointerMoved();
  diagnose();
}

// Asks GetExtensionInfo asynchronously. A failed call means the shell itself does not answer. An
// empty map means the shell does not know the extension; then a metadata.json under any data
// directory tells "installed" apart from "not installed".
void GnomeShell::diagnose() {
  // The shell's own word on the extension: whether it knows it, and in which state.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QLatin1String(shellService), QStringLiteral("/org/gnome/Shell"),
      QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("GetExtensionInfo"));
  call << QString::fromLatin1(extensionUuid);
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    QVariantMap info;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      qvariant_cast<QDBusArgument>(reply.arguments()[0]) >> info;
    if (reply.type() != QDBusMessage::ReplyMessage) {
      fallBack(QStringLiteral("GNOME Shell does not answer on the session bus") + fallbackTail);
      return;
    }
    // GNOME Shell's extension states: 1 on, 2 off, 3 failed, 4 not for this shell version, 6 loaded.
    const int state = info.value(QStringLiteral("state")).toInt();
    QString why;
    if (info.isEmpty()) {
      bool installed = false;
      for (const QString& dir :
           QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                     QStringLiteral("gnome-shell/extensions/") + QLatin1String(extensionUuid),
                                     QStandardPaths::LocateDirectory))
        installed = installed || QFileInfo::exists(dir + QStringLiteral("/metadata.json"));
      why = installed ? QStringLiteral(
                            "Vantor's GNOME Shell extension is installed, and GNOME Shell loads it at "
                            "the next login")
                      : QStringLiteral("Vantor's GNOME Shell extension is not installed");
    } else if (state == 2 || state == 6) {  // 6: never turned on since the shell started
      why = QStringLiteral("Vantor's GNOME Shell extension is turned off in Extensions");
    } else if (state == 4) {
      why = QStringLiteral(
          "Vantor's GNOME Shell extension has not been tried with this version of GNOME Shell, "
          "which did not load it");
    } else if (state == 3) {
      why = QStringLiteral("Vantor's GNOME Shell extension failed to start in GNOME Shell");
    } else if (state != 1) {
      why = QStringLiteral("Vantor's GNOME Shell extension is not running");
    }
    if (!why.isEmpty()) fallBack(why + fallbackTail);
    // On (1) but silent: it is starting, and says so when it has.
  });
}

// The same reason twice is neither set nor logged again, so repeated failures log once.
void GnomeShell::fallBack(const QString& why) {
  if (why == fallbackReason()) return;
  setFallbackReason(why);
  logInfo(why.toStdString());
}

}  // namespace orvane::platform
