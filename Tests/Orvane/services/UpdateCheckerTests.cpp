/*
 * Runs UpdateChecker against a local TestHTTPServer feed and checks the alert it presents, the
 * link it opens and the updateChecked event it emits. CheckRun swaps in present and openURL hooks
 * that record instead of showing dialogs or opening a browser, connects to the track and checked
 * signals, calls check and spins the event loop until checked fires. Expected alerts are whole
 * Alert values compared for equality, so title, text and button labels all count. The static
 * helpers alertBox, buildNumber, currentBuild and defaultFeed are tested directly.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>

#include "Orvane/services/UpdateChecker.h"
#include "TestHTTPServer.h"

namespace orvane {
namespace {

using Alert = UpdateChecker::Alert;
using R = AnalyticsEvent::UpdateResult;
using test::TestHTTPServer;

// A feed for build 42 with an https download link; the checker compares this build with its own.
const QByteArray feed42 =
    R"({"version":"1.5","build":42,"url":"https://example.org/Vantor-1.5.zip","notes":"x"})";

// One check against a feed address; records alerts, opened links and usage events.
struct CheckRun {
  std::vector<Alert> alerts;
  std::vector<QUrl> opened;
  std::vector<AnalyticsEvent> events;
  // Index of the button that present reports as chosen; 0 is the first button, which opens the
  // feed link.
  int choice = 0;

  void check(UpdateChecker& checker, bool userAsked) {
    checker.present = [this](const Alert& a) {
      alerts.push_back(a);
      return choice;
    };
    checker.openURL = [this](const QUrl& u) { opened.push_back(u); };
    auto tracking =
        QObject::connect(&checker, &UpdateChecker::track, [this](const AnalyticsEvent& e) { events.push_back(e); });
    bool done = false;
    auto connection = QObject::connect(&checker, &UpdateChecker::checked, [&] { done = true; });
    checker.check(userAsked);
    // The check answers asynchronously; checked marks that the alert and the event are done.
    ASSERT_TRUE(test::spinUntil([&] { return done; }, 10000));
    // Both connections are dropped so a second check on the same checker doesn't record everything
    // twice.
    QObject::disconnect(connection);
    QObject::disconnect(tracking);
  }
};

const Alert offer15{
    "Vantor 1.5 is out",
    "Download it, then drag it into Applications to replace this one. Your blocks and settings stay.",
    {"Download", "Later"}};
const Alert upToDate{"Vantor is up to date", "You have the newest version.", {}};
const Alert failed{
    "Couldn't check for updates", "127.0.0.1 didn't answer. Check your internet and try again.", {}};

// Newer feeds are offered whether or not the user asked; equal or older builds stay silent at
// launch and say up to date when asked; a non-JSON body, a build given as a string or a plain http
// link count as failed, with an alert only when asked.
TEST(UpdateChecker, FeedAnswers) {
  struct Row {
    const char* name;
    QByteArray feed;
    std::int64_t build;
    bool userAsked;
    std::vector<Alert> alerts;
    R result;
  } rows[] = {
      {"newer, launch", feed42, 41, false, {offer15}, R::newer},
      {"newer, asked", feed42, 41, true, {offer15}, R::newer},
      {"newer than an unknown build", feed42, 0, false, {offer15}, R::newer},
      {"equal, launch", feed42, 42, false, {}, R::current},
      {"equal, asked", feed42, 42, true, {upToDate}, R::current},
      {"older feed, asked", feed42, 50, true, {upToDate}, R::current},
      {"malformed, launch", "<html>502</html>", 1, false, {}, R::failed},
      {"malformed, asked",
       "{\"version\":\"2\",\"build\":\"43\",\"url\":\"https://a.b\"}",
       1,
       true,
       {failed},
       R::failed},
      {"plain http link, asked",
       R"({"version":"2","build":43,"url":"http://example.org/x"})",
       1,
       true,
       {failed},
       R::failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHTTPServer server;
    server.replies.push_back({200, row.feed, false, false});
    // No parent; the row's build is the checker's own, and 0 still counts as older than 42.
    UpdateChecker checker(nullptr, row.build, server.url("/version.json"));
    CheckRun run;
    run.choice = 1;  // "Later"
    run.check(checker, row.userAsked);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].path, "/version.json");
    EXPECT_EQ(run.alerts, row.alerts);
    // With choice 1 nothing is ever opened.
    EXPECT_TRUE(run.opened.empty());
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0], AnalyticsEvent::updateChecked(row.userAsked, row.result));
  }
}

TEST(UpdateChecker, DownloadOpensTheFeedLinkEveryTime) {
  TestHTTPServer server;
  server.replies.push_back({200, feed42, false, false});
  server.replies.push_back({200, feed42, false, false});
  // 41 is below 42, so both checks offer; choosing 0 opens the link each time, with nothing
  // remembered between checks.
  UpdateChecker checker(nullptr, 41, server.url("/version.json"));
  CheckRun run;
  run.choice = 0;
  run.check(checker, false);
  run.check(checker, false);
  EXPECT_EQ(run.alerts, (std::vector<Alert>{offer15, offer15}));
  EXPECT_EQ(run.opened, (std::vector<QUrl>{QUrl("https://example.org/Vantor-1.5.zip"),
                                           QUrl("https://example.org/Vantor-1.5.zip")}));
}

TEST(UpdateChecker, UnreachableFeed) {
  // Listening on port 0 gets a free port; closing it again makes the connection fail quickly.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  quint16 port = closed.serverPort();
  closed.close();
  QUrl feed(QString("http://127.0.0.1:%1/version.json").arg(port));
  for (bool asked : {false, true}) {
    UpdateChecker checker(nullptr, 1, feed);
    CheckRun run;
    run.check(checker, asked);
    // The failure alert appears only when asked, but the failed event is emitted either way.
    EXPECT_EQ(run.alerts, asked ? std::vector<Alert>{failed} : std::vector<Alert>{});
    EXPECT_EQ(run.events, std::vector<AnalyticsEvent>{AnalyticsEvent::updateChecked(asked, R::failed)});
  }
}

TEST(UpdateChecker, NoConfiguredFeedFetchesNothing) {
  UpdateChecker checker(nullptr, 1, std::nullopt);
  CheckRun run;
  run.check(checker, true);
  // Nothing was asked, so nothing failed to answer: the alert says where updates come from and
  // reads as no failure.
  ASSERT_EQ(run.alerts.size(), 1u);
  const Alert packageManager{
      "Updates come from your package manager",
      "This build of Vantor doesn't look for updates itself; your package manager keeps it up to date.", {}};
  EXPECT_EQ(run.alerts[0], packageManager);
  EXPECT_EQ(run.events, std::vector<AnalyticsEvent>{AnalyticsEvent::updateChecked(true, R::failed)});
  // The test build configures no feed host.
  EXPECT_EQ(UpdateChecker::defaultFeed(), std::nullopt);
}

// Nothing is connected to track here, and the check still reaches checked with the same alert.
TEST(UpdateChecker, WithoutTrackingTheCheckWorksTheSame) {
  TestHTTPServer server;
  server.replies.push_back({200, feed42, false, false});
  UpdateChecker checker(nullptr, 42, server.url("/version.json"));
  std::vector<Alert> alerts;
  checker.present = [&](const Alert& a) {
    alerts.push_back(a);
    return 0;
  };
  bool done = false;
  QObject::connect(&checker, &UpdateChecker::checked, [&] { done = true; });
  checker.check(true);
  ASSERT_TRUE(test::spinUntil([&] { return done; }, 10000));
  EXPECT_EQ(alerts, std::vector<Alert>{upToDate});
}

TEST(UpdateChecker, AlertsShowPlainText) {
  // Markup must show literally: the box and each label with text use plain text.
  Alert alert{"Vantor <b>1.5</b> is out", "<i>x</i>", {"Download", "Later"}};
  auto box = UpdateChecker::alertBox(alert);
  EXPECT_EQ(box->text(), alert.message);
  EXPECT_EQ(box->informativeText(), alert.informative);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  QList<QLabel*> labels = box->findChildren<QLabel*>();
  int withText = 0;
  for (QLabel* label : labels) {
    if (label->text().isEmpty()) continue;
    ++withText;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
  EXPECT_EQ(withText, 2);
  ASSERT_EQ(box->buttons().size(), 2);
  // The first button label becomes the default button.
  EXPECT_EQ(box->defaultButton()->text(), "Download");

  // An alert without buttons gets a single Ok.
  auto ok = UpdateChecker::alertBox(Alert{"Vantor is up to date", "You have the newest version.", {}});
  EXPECT_EQ(ok->standardButtons(), QMessageBox::Ok);
}

// Accepted: one optional + or - followed by digits only. Spaces, decimals, doubled signs, the
// empty string and 9223372036854775808 (INT64_MAX + 1) all give 0.
TEST(UpdateChecker, BuildNumber) {
  struct Row {
    const char* text;
    std::int64_t want;
  } rows[] = {{"42", 42},
              {"+7", 7},
              {"-3", -3},
              {"0", 0},
              {"", 0},
              {"1.2", 0},
              {"abc", 0},
              {" 1", 0},
              {"1 ", 0},
              {"++1", 0},
              {"+-1", 0},
              {"9223372036854775807", INT64_MAX},
              {"9223372036854775808", 0}};
  for (const Row& r : rows) EXPECT_EQ(UpdateChecker::buildNumber(r.text), r.want) << r.text;
  EXPECT_EQ(UpdateChecker::currentBuild(), 0);  // the test build sets none
}

}  // namespace
}  // namespace orvane
