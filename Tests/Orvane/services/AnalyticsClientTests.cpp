/*
 * Tests AnalyticsClient's queue, flush timer, upload, retry, throttle memory and install
 * identifier against a local TestHTTPServer. Fixture replaces the client's after hook with a list
 * of (delay, work) pairs, so a flush runs only when a test calls fire(). Uploads still go over
 * real HTTP through AnalyticsClient::post, so tests wait for the server to see requests and for
 * sending() to turn false before checking the queue. Expected bodies come from
 * Analytics::batchBody over the same events and the client's context, so the exact bytes sent are
 * compared.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>

#include "Orvane/services/AnalyticsClient.h"
#include "TestHTTPServer.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

using E = AnalyticsEvent;
using test::TestHTTPServer;

// Fixed device facts returned by the fixture's details provider, so context() and every expected
// body are the same on each run.
const MacDetails mac{"Mac14,2", false, 1920, 1080, 1, false, 1, false, true, false};

// The client on a temporary settings folder, a local server and a driven clock.
struct Fixture {
  test::TempDir dir;
  // Must stay after dir: members are built in declaration order and this one reads dir.path(),
  // which keeps stored memory and IDs inside each test's own folder.
  platform::UserDefaults defaults{"com.vantor", dir.path()};
  TestHTTPServer server;
  // Read through the lambda on every call, so a test can switch sharing off partway through a run.
  bool enabled = true;
  // Pending timer work in the order it was scheduled; index 0 is the oldest.
  std::vector<std::pair<double, std::function<void()>>> timers;
  std::unique_ptr<AnalyticsClient> client;

  explicit Fixture(AnalyticsClient::Service service = {}) {
    // A service without a url is replaced by the local server's /batch/ path and key "phc_test"; a
    // service that has a url is used as given.
    if (!service.url) service = {server.url("/batch/").toString().toStdString(), "phc_test"};
    client = std::make_unique<AnalyticsClient>(
        defaults, Calendar("UTC"), [this] { return enabled; }, [] { return std::optional<MacDetails>(mac); },
        &AnalyticsClient::post, service);
    client->after = [this](double seconds, std::function<void()> work) {
      timers.emplace_back(seconds, work);
    };
  }

  // Fires the oldest pending timer.
  void fire() {
    ASSERT_FALSE(timers.empty());
    // The work is copied and erased before it runs because running it may schedule a new timer;
    // that retry then sits alone in the list and a test can check it at index 0.
    auto work = timers.front().second;
    timers.erase(timers.begin());
    work();
  }

  // Replies arrive asynchronously, so this spins until the client has handled the answer to its
  // upload.
  void waitUntilIdle() {
    EXPECT_TRUE(test::spinUntil([&] { return !client->sending(); }));
  }
};

// Alternates blockMoved (even i) and blockAdded (odd i), 0.1 s apart: i = 3 gives blockAdded at t
// + 0.3.
std::vector<std::pair<E, Date>> tenEvents(Date t) {
  std::vector<std::pair<E, Date>> events;
  for (int i = 0; i < 10; ++i)
    events.emplace_back(i % 2 ? E::blockAdded(E::Source::panel) : E::blockMoved(E::Source::ai), t + i * 0.1);
  return events;
}

TEST(AnalyticsClient, OneBatchForEventsTrackedTogether) {
  Fixture f;
  Date t(1741529107.25);
  auto events = tenEvents(t);
  for (const auto& [e, at] : events) f.client->track(e, at);
  // One flush, 3 s after the first event; the others ride along.
  ASSERT_EQ(f.timers.size(), 1u);
  EXPECT_EQ(f.timers[0].first, 3.0);
  f.fire();
  ASSERT_TRUE(f.server.waitForRequests(1));
  f.waitUntilIdle();

  const auto& r = f.server.requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/batch/");
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  EXPECT_FALSE(r.headers.contains("cookie"));
  // The body is the ten events in tracking order, with the client's context and the key.
  EXPECT_EQ(r.body.toStdString(), Analytics::batchBody(events, f.client->context(), "phc_test"));
  // A successful upload empties the queue and schedules no retry.
  EXPECT_TRUE(f.client->queue().empty());
  EXPECT_TRUE(f.timers.empty());
}

TEST(AnalyticsClient, RealTimerFlushesAfterTheDelay) {
  Fixture f;
  // A new client keeps its default after hook, so a real timer does the flush here.
  f.client = std::make_unique<AnalyticsClient>(
      f.defaults, Calendar("UTC"), [] { return true; }, [] { return std::nullopt; }, &AnalyticsClient::post,
      AnalyticsClient::Service{f.server.url("/batch/").toString().toStdString(), "k"});
  f.client->delay = 0.3;
  QElapsedTimer clock;
  clock.start();
  f.client->track(E::panelOpened(), Date(1741529107));
  f.client->track(E::blockAdded(E::Source::ai), Date(1741529107.1));
  ASSERT_TRUE(f.server.waitForRequests(1));
  // About 300 ms must pass before the single request; 290 leaves slack for timer granularity.
  EXPECT_GE(clock.elapsed(), 290);
  EXPECT_EQ(f.server.requests.size(), 1u);
}

TEST(AnalyticsClient, RepliesThatCountAsDone) {
  struct Row {
    int status;
    // Per status, whether the events stay queued for another attempt or are dropped as done.
    bool retried;
  } rows[] = {{200, false}, {204, false}, {400, false}, {413, false}, {429, true}, {503, true}, {500, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    Fixture f;
    f.server.replies.push_back({row.status, {}, false, false});
    Date t(1741529107.25);
    f.client->track(E::blockDeleted(E::Source::panel), t);
    f.client->track(E::updateChecked(true, E::UpdateResult::current), t + 1);
    f.fire();
    ASSERT_TRUE(f.server.waitForRequests(1));
    f.waitUntilIdle();
    if (!row.retried) {
      EXPECT_TRUE(f.client->queue().empty());
      EXPECT_TRUE(f.timers.empty());
      continue;
    }
    // Back in the queue, retried after 300 s with the times at which the events were tracked.
    EXPECT_EQ(f.client->queue().size(), 2u);
    // Exactly one timer: the retry, at 300 s.
    ASSERT_EQ(f.timers.size(), 1u);
    EXPECT_EQ(f.timers[0].first, 300.0);
    f.fire();
    ASSERT_TRUE(f.server.waitForRequests(2));
    f.waitUntilIdle();
    // Identical bodies show that the retry keeps the original tracking times and context.
    EXPECT_EQ(f.server.requests[1].body, f.server.requests[0].body);
    EXPECT_TRUE(f.client->queue().empty());
  }
}

TEST(AnalyticsClient, TransportFailureIsRetried) {
  Fixture f;
  // The network layer may send a dropped request once more by itself.
  for (int i = 0; i < 3; ++i) f.server.replies.push_back({200, {}, false, true});
  f.client->track(E::blockAdded(E::Source::ai), Date(1741529107));
  f.fire();
  ASSERT_TRUE(f.server.waitForRequests(1));
  f.waitUntilIdle();
  EXPECT_EQ(f.client->queue().size(), 1u);
  ASSERT_EQ(f.timers.size(), 1u);
  EXPECT_EQ(f.timers[0].first, 300.0);
}

TEST(AnalyticsClient, EventsDuringAFailedUploadGoWithTheOldBatch) {
  Fixture f;
  // This reply is held until server.answer is called, which keeps the upload in flight.
  f.server.replies.push_back({0, {}, true, false});
  Date t(1741529107.25);
  f.client->track(E::blockAdded(E::Source::ai), t);
  f.fire();
  ASSERT_TRUE(f.server.waitForRequests(1));
  EXPECT_TRUE(f.client->sending());
  // While the upload runs, new events queue apart and set a flush of their own.
  f.client->track(E::blockMoved(E::Source::panel), t + 10);
  f.client->track(E::blockMoved(E::Source::panel), t + 11);
  f.client->track(E::blockDeleted(E::Source::panel), t + 12);
  ASSERT_EQ(f.timers.size(), 1u);
  EXPECT_EQ(f.timers[0].first, 3.0);
  // A flush while the upload runs waits for it.
  f.client->flush();
  // Still one request: a flush during an upload sends nothing new.
  EXPECT_EQ(f.server.requests.size(), 1u);
  f.server.answer(503);
  f.waitUntilIdle();
  // The retry rides on the pending flush: one request carries the old batch, then the new events.
  ASSERT_EQ(f.timers.size(), 1u);
  // The failed event goes back ahead of the three newer ones, giving four in tracking order.
  EXPECT_EQ(f.client->queue().size(), 4u);
  f.fire();
  ASSERT_TRUE(f.server.waitForRequests(2));
  f.waitUntilIdle();
  std::vector<std::pair<E, Date>> all{{E::blockAdded(E::Source::ai), t},
                                      {E::blockMoved(E::Source::panel), t + 10},
                                      {E::blockMoved(E::Source::panel), t + 11},
                                      {E::blockDeleted(E::Source::panel), t + 12}};
  EXPECT_EQ(f.server.requests[1].body.toStdString(),
            Analytics::batchBody(all, f.client->context(), "phc_test"));
}

TEST(AnalyticsClient, QueueKeepsTheNewest200) {
  Fixture f;
  Date t(1741529107);
  // 250 events one second apart; past 200 the oldest are dropped, so t + 0 to t + 49 are gone.
  for (int i = 0; i < 250; ++i) f.client->track(E::blockAdded(E::Source::panel), t + i);
  ASSERT_EQ(f.client->queue().size(), 200u);
  EXPECT_EQ(f.client->queue().front().second, t + 50);
  EXPECT_EQ(f.client->queue().back().second, t + 249);
}

TEST(AnalyticsClient, SharingOffStoresAndSendsNothing) {
  Fixture f;
  f.enabled = false;
  // Snapshot of every stored setting, compared afterwards to show that tracking while disabled
  // writes nothing.
  std::string before = platform::UserDefaults::encode(f.defaults.dictionaryRepresentation());
  f.client->track(E::appOpened(), Date(1741529107));
  f.client->track(E::aiConnected(Connector::Client::codex), Date(1741529107));
  EXPECT_TRUE(f.client->queue().empty());
  EXPECT_TRUE(f.timers.empty());
  EXPECT_EQ(f.client->memory(), AnalyticsMemory());
  EXPECT_EQ(platform::UserDefaults::encode(f.defaults.dictionaryRepresentation()), before);

  // Switched off while events wait: they are discarded at the flush.
  f.enabled = true;
  f.client->track(E::blockAdded(E::Source::panel), Date(1741529107));
  f.enabled = false;
  // Runs the flush scheduled while sharing was on; with sharing now off the queue is emptied and
  // no request goes out.
  f.fire();
  EXPECT_TRUE(f.client->queue().empty());
  EXPECT_TRUE(f.server.requests.empty());
}

TEST(AnalyticsClient, NothingWithoutAConfiguredService) {
  // No url and no key, a missing url, and an empty key: each counts as no configured service.
  for (AnalyticsClient::Service service :
       {AnalyticsClient::Service{}, AnalyticsClient::Service{std::nullopt, "k"},
        AnalyticsClient::Service{"https://example.org/batch/", ""}}) {
    test::TempDir dir;
    platform::UserDefaults defaults("com.vantor", dir.path());
    int sent = 0;
    AnalyticsClient client(
        defaults, Calendar("UTC"), [] { return true; }, [] { return std::nullopt; },
        [&](const QNetworkRequest&, const QByteArray&, std::function<void(bool)> done) {
          ++sent;
          done(true);
        },
        service);
    client.track(E::appOpened(), Date(1741529107));
    client.flush();
    EXPECT_TRUE(client.queue().empty());
    EXPECT_EQ(sent, 0);
    // Not even throttle memory is written without a service.
    EXPECT_FALSE(defaults.data("analyticsMemory"));
  }
}

// The first client's after hook does nothing, so both events only update memory, which a second
// client on the same folder must read back.
TEST(AnalyticsClient, ThrottleMemoryIsStoredAndReadBack) {
  test::TempDir dir;
  AnalyticsClient::Service service{"https://example.org/batch/", "k"};
  auto make = [&](platform::UserDefaults& d) {
    return std::make_unique<AnalyticsClient>(
        d, Calendar("UTC"), [] { return true; }, [] { return std::nullopt; },
        [](const QNetworkRequest&, const QByteArray&, std::function<void(bool)> done) { done(true); },
        service);
  };
  {
    platform::UserDefaults d("com.vantor", dir.path());
    auto client = make(d);
    client->after = [](double, std::function<void()>) {};
    client->track(E::appOpened(), Date(1741529107));
    client->track(E::aiConnected(Connector::Client::codex), Date(1741529107));
  }
  platform::UserDefaults d("com.vantor", dir.path());
  auto client = make(d);
  client->after = [](double, std::function<void()>) {};
  // The day of the earlier events under the UTC calendar.
  EXPECT_EQ(client->memory().openedDay, "2025-03-09");
  client->track(E::appOpened(), Date(1741529200));
  client->track(E::aiConnected(Connector::Client::codex), Date(1741529200));
  // Both repeats fall on the same UTC day as the stored ones, so throttling queues neither.
  EXPECT_TRUE(client->queue().empty());

  // Unreadable memory starts afresh.
  d.set("analyticsMemory", PropertyData{"{\"openedDay\":\"2025-03-09\"}"});
  // A stored record that has openedDay alone doesn't read as memory.
  auto fresh = make(d);
  EXPECT_EQ(fresh->memory(), AnalyticsMemory());
}

// A valid uppercase identifier is lowercased and written back; an unusable one is replaced by a
// new 36-character one that is stored.
TEST(AnalyticsClient, InstallIdentifier) {
  test::TempDir dir;
  platform::UserDefaults d("com.vantor", dir.path());
  auto make = [&] {
    return AnalyticsClient(
        d, Calendar("UTC"), [] { return true; }, [] { return std::nullopt; }, &AnalyticsClient::post,
        AnalyticsClient::Service{});
  };
  d.set("analyticsInstallID", std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  EXPECT_EQ(make().installID(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(d.string("analyticsInstallID"), "0f8fad5b-d9cb-469f-a165-70867728950e");

  d.set("analyticsInstallID", std::string("not an id"));
  std::string made = make().installID();
  EXPECT_NE(made, "not an id");
  EXPECT_EQ(made.size(), 36u);
  // A later client returns the same generated value, so it was persisted.
  EXPECT_EQ(make().installID(), made);
}

TEST(AnalyticsClient, RequestAndStatusRule) {
  test::TempDir dir;
  platform::UserDefaults d("com.vantor", dir.path());
  QNetworkRequest seen;
  AnalyticsClient client(
      d, Calendar("UTC"), [] { return true; }, [] { return std::nullopt; },
      [&](const QNetworkRequest& r, const QByteArray&, std::function<void(bool)> done) {
        seen = r;
        done(true);
      },
      AnalyticsClient::Service{"https://example.org/batch/", "k"});
  client.track(E::panelOpened(), Date(1741529107));
  client.flush();
  EXPECT_EQ(seen.url().toString(), "https://example.org/batch/");
  EXPECT_EQ(seen.transferTimeout(), 15000);
  EXPECT_EQ(seen.header(QNetworkRequest::ContentTypeHeader).toString(), "application/json");

  // Sampled codes: 2xx and 4xx count as done, except 429; 1xx, 3xx, 429 and 5xx mean try again.
  for (int s : {200, 299, 400, 404, 413, 499}) EXPECT_TRUE(AnalyticsClient::isDone(s)) << s;
  for (int s : {100, 199, 301, 399, 429, 500, 503}) EXPECT_FALSE(AnalyticsClient::isDone(s)) << s;
}

// Clock style and dark mode pass straight through; screen facts follow QGuiApplication's screens,
// so a headless run reports zero screens with zero width and scale.
TEST(AnalyticsClient, DeviceFactsWithoutAndWithAScreen) {
  MacDetails d = currentMacDetails(ClockStyle::twentyFour, true);
  EXPECT_TRUE(d.clock24h);
  EXPECT_TRUE(d.dark);
  EXPECT_FALSE(d.notch);
  EXPECT_EQ(d.screens, QGuiApplication::screens().size());
  if (d.screens == 0) {
    EXPECT_EQ(d.screenWidth, 0);
    EXPECT_EQ(d.screenScale, 0);
    EXPECT_FALSE(d.menuBarHides);
  } else {
    EXPECT_GT(d.screenWidth, 0);
    EXPECT_GE(d.screenScale, 1);
  }
}

}  // namespace
}  // namespace orvane
