#pragma once
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <unordered_map>

class QAction;
class QDBusArgument;
class QMenu;

namespace orvane::platform {

// The wire types of com.canonical.dbusmenu.
struct DBusMenuItem {  // (ia{sv})
  int id = 0;
  QVariantMap properties;
};
struct DBusMenuItemKeys {  // (ias)
  int id = 0;
  QStringList properties;
};
struct DBusMenuLayout {  // (ia{sv}av), the children each in a variant
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayout> children;
};
struct DBusMenuEvent {  // (isvu)
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

}  // namespace orvane::platform

Q_DECLARE_METATYPE(orvane::platform::DBusMenuItem)
Q_DECLARE_METATYPE(orvane::platform::DBusMenuItemKeys)
Q_DECLARE_METATYPE(orvane::platform::DBusMenuLayout)
Q_DECLARE_METATYPE(orvane::platform::DBusMenuEvent)

namespace orvane::platform {

// A QMenu as a tray host reads and draws it over com.canonical.dbusmenu. The menu and its
// submenus are read whenever the host asks, so the host always gets the current texts and
// states; every item keeps one id for as long as it lives; changes are announced to the host.
// The menu must outlive the exporter.
class DBusMenuExporter : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  explicit DBusMenuExporter(QMenu& menu, QObject* parent = nullptr);
  ~DBusMenuExporter() override;

  // The D-Bus types, before an object using them is registered on a bus.
  static void registerTypes();

  // A Qt item text ('&' marks a mnemonic, "&&" is an '&') as a dbusmenu label ('_' marks a
  // mnemonic, "__" is a '_'): a '_' of the text stays a character.
  static QString label(const QString& qtText);

  // Called when a host is about to show the menu (not a submenu).
  std::function<void()> aboutToShow;

  uint version() const { return 3; }
  QString textDirection() const;
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

 public slots:
  Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                              orvane::platform::DBusMenuLayout& layout);
  Q_SCRIPTABLE QList<orvane::platform::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                                        const QStringList& propertyNames);
  Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
  Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  Q_SCRIPTABLE QList<int> EventGroup(const QList<orvane::platform::DBusMenuEvent>& events);
  Q_SCRIPTABLE bool AboutToShow(int id);
  Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 signals:
  Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<orvane::platform::DBusMenuItem>& updatedProps,
                                           const QList<orvane::platform::DBusMenuItemKeys>& removedProps);
  Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
  Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int idOf(QAction* action);
  // The action under `id`; null for the menu itself (0) and for an unknown id (`known` false).
  QAction* actionOf(int id, bool& known) const;
  QVariantMap properties(QAction* action, const QStringList& names) const;
  DBusMenuLayout layoutOf(int id, QAction* action, int depth, const QStringList& names);
  bool handleEvent(int id, const QString& eventId);
  // Follows the items of `menu`, shown under the item `parentId`, and of its submenus.
  void watch(QMenu* menu, int parentId);
  void scheduleAnnouncement();
  void announce();

  QMenu& menu_;
  std::unordered_map<QMenu*, int> menus_;
  std::unordered_map<QAction*, int> ids_;
  std::unordered_map<int, QAction*> actions_;
  int nextId_ = 1;
  uint revision_ = 1;
  QSet<int> changed_;
  QSet<int> layoutChanged_;
  bool announcing_ = false;
};

}  // namespace orvane::platform
