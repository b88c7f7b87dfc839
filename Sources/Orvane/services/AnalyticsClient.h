#pragma once
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "OrvaneCore/services/Analytics.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/ClockStyle.h"
#include "Platform/system/UserDefaults.h"

class QNetworkAccessManager;

namespace orvane {

// The device facts of this machine: the model from the firmware's product name, the first
// screen's size in device-independent pixels and its scale.
MacDetails currentMacDetails(ClockStyle clock, bool dark);

// Where batches go: the endpoint and the project key of the build settings by default.
struct AnalyticsService {
  std::optional<std::string> url = Analytics::batchURL();
  std::string key = std::string(Analytics::projectKey());
};

// Receives usage events, throttles them, keeps them in a small queue and uploads them in
// batches. Main thread only. Nothing is recorded or sent while sharing is off, and nothing at
// all without a configured https endpoint and project key.
class AnalyticsClient : public QObject {
  Q_OBJECT
 public:
  // Performs one upload and calls `done` on the main thread: true when the batch is done with.
  using Send =
      std::function<void(const QNetworkRequest&, const QByteArray& body, std::function<void(bool)> done)>;
  // Runs `work` once after `seconds`, on the main thread, never after the client is gone.
  using After = std::function<void(double seconds, std::function<void()> work)>;

  using Service = AnalyticsService;

  AnalyticsClient(platform::UserDefaults& defaults, Calendar calendar, std::function<bool()> isEnabled,
                  std::function<std::optional<MacDetails>()> mac, Send send = &AnalyticsClient::post,
                  Service service = {}, QObject* parent = nullptr);

  void track(const AnalyticsEvent& event, Date at);
  // Uploads the whole queue as one batch.
  void flush();
  AnalyticsContext context() const;

  // The default sender: an ephemeral session, a 15 s transfer time-out; 2xx and every 4xx but
  // 429 count as done (such a batch is never retried).
  static void post(const QNetworkRequest& request, const QByteArray& body, std::function<void(bool)> done);
  static bool isDone(int httpStatus);
  static QNetworkAccessManager& session();

  static constexpr std::size_t maxQueue = 200;

  double delay = 3.0;
  double retryAfter = 300.0;
  After after;

  const std::string& installID() const { return installID_; }
  const std::deque<std::pair<AnalyticsEvent, Date>>& queue() const { return queue_; }
  const AnalyticsMemory& memory() const { return memory_; }
  bool sending() const { return sending_; }

 private:
  void schedule(double seconds);
  void finished(std::deque<std::pair<AnalyticsEvent, Date>> batch, bool done);
  bool configured() const;

  std::string installID_;
  std::deque<std::pair<AnalyticsEvent, Date>> queue_;
  platform::UserDefaults& defaults_;
  Calendar calendar_;
  std::function<bool()> isEnabled_;
  std::function<std::optional<MacDetails>()> mac_;
  Send send_;
  Service service_;
  AnalyticsMemory memory_;
  bool flushPending_ = false;
  bool sending_ = false;
  std::string version_;
  std::int64_t build_;
};

}  // namespace orvane
