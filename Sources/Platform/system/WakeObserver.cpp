/*
 * Subscribes once, at construction, to logind's PrepareForSleep on the system bus; connected_
 * records whether that worked, and the slot ignores the going-to-sleep call (true) and an empty
 * callback.
 */
#include "Platform/system/WakeObserver.h"

#include <QDBusConnection>

namespace orvane::platform {

WakeObserver::WakeObserver(std::function<void()> onWake, QObject* parent) : QObject(parent), onWake_(std::move(onWake)) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (bus.isConnected())
    connected_ = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

void WakeObserver::prepareForSleep(bool sleeping) {
  if (!sleeping && onWake_) onWake_();
}

}  // namespace orvane::platform
