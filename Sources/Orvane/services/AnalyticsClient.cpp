/*
 * Collects the machine's device facts and turns tracked usage events into batched uploads. track
 * admits an event through Analytics::admit, saves the throttle memory, queues the event and asks
 * schedule for one delayed flush. flush moves the whole queue into a batch and hands it to the
 * sender. finished either puts a failed batch back in front and waits retryAfter, or schedules
 * another flush for events that arrived during the upload. flushPending_ and sending_ keep at most
 * one timer and one upload outstanding at a time.
 */
#include "Orvane/services/AnalyticsClient.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "BuildSettings.h"
#include "Orvane/services/UpdateChecker.h"
#include "Platform/system/NetworkSession.h"
#include "Platform/system/SystemInfo.h"
#include "Platform/system/UUID.h"

namespace orvane {

namespace {
const std::string installIDKey = "analyticsInstallID";
const std::string memoryKey = "analyticsMemory";
}  // namespace

MacDetails currentMacDetails(ClockStyle clock, bool dark) {
  MacDetails d;
  d.model = platform::SystemInfo::productName();
  d.appleSilicon = platform::SystemInfo::isArm64();
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (QScreen* first = screens.value(0)) {
    QRect frame = first->geometry();
    d.screenWidth = frame.width();
    d.screenHeight = frame.height();
    // The ratio is truncated, so a 1.5 scale is reported as 1.
    d.screenScale = std::int64_t(first->devicePixelRatio());
    // No screen here reports a notch.
    d.notch = false;
    // The top panel takes no room when the usable area starts at the screen's top edge.
    d.menuBarHides = first->availableGeometry().top() <= frame.top();
  }
  d.screens = screens.size();
  d.clock24h = clock == ClockStyle::twentyFour;
  d.dark = dark;
  return d;
}

AnalyticsClient::AnalyticsClient(platform::UserDefaults& defaults, Calendar calendar,
                                 std::function<bool()> isEnabled,
                                 std::function<std::optional<MacDetails>()> mac, Send send, Service service,
                                 QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      calendar_(std::move(calendar)),
      isEnabled_(std::move(isEnabled)),
      mac_(std::move(mac)),
      send_(std::move(send)),
      service_(std::move(service)),
      version_(build::version[0] ? build::version : "0"),
      build_(UpdateChecker::currentBuild()) {
  // Seconds become milliseconds and negatives become zero: 3.0 gives 3000 ms. Because the timer's
  // context is this client, the work is dropped if the client is destroyed first.
  after = [this](double seconds, std::function<void()> work) {
    QTimer::singleShot(int(std::lround(std::max(seconds, 0.0) * 1000)), this, std::move(work));
  };
  // Whatever installID returns is written back, so an ID created on this run is reused on later
  // runs.
  installID_ = Analytics::installID(defaults_.string(installIDKey), platform::newUUID);
  defaults_.set(installIDKey, installID_);
  if (auto data = defaults_.data(memoryKey))
    memory_ = AnalyticsMemory::decoded(*data).value_or(AnalyticsMemory{});
}

bool AnalyticsClient::configured() const {
  return service_.url && !service_.key.empty();
}

void AnalyticsClient::track(const AnalyticsEvent& event, Date at) {
  // Without an endpoint and a key nothing would ever leave: record nothing either.
  if (!configured() || !isEnabled_ || !isEnabled_()) return;
  if (!Analytics::admit(event, at, calendar_, memory_)) return;
  // The memory is saved after every admitted event, so throttling carries over to later runs.
  defaults_.set(memoryKey, PropertyData{memory_.encoded()});
  queue_.emplace_back(event, at);
  while (queue_.size() > maxQueue) queue_.pop_front();
  schedule(delay);
}

void AnalyticsClient::schedule(double seconds) {
  // The first event of a quiet period sets the time; later ones ride along.
  if (flushPending_) return;
  flushPending_ = true;
  QPointer<AnalyticsClient> self(this);
  after(std::max(seconds, 0.0), [self] {
    if (!self) return;
    self->flushPending_ = false;
    self->flush();
  });
}

AnalyticsContext AnalyticsClient::context() const {
  return AnalyticsContext{installID_, version_, build_, platform::SystemInfo::osVersion(),
                          mac_ ? mac_() : std::nullopt};
}

void AnalyticsClient::flush() {
  if (!isEnabled_ || !isEnabled_()) {
    // Switching sharing off discards what was waiting.
    queue_.clear();
    return;
  }
  if (queue_.empty() || sending_ || !configured()) return;
  // A moved-from deque is valid but unspecified, hence the clear() that follows.
  std::deque<std::pair<AnalyticsEvent, Date>> batch = std::move(queue_);
  queue_.clear();
  // While this is set, a flush returns early and leaves new events queued; finished schedules them
  // once the upload ends.
  sending_ = true;

  std::vector<std::pair<AnalyticsEvent, Date>> events(batch.begin(), batch.end());
  std::string body = Analytics::batchBody(events, context(), service_.key);
  QNetworkRequest request(QUrl(QString::fromStdString(*service_.url), QUrl::StrictMode));
  request.setTransferTimeout(15000);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QPointer<AnalyticsClient> self(this);
  // The callback keeps the batch so a failed upload can be put back.
  send_(request, QByteArray::fromStdString(body), [self, batch = std::move(batch)](bool done) mutable {
    if (self) self->finished(std::move(batch), done);
  });
}

void AnalyticsClient::finished(std::deque<std::pair<AnalyticsEvent, Date>> batch, bool done) {
  sending_ = false;
  // A failure while sharing is off drops the batch, like the discard in flush.
  if (!done && isEnabled_ && isEnabled_()) {
    // Back in front, older events first, still stamped with their tracking times.
    queue_.insert(queue_.begin(), batch.begin(), batch.end());
    while (queue_.size() > maxQueue) queue_.pop_front();
    schedule(retryAfter);
    return;
  }
  if (!queue_.empty()) schedule(delay);
}

bool AnalyticsClient::isDone(int status) {
  // 400 is done and is never retried; 429 and 500 are kept for a retry.
  return (status >= 200 && status <= 299) || (status >= 400 && status <= 499 && status != 429);
}

QNetworkAccessManager& AnalyticsClient::session() {
  // Made on first use, owned by the application object.
  static QPointer<QNetworkAccessManager> shared;
  // QPointer clears itself if the application deletes the session, and the next call makes a new
  // one.
  if (!shared) shared = platform::makeEphemeralSession(QCoreApplication::instance()).release();
  return *shared;
}

void AnalyticsClient::post(const QNetworkRequest& request, const QByteArray& body,
                           std::function<void(bool)> done) {
  QNetworkRequest r = request;
  platform::makeEphemeral(r);
  QNetworkReply* reply = session().post(r, body);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    reply->deleteLater();
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QNetworkReply::NetworkError error = reply->error();
    // Connection, time-out and proxy failures carry codes below 200: no reply at all.
    bool transport = error != QNetworkReply::NoError && int(error) < 200;
    // A reply without an HTTP status counts as not done, so the batch is retried later.
    done(!transport && status.isValid() && isDone(status.toInt()));
  });
}

}  // namespace orvane
