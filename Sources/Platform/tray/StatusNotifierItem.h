#pragma once
#include <QByteArray>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>

class QDBusArgument;
class QDBusServiceWatcher;
class QMenu;

namespace orvane::platform {

class DBusMenuExporter;

// The wire types of org.kde.StatusNotifierItem.
struct StatusNotifierPixmap {  // (iiay): ARGB32 in network byte order
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;
struct StatusNotifierToolTip {  // (sa(iiay)ss)
  QString iconName;
  StatusNotifierPixmaps pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierToolTip& toolTip);

}  // namespace orvane::platform

Q_DECLARE_METATYPE(orvane::platform::StatusNotifierPixmap)
Q_DECLARE_METATYPE(orvane::platform::StatusNotifierToolTip)

namespace orvane::platform {

// A tray icon as the StatusNotifierItem hosts of the desktops' panels show it: the item and its
// menu (over com.canonical.dbusmenu, drawn by the host in the panel's own colours) on the
// session bus, registered with the StatusNotifierWatcher, and again whenever a watcher starts.
// A host that asks the item to act passes the place of its click in the screen's pixels.
class StatusNotifierItem : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ iconThemePath)
  Q_PROPERTY(QDBusObjectPath Menu READ menuPath)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(orvane::platform::StatusNotifierPixmaps IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ noName)
  Q_PROPERTY(orvane::platform::StatusNotifierPixmaps OverlayIconPixmap READ noPixmap)
  Q_PROPERTY(QString AttentionIconName READ noName)
  Q_PROPERTY(orvane::platform::StatusNotifierPixmaps AttentionIconPixmap READ noPixmap)
  Q_PROPERTY(QString AttentionMovieName READ noName)
  Q_PROPERTY(orvane::platform::StatusNotifierToolTip ToolTip READ toolTip)

 public:
  static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";

  // `menu` must outlive the item. Nothing is on the bus until registerItem().
  StatusNotifierItem(QString id, QString title, QIcon icon, QMenu& menu, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // Puts the item and its menu on the session bus and registers it with the watcher; false when
  // the bus refused them.
  bool registerItem();
  QString serviceName() const { return service_; }
  DBusMenuExporter& menuExporter() { return *exporter_; }

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return id_; }
  QString title() const { return title_; }
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  QString iconThemePath() const { return {}; }
  QDBusObjectPath menuPath() const;
  // Hosts show the menu on a plain click too, as they do on a right-click.
  bool itemIsMenu() const { return true; }
  QString iconName() const { return icon_.name(); }
  StatusNotifierPixmaps iconPixmap() const;
  QString noName() const { return {}; }
  StatusNotifierPixmaps noPixmap() const { return {}; }
  StatusNotifierToolTip toolTip() const { return {{}, {}, title_, {}}; }

  // The image of one pixmap.
  static StatusNotifierPixmap pixmapOf(const QImage& image);

 public slots:
  Q_SCRIPTABLE void ContextMenu(int x, int y);
  Q_SCRIPTABLE void Activate(int x, int y);
  Q_SCRIPTABLE void SecondaryActivate(int, int) {}
  Q_SCRIPTABLE void Scroll(int, const QString&) {}

 signals:
  Q_SCRIPTABLE void NewTitle();
  Q_SCRIPTABLE void NewIcon();
  Q_SCRIPTABLE void NewAttentionIcon();
  Q_SCRIPTABLE void NewOverlayIcon();
  Q_SCRIPTABLE void NewToolTip();
  Q_SCRIPTABLE void NewStatus(const QString& status);
  // A host asked for the menu, or activated the item, at a place in the screen's pixels.
  void menuRequested(QPoint at);

 private:
  void registerWithWatcher();

  QString id_;
  QString title_;
  QIcon icon_;
  std::unique_ptr<DBusMenuExporter> exporter_;
  QString service_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace orvane::platform
