/*
 * Publishes a tray item on the session bus: the item object and its DBusMenuExporter sit at two
 * fixed paths under a per-process service name, which is then handed to the status notifier
 * watcher. registerItem exports and claims the name once, then registers with the watcher; a
 * service watcher repeats that last step each time a watcher appears. The QDBusArgument operators
 * give pixmaps and tooltips their wire form, and pixmapOf builds that form from images.
 */
#include "Platform/tray/StatusNotifierItem.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

#include "Platform/tray/DBusMenuExporter.h"

namespace orvane::platform {

namespace {
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString exportedMenuPath = QStringLiteral("/MenuBar");
}  // namespace

QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierPixmap& pixmap) {
  arg.beginStructure();
  arg << pixmap.width << pixmap.height << pixmap.bytes;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierPixmap& pixmap) {
  arg.beginStructure();
  arg >> pixmap.width >> pixmap.height >> pixmap.bytes;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierToolTip& toolTip) {
  arg.beginStructure();
  arg << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierToolTip& toolTip) {
  arg.beginStructure();
  arg >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
  arg.endStructure();
  return arg;
}

// The exporter is made here but reaches the bus only when registerItem exports it; the struct
// types are registered before any object using them goes on the bus.
StatusNotifierItem::StatusNotifierItem(QString id, QString title, QIcon icon, QMenu& menu, QObject* parent)
    : QObject(parent),
      id_(std::move(id)),
      title_(std::move(title)),
      icon_(std::move(icon)),
      exporter_(std::make_unique<DBusMenuExporter>(menu)) {
  qDBusRegisterMetaType<StatusNotifierPixmap>();
  qDBusRegisterMetaType<StatusNotifierPixmaps>();
  qDBusRegisterMetaType<StatusNotifierToolTip>();
}

// Only a registration that claimed its name set service_, so an item never registered leaves the
// bus alone.
StatusNotifierItem::~StatusNotifierItem() {
  if (service_.isEmpty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(itemPath);
  bus.unregisterObject(exportedMenuPath);
  bus.unregisterService(service_);
}

QDBusObjectPath StatusNotifierItem::menuPath() const {
  return QDBusObjectPath(exportedMenuPath);
}

// Each ARGB32 pixel is a native 0xAARRGGBB word; qToBigEndian stores its bytes as A, R, G, B
// whatever the machine's byte order, so a 2x2 image gives 16 bytes.
StatusNotifierPixmap StatusNotifierItem::pixmapOf(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  StatusNotifierPixmap out{argb.width(), argb.height(), QByteArray(argb.width() * argb.height() * 4, '\0')};
  auto* to = reinterpret_cast<quint32*>(out.bytes.data());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* from = reinterpret_cast<const quint32*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) *to++ = qToBigEndian(from[x]);
  }
  return out;
}

StatusNotifierPixmaps StatusNotifierItem::iconPixmap() const {
  StatusNotifierPixmaps out;
  for (const QSize& size : icon_.availableSizes()) out.push_back(pixmapOf(icon_.pixmap(size, 1.0).toImage()));
  return out;
}

bool StatusNotifierItem::registerItem() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // Export and name claim happen once; later calls only repeat the watcher registration.
  if (service_.isEmpty()) {
    // Counts names made in this process, so pid 4242 gives "...-4242-1" for the first item and
    // "...-4242-2" for the next.
    static int count = 0;
    const QString name =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QString::number(getpid())).arg(++count);
    const auto contents = QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties;
    // Objects go on the bus before the name is claimed, so the name never answers without both
    // paths; after a failed claim they are removed so a later call starts over.
    if (!bus.registerObject(itemPath, this, contents) ||
        !bus.registerObject(exportedMenuPath, exporter_.get(), contents))
      return false;
    if (!bus.registerService(name)) {
      bus.unregisterObject(itemPath);
      bus.unregisterObject(exportedMenuPath);
      return false;
    }
    service_ = name;
    // A panel that restarts brings a new watcher, which knows no items yet.
    watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(watcherService), bus,
                                                     QDBusServiceWatcher::WatchForRegistration);
    connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierItem::registerWithWatcher);
  }
  registerWithWatcher();
  return true;
}

void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService),
                                                     QStringLiteral("/StatusNotifierWatcher"),
                                                     QString::fromLatin1(watcherService),
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << service_;
  // Not waited for: a watcher that hangs must not hold up the program.
  QDBusConnection::sessionBus().asyncCall(call);
}

void StatusNotifierItem::ContextMenu(int x, int y) {
  emit menuRequested(QPoint(x, y));
}

// A primary click does the same as ContextMenu: it asks for the menu at the point the host gives.
void StatusNotifierItem::Activate(int x, int y) {
  emit menuRequested(QPoint(x, y));
}

}  // namespace orvane::platform
