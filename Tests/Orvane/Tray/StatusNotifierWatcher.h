#pragma once
// A StatusNotifierWatcher with a host of its own, as a tray of a desktop runs it: the test
// program runs it as a separate process (`--status-notifier-watcher`), so the program's blocking
// calls to it are answered while the test waits.
#include <QDBusContext>
#include <QObject>
#include <QStringList>

namespace orvane::test {

class StatusNotifierWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  QStringList items() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service);
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  QStringList items_;
};

// Claims the watcher's name and a host's on the session bus, then serves until killed.
int runStatusNotifierWatcher(int argc, char** argv);

}  // namespace orvane::test
