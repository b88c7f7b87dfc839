/*
 * Loads Vantor's script into KWin over org.kde.kwin.Scripting and exports this object on the
 * session bus under a name it owns outright. It then takes the script's reports through Pointer
 * and Outputs, and its long-poll through Watch. Every exported call first passes fromKWin, which
 * refuses any sender but org.kde.KWin's owner and marks the script ready on the first call it
 * accepts. Watch holds the script's call as a delayed reply until the serial it names is outdated,
 * the watch timer fires or stop answers it. setAreas and activate bump the serial and answer at
 * once. stop undoes start's steps, each guarded by its own flag, so it may run any number of
 * times.
 */
#include "Platform/desktop/KWinScript.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace orvane::platform {

namespace {

constexpr const char* kwinService = "org.kde.KWin";
// More outputs than this, or coordinates beyond this, are no report of KWin's.
constexpr int maxOutputs = 64;
// 1 << 20 is 1048576, an int that converts to double exactly.
constexpr double maxCoordinate = 1 << 20;

// Only a finite JSON number within ±maxCoordinate passes; strings, null, missing keys and NaN give
// nullopt.
std::optional<double> coordinate(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || std::abs(d) > maxCoordinate) return std::nullopt;
  return d;
}

// Width and height must not be negative, and one bad part rejects the whole rectangle. Each value
// rounds to the nearest int with halves away from zero, e.g. x 10.5 gives 11 and -10.5 gives -11.
std::optional<QRect> rect(const QJsonValue& x, const QJsonValue& y, const QJsonValue& w,
                          const QJsonValue& h) {
  auto a = coordinate(x), b = coordinate(y), c = coordinate(w), d = coordinate(h);
  if (!a || !b || !c || !d || *c < 0 || *d < 0) return std::nullopt;
  return QRect(int(std::lround(*a)), int(std::lround(*b)), int(std::lround(*c)), int(std::lround(*d)));
}

}  // namespace

KWinScript::KWinScript(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  watchTimer_.setSingleShot(true);
  watchTimer_.setInterval(watchMilliseconds);
  // Answers a held Watch with the current state even when nothing changed, so the script's call
  // returns before the bus times out.
  connect(&watchTimer_, &QTimer::timeout, this, &KWinScript::answerWatch);
  startTimer_.setSingleShot(true);
  startTimer_.setInterval(startMilliseconds);
  connect(&startTimer_, &QTimer::timeout, this, [this] {
    error_ = QStringLiteral("KWin loaded the script but it never called in");
    stop();
    emit failed(error_);
  });
}

KWinScript::~KWinScript() {
  stop();
}

// Blocks up to five seconds, and any non-reply sets error_ from the D-Bus error's name and
// message. answer gets the reply's first argument, or an invalid QVariant when it has none.
bool KWinScript::scripting(const char* method, const QVariantList& args, QVariant* answer) {
  QDBusMessage call = QDBusMessage::createMethodCall(kwinService, QStringLiteral("/Scripting"),
                                                     QStringLiteral("org.kde.kwin.Scripting"), method);
  call.setArguments(args);
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    error_ = QStringLiteral("KWin's scripting interface answered %1: %2")
                 .arg(reply.errorName(), reply.errorMessage());
    return false;
  }
  if (answer) *answer = reply.arguments().value(0);
  return true;
}

bool KWinScript::start(const QString& path) {
  // A second start first unloads the earlier script and releases the name and the object.
  stop();
  error_.clear();
  if (!bus_.isConnected() || !bus_.interface()) {
    error_ = QStringLiteral("no session bus");
    return false;
  }
  // fromKWin compares each caller with this unique connection name.
  kwinOwner_ = bus_.interface()->serviceOwner(kwinService).value();
  if (kwinOwner_.isEmpty()) {
    error_ = QStringLiteral("KWin is not on the session bus");
    return false;
  }
  if (!bus_.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
    error_ = QStringLiteral("the object %1 is taken").arg(objectPath);
    return false;
  }
  // Set before the name is taken, so stop also unregisters the object when registerService fails.
  registered_ = true;
  // Owned outright, never queued: a program that holds the name first would get the script's
  // calls.
  const auto owned =
      bus_.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
  if (owned.value() != QDBusConnectionInterface::ServiceRegistered) {
    error_ = QStringLiteral("the bus name %1 is taken").arg(serviceName);
    stop();
    return false;
  }
  // A copy left loaded by an earlier run that ended without unloading it.
  QVariant answer;
  // Failure here does not abort the start; only a failing loadScript does.
  if (scripting("isScriptLoaded", {QString(scriptName)}, &answer) && answer.toBool())
    scripting("unloadScript", {QString(scriptName)});
  if (!scripting("loadScript", {path, QString(scriptName)}, &answer)) {
    stop();
    return false;
  }
  // A negative answer from loadScript counts as refusal.
  if (answer.toInt() < 0) {
    error_ = QStringLiteral("KWin refused the script %1").arg(path);
    stop();
    return false;
  }
  // Set before calling start, so that a failing start still unloads the script in stop.
  loaded_ = true;
  if (!scripting("start", {})) {
    stop();
    return false;
  }
  // True only means the script was started; ready or failed follows.
  startTimer_.start();
  return true;
}

void KWinScript::stop() {
  startTimer_.stop();
  watchTimer_.stop();
  // The script goes first, and its waiting call with it: the answer to that call after the
  // script is gone reaches no one, while an error before would be a line in KWin's log.
  const bool unloaded = loaded_;
  if (loaded_) {
    // At quit KWin may already be gone: a second at most.
    QDBusMessage call = QDBusMessage::createMethodCall(kwinService, QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"),
                                                       QStringLiteral("unloadScript"));
    call.setArguments({QString(scriptName)});
    bus_.call(call, QDBus::Block, 1000);
    loaded_ = false;
  }
  if (pendingWatch_) {
    bus_.send(unloaded ? pendingWatch_->createReply(state())
                       : pendingWatch_->createErrorReply(QDBusError::Failed, QStringLiteral("Vantor quits")));
    pendingWatch_.reset();
  }
  if (registered_) {
    bus_.unregisterObject(objectPath);
    if (bus_.interface()) bus_.interface()->unregisterService(serviceName);
    registered_ = false;
  }
  // isReady stays false until a later start's script calls in again.
  ready_ = false;
}

bool KWinScript::fromKWin() {
  if (!calledFromDBus()) return false;
  // KWin's connection owns org.kde.KWin; a restarted KWin has a new name.
  QString sender = message().service();
  // An unknown sender is checked against the current owner. A restarted KWin's new unique name is
  // adopted, while anyone else, or no owner at all, gets AccessDenied.
  if (sender != kwinOwner_) {
    const QString owner = bus_.interface()->serviceOwner(kwinService).value();
    if (owner.isEmpty() || sender != owner) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only KWin may call this"));
      return false;
    }
    kwinOwner_ = owner;
  }
  // Any accepted call, not only Watch, counts as the script calling in.
  if (!ready_) {
    ready_ = true;
    startTimer_.stop();
    emit ready();
  }
  return true;
}

void KWinScript::Pointer(const QString& json) {
  if (!fromKWin()) return;
  // Malformed JSON or a non-object gives an empty object, so the missing x and y drop the report.
  const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
  auto x = coordinate(o.value(QLatin1String("x"))), y = coordinate(o.value(QLatin1String("y")));
  if (!x || !y) return;
  // Only names Vantor registered; one the script still had from before a change is dropped.
  std::vector<QString> inside;
  // Non-string entries become empty strings and are kept only if an area has that name. Duplicates
  // are kept once, in the reported order.
  for (const QJsonValue& v : o.value(QLatin1String("inside")).toArray())
    if (areas_.count(v.toString()) && std::find(inside.begin(), inside.end(), v.toString()) == inside.end())
      inside.push_back(v.toString());
  const QPointF p(*x, *y);
  // The comparison is order-sensitive; an unchanged list and position emit nothing.
  if (inside == inside_ && p == pointer_) return;
  inside_ = std::move(inside);
  pointer_ = p;
  emit pointerChanged();
}

void KWinScript::Outputs(const QString& json) {
  if (!fromKWin()) return;
  const QJsonArray list = QJsonDocument::fromJson(json.toUtf8()).array();
  // Over 64 entries, or any entry with a bad geometry or work array, discards the whole report and
  // keeps the previous outputs.
  if (list.size() > maxOutputs) return;
  std::vector<Output> outputs;
  for (const QJsonValue& v : list) {
    const QJsonObject o = v.toObject();
    const QJsonArray w = o.value(QLatin1String("work")).toArray();
    auto geometry = rect(o.value(QLatin1String("x")), o.value(QLatin1String("y")),
                         o.value(QLatin1String("width")), o.value(QLatin1String("height")));
    // work is [x, y, width, height]; a shorter array gives undefined values, which coordinate
    // rejects.
    auto work = rect(w.at(0), w.at(1), w.at(2), w.at(3));
    if (!geometry || !work) return;
    // A missing or non-bool fullScreen counts as false.
    outputs.push_back({*geometry, *work, o.value(QLatin1String("fullScreen")).toBool()});
  }
  if (outputs == outputs_) return;
  outputs_ = std::move(outputs);
  emit outputsChanged();
}

QString KWinScript::Watch(const QString& serial) {
  if (!fromKWin()) return {};
  // A newer Watch answers the older held one with the current state first, so at most one call is
  // held.
  if (pendingWatch_) bus_.send(pendingWatch_->createReply(state()));
  pendingWatch_ = message();
  setDelayedReply(true);
  // The script sends the serial it last saw. With serial_ at 3, "2" is answered at once, while "3"
  // waits for changed or the timer.
  if (serial != QString::number(serial_))
    answerWatch();
  else
    watchTimer_.start();
  // This return value is not the answer; the reply goes out later through pendingWatch_.
  return {};
}

// A decimal string keeps the 64-bit serial exact, which a JSON double would not beyond 2^53.
QString KWinScript::state() const {
  QJsonArray areas;
  for (const auto& [name, r] : areas_)
    areas.append(QJsonObject{
        {"name", name}, {"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}});
  return QString::fromUtf8(QJsonDocument(QJsonObject{{"serial", QString::number(serial_)},
                                                     {"areas", areas},
                                                     {"activate", double(activate_)}})
                               .toJson(QJsonDocument::Compact));
}

void KWinScript::answerWatch() {
  watchTimer_.stop();
  // With no held call nothing is sent, and activate_ keeps its id for the next Watch, whose stale
  // serial is answered at once.
  if (!pendingWatch_) return;
  bus_.send(pendingWatch_->createReply(state()));
  pendingWatch_.reset();
  // An activation is asked for once.
  activate_ = 0;
}

// Every change bumps the serial, so a Watch that arrives later carrying the old serial is answered
// immediately.
void KWinScript::changed() {
  ++serial_;
  answerWatch();
}

void KWinScript::setAreas(const std::map<QString, QRect>& areas) {
  if (areas == areas_) return;
  areas_ = areas;
  // Removed areas leave inside_ at once, and listeners hear of it without waiting for the script's
  // next report.
  const auto gone = std::erase_if(inside_, [this](const QString& name) { return !areas_.count(name); });
  if (gone) emit pointerChanged();
  changed();
}

// Bumps the serial even for a repeated id, so each request reaches the script.
void KWinScript::activate(std::uint32_t window) {
  activate_ = window;
  changed();
}

}  // namespace orvane::platform
