#include "Platform/calendar/EdsLoader.h"

#include <dlfcn.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPluginLoader>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>

namespace orvane::platform {

namespace {

// The desktop calendar service's source registry; the bus starts it on the first call to it.
const char* const registryService = "org.gnome.evolution.dataserver.Sources5";
// How long the bus daemon may take to answer; the program runs on meanwhile.
constexpr int busDeadlineMs = 2000;

// One call to the session bus daemon; `answer` gets its reply (an error message on failure).
void askBus(QObject* context, const char* method, const QVariantList& arguments,
            std::function<void(const QDBusMessage&)> answer) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
  call.setArguments(arguments);
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, busDeadlineMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, answer = std::move(answer)] {
                     watcher->deleteLater();
                     answer(watcher->reply());
                   });
}

bool answered(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

}  // namespace

EdsLoader::EdsLoader(std::string modulePath, Clock clock,
                     std::function<void(std::unique_ptr<DesktopCalendar>)> joined,
                     std::function<void(const std::string&)> missing, QObject* parent)
    : QObject(parent),
      path_(std::move(modulePath)),
      clock_(std::move(clock)),
      joined_(std::move(joined)),
      missing_(std::move(missing)) {
  if (!QDBusConnection::sessionBus().isConnected()) {
    expected_ = false;
    QMetaObject::invokeMethod(
        this, [this] { missing_("no session bus"); }, Qt::QueuedConnection);
    return;
  }
  // Watching begins before the first question, so a start in between is not missed.
  const QString name = QString::fromLatin1(registryService);
  watcher_ = new QDBusServiceWatcher(
      name, QDBusConnection::sessionBus(),
      QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
  connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, &EdsLoader::appeared);
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &EdsLoader::vanished);
  askBus(this, "NameHasOwner", {name}, [this, name](const QDBusMessage& owned) {
    if (answered(owned) && owned.arguments().front().toBool()) return open();
    askBus(this, "ListActivatableNames", {}, [this, name](const QDBusMessage& activatable) {
      if (answered(activatable) && activatable.arguments().front().toStringList().contains(name))
        return open();
      if (opened_) return;
      expected_ = false;
      missing_("the calendar service is not on the session bus");
    });
  });
}

EdsLoader::~EdsLoader() = default;

void EdsLoader::appeared() {
  if (!opened_) {
    expected_ = true;
    return open();
  }
  if (source_) source_->start();
}

void EdsLoader::vanished() {
  if (source_) source_->serviceVanished();
}

std::unique_ptr<DesktopCalendar> EdsLoader::load(const std::string& path, Clock clock, std::string& whyNot) {
  QPluginLoader loader(QString::fromStdString(path));
  QObject* root = loader.instance();
  if (!root) {
    whyNot = path + ": " + loader.errorString().toStdString();
    return nullptr;
  }
  auto* module = qobject_cast<DesktopCalendarModule*>(root);
  if (!module) {
    whyNot = path + " holds no desktop calendar store";
    return nullptr;
  }
  return module->create(std::move(clock));
}

void EdsLoader::open() {
  if (opened_) return;
  opened_ = true;
  // Mapping the module's dozens of libraries takes longer than a frame: done on a thread of its
  // own first, so that the plugin loader here finds them in place. Never unloaded: its code runs
  // for as long as the store it made.
  QThread* thread = QThread::create([path = path_] { dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); });
  connect(thread, &QThread::finished, this, [this] {
    std::string whyNot;
    std::unique_ptr<DesktopCalendar> source = load(path_, clock_, whyNot);
    expected_ = false;
    if (!source) return missing_(whyNot);
    source_ = source.get();
    joined_(std::move(source));
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

}  // namespace orvane::platform
