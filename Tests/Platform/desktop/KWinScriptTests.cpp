// Vantor's side of its KWin script on a private session bus: KWin's scripting interface is a
// stand-in on its own connection and thread (KWin itself runs in the Wayland suite), and a third
// connection plays any other program on the bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <functional>

#include "Platform/desktop/KWinScript.h"

namespace orvane::platform {
namespace {

// KWin's /Scripting, as far as Vantor uses it.
class FakeScripting : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")

 public:
  QMutex lock;
  QStringList calls;
  int answer = 0;

 public slots:
  int loadScript(const QString& path, const QString& name) {
    QMutexLocker l(&lock);
    calls << "load " + path + " " + name;
    return answer;
  }
  bool isScriptLoaded(const QString& name) {
    QMutexLocker l(&lock);
    calls << "loaded? " + name;
    return false;
  }
  bool unloadScript(const QString& name) {
    QMutexLocker l(&lock);
    calls << "unload " + name;
    return true;
  }
  void start() {
    QMutexLocker l(&lock);
    calls << "start";
  }
};

bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

class KWinScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess p;
    p.start(daemon, {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    address_ = lines[0];
    daemonPid_ = lines[1].toLongLong();
    // KWin answers on its own thread, so that Vantor's blocking calls to it are served.
    thread_.start();
    scripting_.moveToThread(&thread_);
    kwin_ = QDBusConnection::connectToBus(address_, "kwin");
    ASSERT_TRUE(kwin_.isConnected());
    ASSERT_TRUE(kwin_.registerObject("/Scripting", &scripting_, QDBusConnection::ExportAllSlots));
    other_ = QDBusConnection::connectToBus(address_, "other");
    vantor_ = QDBusConnection::connectToBus(address_, "vantor");
  }

  void TearDown() override {
    script_.reset();
    for (const char* name : {"kwin", "other", "vantor"}) QDBusConnection::disconnectFromBus(name);
    thread_.quit();
    thread_.wait();
    if (daemonPid_) ::kill(pid_t(daemonPid_), SIGTERM);
  }

  void ownKWin() { ASSERT_TRUE(kwin_.interface()->registerService("org.kde.KWin").isValid()); }

  QStringList calls() {
    QMutexLocker l(&scripting_.lock);
    return scripting_.calls;
  }

  // A call from `from` to Vantor's receiver, as the script's callDBus makes it.
  QDBusPendingCall call(QDBusConnection& from, const QString& method, const QString& text) {
    QDBusMessage m = QDBusMessage::createMethodCall(KWinScript::serviceName, KWinScript::objectPath,
                                                    "com.vantor.KWin", method);
    m << text;
    return from.asyncCall(m);
  }

  static QJsonObject answer(QDBusPendingCall& watch) {
    EXPECT_TRUE(waitFor([&] { return watch.isFinished(); }));
    QDBusPendingReply<QString> reply(watch);
    EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
    return QJsonDocument::fromJson(reply.value().toUtf8()).object();
  }

  QString address_;
  qint64 daemonPid_ = 0;
  QThread thread_;
  FakeScripting scripting_;
  QDBusConnection kwin_{QString()}, other_{QString()}, vantor_{QString()};
  std::unique_ptr<KWinScript> script_;
};

TEST_F(KWinScriptTest, HearsKWinAloneAndAnswersItsWatch) {
  ownKWin();
  script_ = std::make_unique<KWinScript>(vantor_);
  ASSERT_TRUE(script_->start("/opt/vantor/share/vantor/vantor-kwin.js")) << script_->error().toStdString();
  EXPECT_EQ(calls(),
            QStringList({"loaded? vantor", "load /opt/vantor/share/vantor/vantor-kwin.js vantor", "start"}));
  script_->setAreas({{"line", QRect(0, 0, 1920, 8)}});

  // Another program gets nothing out and puts nothing in.
  QDBusPendingCall stranger = call(other_, "Watch", "");
  ASSERT_TRUE(waitFor([&] { return stranger.isFinished(); }));
  EXPECT_EQ(stranger.error().type(), QDBusError::AccessDenied);
  QDBusPendingCall forged = call(other_, "Pointer", R"({"inside":["line"],"x":5,"y":3})");
  ASSERT_TRUE(waitFor([&] { return forged.isFinished(); }));
  EXPECT_EQ(forged.error().type(), QDBusError::AccessDenied);
  QDBusPendingCall forgedOutputs =
      call(other_, "Outputs",
           R"([{"x":0,"y":0,"width":1920,"height":1080,"work":[0,0,1920,1080],"fullScreen":true}])");
  ASSERT_TRUE(waitFor([&] { return forgedOutputs.isFinished(); }));
  EXPECT_EQ(forgedOutputs.error().type(), QDBusError::AccessDenied);
  EXPECT_FALSE(script_->isReady());
  EXPECT_TRUE(script_->inside().empty());
  EXPECT_TRUE(script_->outputs().empty());

  // KWin's first Watch is answered at once with the areas.
  QDBusPendingCall first = call(kwin_, "Watch", "");
  QJsonObject a = answer(first);
  EXPECT_TRUE(script_->isReady());
  ASSERT_EQ(a["areas"].toArray().size(), 1);
  EXPECT_EQ(a["areas"].toArray()[0].toObject()["name"].toString(), "line");
  EXPECT_EQ(a["areas"].toArray()[0].toObject()["width"].toInt(), 1920);
  EXPECT_EQ(a["activate"].toDouble(), 0);

  // The next waits until something changes.
  QDBusPendingCall second = call(kwin_, "Watch", a["serial"].toString());
  waitFor([] { return false; }, 200);
  EXPECT_FALSE(second.isFinished());
  script_->activate(0x400006);
  QJsonObject b = answer(second);
  EXPECT_NE(b["serial"], a["serial"]);
  EXPECT_EQ(b["activate"].toDouble(), double(0x400006));
  // Asked for once.
  script_->setAreas({{"line", QRect(0, 0, 1920, 8)}, {"panel", QRect(8, 9, 1904, 84)}});
  QDBusPendingCall third = call(kwin_, "Watch", a["serial"].toString());
  QJsonObject c = answer(third);
  EXPECT_EQ(c["activate"].toDouble(), 0);
  EXPECT_EQ(c["areas"].toArray().size(), 2);

  // Pointer reports: only registered names count; nonsense is dropped.
  const std::vector<std::pair<QString, std::vector<QString>>> reports = {
      {R"({"inside":["line","panel"],"x":40,"y":5})", {"line", "panel"}},
      {R"({"inside":["panel","card"],"x":40,"y":50})", {"panel"}},
      {R"({"inside":["panel"],"x":"40","y":50})", {"panel"}},
      {R"({"inside":["line"],"x":1e300,"y":5})", {"panel"}},
      {R"(not json)", {"panel"}},
      {R"({"inside":[],"x":900,"y":500})", {}},
  };
  for (const auto& [json, inside] : reports) {
    QDBusPendingCall p = call(kwin_, "Pointer", json);
    ASSERT_TRUE(waitFor([&] { return p.isFinished(); }));
    EXPECT_FALSE(p.isError());
    EXPECT_EQ(script_->inside(), inside) << json.toStdString();
  }

  QDBusPendingCall outputs =
      call(kwin_, "Outputs",
           R"([{"x":0,"y":0,"width":1920,"height":1080,"work":[0,32,1920,1048],"fullScreen":false},)"
           R"({"x":1920,"y":0,"width":1280,"height":1024,"work":[1920,0,1280,1024],"fullScreen":true}])");
  ASSERT_TRUE(waitFor([&] { return outputs.isFinished(); }));
  ASSERT_EQ(script_->outputs().size(), 2u);
  EXPECT_EQ(script_->outputs()[0].workArea, QRect(0, 32, 1920, 1048));
  EXPECT_TRUE(script_->outputs()[1].fullScreen);
  // A list with a broken entry changes nothing.
  QDBusPendingCall broken =
      call(kwin_, "Outputs", R"([{"x":0,"y":0,"width":-5,"height":1080,"work":[0,0,1,1]}])");
  ASSERT_TRUE(waitFor([&] { return broken.isFinished(); }));
  EXPECT_EQ(script_->outputs().size(), 2u);

  // Quitting answers the waiting Watch and unloads the script.
  QDBusPendingCall last = call(kwin_, "Watch", c["serial"].toString());
  waitFor([] { return false; }, 100);
  script_.reset();
  ASSERT_TRUE(waitFor([&] { return last.isFinished(); }));
  EXPECT_EQ(calls().back(), "unload vantor");
}

TEST_F(KWinScriptTest, SaysWhyItCannotStart) {
  // No KWin on the bus.
  script_ = std::make_unique<KWinScript>(vantor_);
  EXPECT_FALSE(script_->start("/x/vantor-kwin.js"));
  EXPECT_EQ(script_->error(), "KWin is not on the session bus");

  // The bus name the script calls is held by another program: it would hear the script.
  ownKWin();
  ASSERT_TRUE(other_.interface()->registerService(KWinScript::serviceName).isValid());
  EXPECT_FALSE(script_->start("/x/vantor-kwin.js"));
  EXPECT_EQ(script_->error(), "the bus name com.vantor.KWin is taken");
  other_.interface()->unregisterService(KWinScript::serviceName);

  // KWin refuses the script.
  scripting_.answer = -1;
  EXPECT_FALSE(script_->start("/x/vantor-kwin.js"));
  EXPECT_EQ(script_->error(), "KWin refused the script /x/vantor-kwin.js");
  // Nothing stays registered: a later start can take the name.
  scripting_.answer = 3;
  EXPECT_TRUE(script_->start("/x/vantor-kwin.js")) << script_->error().toStdString();
}

}  // namespace
}  // namespace orvane::platform

#include "KWinScriptTests.moc"
