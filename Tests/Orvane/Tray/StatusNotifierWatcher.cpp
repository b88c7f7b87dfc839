/*
 * Implements the watcher side of the StatusNotifierItem protocol for the tray tests. It keeps
 * registered items in order without duplicates, announces each registration, and always reports a
 * host as present. runStatusNotifierWatcher exports the watcher on the session bus and claims its
 * names; if any step fails, it returns 1 before the event loop starts.
 */
#include "StatusNotifierWatcher.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

namespace orvane::test {

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service) {
  // An item names either its bus name (its object at /StatusNotifierItem) or an object path
  // on the caller's connection.
  QString item = service.startsWith(u'/') ? message().service() + service : service;
  // A repeated registration is not stored twice, but it is still announced.
  if (!items_.contains(item)) items_.push_back(item);
  emit StatusNotifierItemRegistered(item);
}

int runStatusNotifierWatcher(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  StatusNotifierWatcher watcher;
  if (!bus.registerObject("/StatusNotifierWatcher", &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService("org.kde.StatusNotifierHost-" + QString::number(getpid())) ||
      !bus.registerService("org.kde.StatusNotifierWatcher"))
    return 1;
  emit watcher.StatusNotifierHostRegistered();
  return app.exec();
}

}  // namespace orvane::test
