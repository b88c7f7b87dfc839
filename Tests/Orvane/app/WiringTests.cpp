#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Orvane/app/App.h"
#include "Orvane/bridge/BridgeSecret.h"
#include "Orvane/day/DayModel.h"
#include "Orvane/day/Preferences.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/onboarding/OnboardingController.h"
#include "Orvane/services/UpdateChecker.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/StartNoteController.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// The whole launch, in this process, on empty folders, with its clock, appearance, usage
// uploads and update alerts in the test's hands. The welcome steps count as done, so the
// calendar is asked for at once and no card shows.
class Wiring : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"config", "data", "cache", "run"})
      std::filesystem::create_directories(home / dir);
    // A Node.js that only a version manager in the home knows of.
    const std::filesystem::path node = home / ".nvm/versions/node/v20.1.0/bin/node";
    std::filesystem::create_directories(node.parent_path());
    std::ofstream(node) << "#!/bin/sh\n";
    std::filesystem::permissions(node, std::filesystem::perms::owner_all);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CACHE_HOME", (home / "cache").string());
    env.set("XDG_RUNTIME_DIR", (home / "run").string());
    env.set("VANTOR_BRIDGE_PORT", std::to_string(freePort()));
    platform::UserDefaults(platform::UserDefaults::standardDomain).set(DefaultsKey::onboardingDone, true);

    AppDelegate::Environment e;
    e.now = [this] { return now; };
    e.prefersDark = [this] { return dark; };
    e.analyticsService = {std::string("https://analytics.invalid/batch/"), "key"};
    // Uploads never answer, so what went stays visible next to what is queued.
    e.analyticsSend = [this](const QNetworkRequest&, const QByteArray& body, std::function<void(bool)>) {
      for (const auto& item : nlohmann::json::parse(body.toStdString())["batch"])
        uploaded.push_back(item["event"].get<std::string>());
    };
    app = std::make_unique<AppDelegate>(std::move(e));
    app->updates().present = [this](const UpdateChecker::Alert& alert) {
      alerts.push_back(alert.message.toStdString());
      return 0;
    };
    app->applicationDidFinishLaunching();
  }

  // The names of every usage event so far, in order.
  std::vector<std::string> tracked() const {
    std::vector<std::string> out = uploaded;
    for (const auto& [event, at] : app->analytics()->queue()) out.push_back(event.name());
    return out;
  }
  int count(const AnalyticsEvent& event) const {
    auto all = tracked();
    return int(std::count(all.begin(), all.end(), event.name()));
  }
  void runMenuItem(const QString& text) {
    QMenu menu;
    app->settings()->addItems(menu);
    for (QAction* a : menu.actions())
      if (a->text() == text) return a->trigger();
    ADD_FAILURE() << "no item " << text.toStdString();
  }

  test::TempDir home;
  test::ScopedEnvironment env;
  Calendar calendar = Calendar::current();
  Date now = test::at(calendar, 2025, 3, 10, 10, 0);
  bool dark = false;
  std::vector<std::string> uploaded;
  std::vector<std::string> alerts;
  std::unique_ptr<AppDelegate> app;
};

TEST_F(Wiring, OneTrackingCallbackReachesAnalyticsFromEveryPart) {
  // The launch counts the opening, and the silent update check ends with its own event.
  ASSERT_TRUE(test::spinUntil([&] { return count(AnalyticsEvent::updateChecked(false, {})) == 1; }));
  EXPECT_EQ(tracked().front(), AnalyticsEvent::appOpened().name());
  EXPECT_TRUE(alerts.empty()) << "a check nobody asked for stays silent";

  // The model: a block booked by an AI tool.
  ASSERT_TRUE(test::spinUntil([&] { return app->model()->access() == Access::granted; }));
  Date start = calendar.startOfDay(now) + 14 * 3600.0;
  ASSERT_TRUE(test::answered(app->model()->addRequested("Focus", start, start + 3600)).ok());
  EXPECT_EQ(count(AnalyticsEvent::blockAdded(AnalyticsEvent::Source::ai)), 1);

  // "Show the Welcome Steps" starts the tour over and the tag makes way for the card; the
  // flow's steps are counted.
  ASSERT_FALSE(app->line()->hidesTag());
  app->onboarding()->flow().setStep(OnboardingStep::claude);
  runMenuItem("Show the Welcome Steps");
  EXPECT_EQ(app->onboarding()->flow().step(), OnboardingStep::welcome);
  EXPECT_TRUE(app->line()->hidesTag());
  const AnalyticsEvent step = AnalyticsEvent::onboardingStep(OnboardingStep::welcome, {});
  EXPECT_EQ(count(step), 0);
  app->onboarding()->flow().next();
  EXPECT_EQ(count(step), 1);

  // "Check for Updates…" asks the checker, which answers the user and counts the check; this
  // build has no update host, so the answer says where updates come from.
  const AnalyticsEvent checked = AnalyticsEvent::updateChecked(false, {});
  runMenuItem("Check for Updates…");
  ASSERT_TRUE(test::spinUntil([&] { return count(checked) == 2; }));
  EXPECT_EQ(alerts, std::vector<std::string>{"Updates come from your package manager"});
}

// Looking for Node.js may run the login shell, so it answers the connect step off the main
// thread, a moment after the launch.
TEST_F(Wiring, TheConnectStepLearnsWhereNodeIsFromASearchOffTheMainThread) {
  ASSERT_TRUE(test::spinUntil([&] { return app->onboarding()->flow().nodePath().has_value(); }));
  EXPECT_EQ(::access(app->onboarding()->flow().nodePath()->c_str(), X_OK), 0);
}

TEST_F(Wiring, TheClockTickMovesTheDayCountsTheOpeningAndChecksNotes) {
  int opened = count(AnalyticsEvent::appOpened());
  ASSERT_EQ(opened, 1);
  EXPECT_EQ(app->notes()->lastCheck(), now);

  now = now + 86400.0;  // the next day
  app->tickClock();
  EXPECT_EQ(app->model()->now(), now);
  EXPECT_EQ(app->notes()->lastCheck(), now);
  EXPECT_EQ(count(AnalyticsEvent::appOpened()), opened + 1);
  EXPECT_EQ(app->analytics()->memory().openedDay, Analytics::dayKey(now, calendar));
}

TEST_F(Wiring, AppearanceReachesTheModelAndFollowsChanges) {
  EXPECT_FALSE(app->model()->dark());
  QPalette before = QApplication::palette();
  dark = true;
  QPalette changed = before;
  changed.setColor(QPalette::Window, QColor(33, 33, 33));
  QApplication::setPalette(changed);
  bool followed = app->model()->dark();
  QApplication::setPalette(before);
  EXPECT_TRUE(followed);
}

// The launch's one clock is the bridge's and the calendar store's: an AI tool is told the test's
// time, and the block it books is stamped with it.
TEST_F(Wiring, TheInjectedClockIsTheBridgesAndTheStores) {
  ASSERT_TRUE(test::spinUntil([&] { return app->model()->access() == Access::granted; }));
  ASSERT_TRUE(test::spinUntil([&] { return !app->model()->store().loading(); }));
  now = now + 3600.0 + 7 * 60.0;  // 11:07, later than the launch's reading

  const std::string port = std::to_string(AppDelegate::bridgePort());
  const std::string secret = test::readFile(home / "config" / "vantor" / BridgeSecret::fileName);
  QTcpSocket socket;
  std::string received;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll().toStdString(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
  socket.connectToHost(QHostAddress::LocalHost, AppDelegate::bridgePort());
  const std::string request = "GET /api/v1/today HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nX-Vantor-Connector: " + secret + "\r\n\r\n";
  socket.write(request.data(), qint64(request.size()));
  ASSERT_TRUE(test::spinUntil([&] { return closed; }, 10000));
  ASSERT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
  nlohmann::json day = nlohmann::json::parse(received.substr(received.find("\r\n\r\n") + 4));
  EXPECT_EQ(day["date"], "2025-03-10");
  EXPECT_EQ(day["now"], "11:07");

  Date start = calendar.startOfDay(now) + 14 * 3600.0;
  ASSERT_TRUE(test::answered(app->model()->addRequested("Stamped", start, start + 3600)).ok());
  std::vector<std::string> written;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(home / "data" / "vantor" / "calendars"))
    if (entry.is_regular_file() && entry.path().extension() == ".ics") {
      std::string text = test::readFile(entry.path());
      if (text.find("SUMMARY:Stamped") != std::string::npos) written.push_back(text);
    }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("DTSTAMP:" + test::utcStamp(now)), std::string::npos) << written[0];
}

}  // namespace
}  // namespace orvane
