/*
 * Serves a QMenu tree to tray hosts over com.canonical.dbusmenu and tells them of changes. The
 * QDBusArgument operators give the wire structs their form, and registerTypes makes them known to
 * Qt D-Bus. Host calls turn ids into actions with actionOf, then build property maps with
 * properties and trees with layoutOf, which gives items ids through idOf as they are first read.
 * An event filter on each watched menu collects changed item ids and changed layout parents in two
 * sets. One queued announce per event-loop turn turns those sets into ItemsPropertiesUpdated and
 * LayoutUpdated and raises the revision that GetLayout reports.
 */
#include "Platform/tray/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>

namespace orvane::platform {

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item) {
  arg.beginStructure();
  arg << item.id << item.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item) {
  arg.beginStructure();
  arg >> item.id >> item.properties;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys) {
  arg.beginStructure();
  arg << keys.id << keys.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys) {
  arg.beginStructure();
  arg >> keys.id >> keys.properties;
  arg.endStructure();
  return arg;
}

// Children go out as an array of variants, each holding a whole DBusMenuLayout, so this operator
// runs again for each level; that needs the metatype registration in registerTypes.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& layout) {
  arg.beginStructure();
  arg << layout.id << layout.properties;
  arg.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DBusMenuLayout& child : layout.children) arg << QDBusVariant(QVariant::fromValue(child));
  arg.endArray();
  arg.endStructure();
  return arg;
}

// Reads the same shape back: each child variant holds a QDBusArgument that is decoded recursively
// into a new node, and old children are cleared first so a reused layout keeps none.
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& layout) {
  arg.beginStructure();
  arg >> layout.id >> layout.properties;
  layout.children.clear();
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    DBusMenuLayout node;
    child.variant().value<QDBusArgument>() >> node;
    layout.children.push_back(std::move(node));
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
  arg.beginStructure();
  arg << event.id << event.eventId << event.data << event.timestamp;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
  arg.beginStructure();
  arg >> event.id >> event.eventId >> event.data >> event.timestamp;
  arg.endStructure();
  return arg;
}

// The constructor calls this, so the types are known before the exporter can be put on a bus; the
// list types serve the array arguments and the signals.
void DBusMenuExporter::registerTypes() {
  qDBusRegisterMetaType<DBusMenuItem>();
  qDBusRegisterMetaType<QList<DBusMenuItem>>();
  qDBusRegisterMetaType<DBusMenuItemKeys>();
  qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
  qDBusRegisterMetaType<DBusMenuLayout>();
  qDBusRegisterMetaType<DBusMenuEvent>();
  qDBusRegisterMetaType<QList<DBusMenuEvent>>();
}

// Walks the text once. Example: "Save_as &File && More" becomes "Save__as _File & More": '_'
// doubles, '&' before 'F' becomes '_' and 'F' is copied on the next turn, and "&&" gives one '&'
// and skips the second. A lone '&' at the very end is kept as it is.
QString DBusMenuExporter::label(const QString& qtText) {
  QString out;
  out.reserve(qtText.size());
  for (qsizetype i = 0; i < qtText.size(); ++i) {
    const QChar c = qtText[i];
    if (c == u'_') {
      out += QStringLiteral("__");
    } else if (c == u'&' && i + 1 < qtText.size()) {
      // "&&" is an '&'; '&' before any other character marks that character.
      out += qtText[i + 1] == u'&' ? u'&' : u'_';
      if (qtText[i + 1] == u'&') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

DBusMenuExporter::DBusMenuExporter(QMenu& menu, QObject* parent) : QObject(parent), menu_(menu) {
  registerTypes();
  watch(&menu_, 0);
}

// Menus destroyed earlier were erased by their destroyed handler, so only live menus lose the
// filter here.
DBusMenuExporter::~DBusMenuExporter() {
  for (const auto& [menu, parent] : menus_) menu->removeEventFilter(this);
}

QString DBusMenuExporter::textDirection() const {
  return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Skipping menus already in menus_ keeps one filter per menu and stops loops through shared
// submenus. The stored parent id is what eventFilter marks when items are added or removed below
// this menu.
void DBusMenuExporter::watch(QMenu* menu, int parentId) {
  if (!menu || menus_.count(menu)) return;
  menus_[menu] = parentId;
  menu->installEventFilter(this);
  connect(menu, &QObject::destroyed, this, [this, menu] { menus_.erase(menu); });
  for (QAction* action : menu->actions())
    if (action->menu()) watch(action->menu(), idOf(action));
}

// Ids start at 1 and only grow, so 0 stays the root and no id ever goes to a second action; once
// the action is destroyed both entries go and its id reads as unknown.
int DBusMenuExporter::idOf(QAction* action) {
  auto found = ids_.find(action);
  if (found != ids_.end()) return found->second;
  const int id = nextId_++;
  ids_[action] = id;
  actions_[id] = action;
  connect(action, &QObject::destroyed, this, [this, action, id] {
    ids_.erase(action);
    actions_.erase(id);
  });
  return id;
}

QAction* DBusMenuExporter::actionOf(int id, bool& known) const {
  known = id == 0;
  if (known) return nullptr;
  auto found = actions_.find(id);
  known = found != actions_.end();
  return known ? found->second : nullptr;
}

// An empty names list returns every property; otherwise only named ones this kind of item has, so
// asking for "label" and "icon-name" returns just label. The root (null action) has only
// children-display.
QVariantMap DBusMenuExporter::properties(QAction* action, const QStringList& names) const {
  QVariantMap all;
  if (!action) {
    all[QStringLiteral("children-display")] = QStringLiteral("submenu");
  } else if (action->isSeparator()) {
    all[QStringLiteral("type")] = QStringLiteral("separator");
    all[QStringLiteral("visible")] = action->isVisible();
  } else {
    // Every state is given, also the usual ones, so an update alone brings a host up to date.
    all[QStringLiteral("label")] = label(action->text());
    all[QStringLiteral("enabled")] = action->isEnabled();
    all[QStringLiteral("visible")] = action->isVisible();
    if (action->isCheckable()) {
      // Radio only in an exclusive group; a checkable item outside one shows a checkmark.
      const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
      all[QStringLiteral("toggle-type")] = radio ? QStringLiteral("radio") : QStringLiteral("checkmark");
      all[QStringLiteral("toggle-state")] = action->isChecked() ? 1 : 0;
    }
    if (action->menu()) all[QStringLiteral("children-display")] = QStringLiteral("submenu");
  }
  if (names.isEmpty()) return all;
  QVariantMap some;
  for (const QString& name : names)
    if (all.contains(name)) some[name] = all[name];
  return some;
}

// A depth below 0 reads every level and 0 stops at this node: with depth 2 the children are read
// at 1 and the grandchildren at 0, without their own children. Items get their ids here, on first
// read.
DBusMenuLayout DBusMenuExporter::layoutOf(int id, QAction* action, int depth, const QStringList& names) {
  DBusMenuLayout layout{id, properties(action, names), {}};
  QMenu* menu = action ? action->menu() : &menu_;
  if (depth == 0 || !menu) return layout;
  for (QAction* child : menu->actions())
    layout.children.push_back(layoutOf(idOf(child), child, depth < 0 ? -1 : depth - 1, names));
  return layout;
}

// Returns revision_, the number LayoutUpdated last sent, so a host can tell whether its copy is
// current; an unknown parent gets an error reply over D-Bus and 0 locally.
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayout& layout) {
  bool known = false;
  QAction* action = actionOf(parentId, known);
  if (!known) {
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such menu item"));
    return 0;
  }
  layout = layoutOf(parentId, action, recursionDepth, propertyNames);
  return revision_;
}

// Unknown ids are left out without an error.
QList<DBusMenuItem> DBusMenuExporter::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
  QList<DBusMenuItem> out;
  for (int id : ids) {
    bool known = false;
    QAction* action = actionOf(id, known);
    if (known) out.push_back({id, properties(action, propertyNames)});
  }
  return out;
}

// An unknown id and a property the item lacks give the same InvalidArgs error; a caller outside
// D-Bus gets an empty string variant.
QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
  bool known = false;
  QAction* action = actionOf(id, known);
  const QVariantMap props = known ? properties(action, {name}) : QVariantMap();
  if (!props.contains(name)) {
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property"));
    return QDBusVariant(QString());
  }
  return QDBusVariant(props.value(name));
}

// False only for an unknown id. A click counts only on an enabled item without a submenu, and
// "opened" only on the root; other events on known ids are accepted and do nothing. For id 0 the
// action is null, so a click on the root is ignored.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
  bool known = false;
  QAction* action = actionOf(id, known);
  if (!known) return false;
  if (eventId == QLatin1String("clicked") && action && action->isEnabled() && !action->menu()) {
    // After the reply: an item may open a modal window, which must not hold the host's call.
    QMetaObject::invokeMethod(action, [action] { action->trigger(); }, Qt::QueuedConnection);
  } else if (eventId == QLatin1String("opened") && id == 0 && aboutToShow) {
    aboutToShow();
  }
  return true;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  if (!handleEvent(id, eventId) && calledFromDBus())
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such menu item"));
}

// Returns the ids that were unknown; the known ones are handled in order.
QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent>& events) {
  QList<int> idErrors;
  for (const DBusMenuEvent& event : events)
    if (!handleEvent(event.id, event.eventId)) idErrors.push_back(event.id);
  return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id) {
  bool known = false;
  actionOf(id, known);
  if (!known) {
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such menu item"));
    return false;
  }
  if (id == 0 && aboutToShow) aboutToShow();
  // What changed just now is announced on the next turn; a host that hears "true" reads again.
  return !changed_.isEmpty() || !layoutChanged_.isEmpty();
}

// Each known id goes through AboutToShow, so the hook runs when 0 is among them, and every known
// id is listed while any change is pending.
QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  QList<int> updatesNeeded;
  for (int id : ids) {
    bool known = false;
    actionOf(id, known);
    if (!known)
      idErrors.push_back(id);
    else if (AboutToShow(id))
      updatesNeeded.push_back(id);
  }
  return updatesNeeded;
}

// Only item events of watched menus count, and false is always returned so the menu still handles
// them. A changed item is marked for a property update; an added or removed item marks the parent
// id stored for its menu. A submenu set or added later is watched from then on.
bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ActionChanged && type != QEvent::ActionAdded && type != QEvent::ActionRemoved)
    return false;
  auto menu = menus_.find(static_cast<QMenu*>(watched));
  if (menu == menus_.end()) return false;
  QAction* action = static_cast<QActionEvent*>(event)->action();
  if (type == QEvent::ActionChanged) {
    auto found = ids_.find(action);
    // An item no host has read yet is read whole when one does.
    if (found != ids_.end()) changed_.insert(found->second);
    if (action->menu()) watch(action->menu(), idOf(action));
  } else {
    layoutChanged_.insert(menu->second);
    if (type == QEvent::ActionAdded && action->menu()) watch(action->menu(), idOf(action));
  }
  scheduleAnnouncement();
  return false;
}

// announcing_ stays set until the queued call runs, so every change in between joins the same
// announcement.
void DBusMenuExporter::scheduleAnnouncement() {
  if (announcing_) return;
  announcing_ = true;
  // Many items change at once when the day moves on: one announcement for all of them.
  QMetaObject::invokeMethod(
      this,
      [this] {
        announcing_ = false;
        announce();
      },
      Qt::QueuedConnection);
}

// Items destroyed since they were marked are skipped. One changed parent is announced as such;
// several become 0, the whole menu, so additions under 5 and 7 give LayoutUpdated(revision, 0).
// revision_ is raised before the signal: the first announcement sends 2, which GetLayout then
// returns.
void DBusMenuExporter::announce() {
  if (!changed_.isEmpty()) {
    QList<DBusMenuItem> updated;
    for (int id : std::as_const(changed_)) {
      bool known = false;
      QAction* action = actionOf(id, known);
      if (known && action) updated.push_back({id, properties(action, {})});
    }
    changed_.clear();
    if (!updated.isEmpty()) emit ItemsPropertiesUpdated(updated, {});
  }
  if (!layoutChanged_.isEmpty()) {
    const int parent = layoutChanged_.size() == 1 ? *layoutChanged_.begin() : 0;
    layoutChanged_.clear();
    emit LayoutUpdated(++revision_, parent);
  }
}

}  // namespace orvane::platform
