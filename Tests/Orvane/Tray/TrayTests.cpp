// The tray icon as the desktop's trays see it: a StatusNotifierItem host reading the icon and
// the menu over D-Bus (com.canonical.dbusmenu) on a private session bus, the way the panels of
// the big desktops do, and the XEmbed tray of an X screen. Every test runs in a process of its
// own, with its own X server and bus: Qt settles the kind of tray once per process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMenu>
#include <QSystemTrayIcon>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DayModelFixture.h"
#include "IconContrast.h"
#include "Orvane/app/App.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/menu/StatusItemController.h"
#include "Platform/system/LoginItem.h"
#include "Platform/x11/X11.h"
#include "RealProgram.h"
#include "TestSupport/Spawn.h"
#include "TestSupport/Spin.h"
#include "TestSupport/Subprocess.h"
#include "TrayTestSupport.h"

namespace orvane {
namespace {

using test::findOnPath;
using test::spawnProgram;
using test::spinUntil;

// One node of a dbusmenu layout.
struct MenuNode {
  int id = 0;
  QVariantMap props;
  std::vector<MenuNode> children;

  QString label() const { return props.value("label").toString(); }
  // The first node (this one or below) whose label is `text`.
  const MenuNode* find(const QString& text) const {
    if (label() == text) return this;
    for (const MenuNode& c : children)
      if (const MenuNode* hit = c.find(text)) return hit;
    return nullptr;
  }
  void collect(std::vector<std::pair<int, QString>>& out) const {
    out.emplace_back(id, label());
    for (const MenuNode& c : children) c.collect(out);
  }
};

MenuNode parseNode(const QDBusArgument& arg) {
  MenuNode node;
  arg.beginStructure();
  arg >> node.id >> node.props;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    node.children.push_back(parseNode(child.variant().value<QDBusArgument>()));
  }
  arg.endArray();
  arg.endStructure();
  return node;
}

struct Image {
  int width = 0, height = 0;
  QImage image;
};

// The test's side of the bus: a tray host reading the icon and its menu. A connection of its
// own, so its calls go through the bus to the program's objects (also those of this process,
// answered while the test spins), and a watcher process of the test's own.
class TrayHost {
 public:
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray-host");
  pid_t watcher = 0;
  pid_t trayer = 0;

  ~TrayHost() {
    for (pid_t pid : {watcher, trayer})
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
  }

  QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                    const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    QDBusPendingCall pending = bus.asyncCall(message, 5000);
    spinUntil([&] { return pending.isFinished(); }, 6000);
    return pending.reply();
  }

  QVariant property(const QString& service, const QString& path, const QString& interface,
                    const QString& name) {
    QDBusMessage reply = call(service, path, "org.freedesktop.DBus.Properties", "Get", {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }

  void startWatcher() {
    watcher = spawnProgram({test::selfPath(), "--status-notifier-watcher"}, {});
    ASSERT_GT(watcher, 0);
    ASSERT_TRUE(spinUntil([] { return StatusItemController::statusNotifierHostRunning(); }));
  }

  // The first item the watcher has, once there is one.
  QString registeredItem(int ms = 8000) {
    QString item;
    spinUntil(
        [&] {
          QStringList items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
                                  .toStringList();
          if (!items.isEmpty()) item = items.first();
          return !item.isEmpty();
        },
        ms);
    return item;
  }

  QVariant itemProperty(const QString& item, const QString& name) {
    return property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
  }

  QString menuPath(const QString& item) { return itemProperty(item, "Menu").value<QDBusObjectPath>().path(); }

  MenuNode layout(const QString& item, unsigned* revision = nullptr) {
    QDBusMessage reply =
        call(item, menuPath(item), "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (reply.arguments().size() < 2) return {};
    if (revision) *revision = reply.arguments()[0].toUInt();
    return parseNode(reply.arguments()[1].value<QDBusArgument>());
  }

  std::vector<QString> labels(const QString& item) {
    std::vector<std::pair<int, QString>> nodes;
    layout(item).collect(nodes);
    std::vector<QString> out;
    for (auto& n : nodes) out.push_back(n.second);
    return out;
  }

  void aboutToShow(const QString& item) {
    QDBusMessage reply = call(item, menuPath(item), "com.canonical.dbusmenu", "AboutToShow", {0});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  // The top-level items as a GTK panel draws the menu (libdbusmenu-gtk, as Xfce's and other
  // panels use it): each one's text and whether a character of it is underlined.
  QJsonArray drawnByGtkHost(const QString& item) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t client = spawnProgram({test::python(), VANTOR_SOURCE_DIR "/Tests/Orvane/Tray/dbusmenu_client.py",
                                 item.toStdString(), menuPath(item).toStdString()},
                                {}, fds[1]);
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    bool ended = false;
    // This process answers the client's calls while it waits.
    spinUntil(
        [&] {
          char buffer[4096];
          ssize_t n = 0;
          while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
          ended = n == 0;
          return ended;
        },
        20000);
    close(fds[0]);
    if (client > 0) {
      if (!ended) kill(client, SIGTERM);
      waitpid(client, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the dbusmenu client did not finish";
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
  }

  void click(const QString& item, int id) {
    call(item, menuPath(item), "com.canonical.dbusmenu", "Event",
         {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  }
};

// The labels a host has been told of with ItemsPropertiesUpdated, by item id.
class MenuUpdates : public QObject {
  Q_OBJECT
 public:
  std::map<int, QString> labels;

 public slots:
  void updated(const QDBusMessage& message) {
    if (message.arguments().isEmpty()) return;
    const QDBusArgument items = message.arguments().first().value<QDBusArgument>();
    items.beginArray();
    while (!items.atEnd()) {
      int id = 0;
      QVariantMap props;
      items.beginStructure();
      items >> id >> props;
      items.endStructure();
      if (props.contains("label")) labels[id] = props.value("label").toString();
    }
    items.endArray();
  }
};

class TrayTest : public test::DayModelTest {
 protected:
  test::TempDir config;
  std::unique_ptr<SettingsMenu> settings;
  std::unique_ptr<StatusItemController> status;
  Date clock;
  TrayHost host;

  void SetUp() override {
    if (!test::traySessionReady()) GTEST_SKIP() << test::traySessionProblem();
  }

  void TearDown() override { status.reset(); }

  void start(Date now) {
    make(now);
    model->reload();
    settings = std::make_unique<SettingsMenu>(
        *model, platform::LoginItem(config / "autostart" / "vantor.desktop", "/usr/bin/vantor"));
    clock = now;
    status = std::make_unique<StatusItemController>(*model, *settings, [this] { return clock; });
  }
};

// The real program, as a user starts it at login, before any tray runs.
TEST(TrayProgram, WithNoTrayItSaysWhereTheSettingsAreThenShowsItsIconInATrayThatStartsLater) {
  if (!test::traySessionReady()) GTEST_SKIP() << test::traySessionProblem();
  test::TempDir home;
  test::RealProgram program(home.path());
  program.environment().insert("QT_QPA_PLATFORM", "xcb");
  program.environment().insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
  program.captureLog(home / "log");
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.waitUntilServing());
  auto logLines = [&] {
    std::ifstream in(home / "log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find("tray") != std::string::npos) out.push_back(line);
    return out;
  };
  std::vector<std::string> said = logLines();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("right-click on the open panel"), std::string::npos) << said[0];

  TrayHost host;
  host.startWatcher();
  QString item = host.registeredItem(10000);
  ASSERT_FALSE(item.isEmpty());
  EXPECT_EQ(logLines().size(), 1u);
  EXPECT_EQ(host.itemProperty(item, "Title").toString(), "Vantor");
  // The installed symbolic icon, for hosts that look it up and draw it in their panel's colour.
  EXPECT_EQ(host.itemProperty(item, "IconName").toString(), "vantor-symbolic");
  // A plain click shows the host's own drawing of the menu, in the panel's colours and place.
  EXPECT_TRUE(host.itemProperty(item, "ItemIsMenu").toBool());
  // Hosts read every property at once: each of the item's and its menu's is there.
  for (auto [path, interface, names] :
       {std::tuple{QString("/StatusNotifierItem"), QString("org.kde.StatusNotifierItem"),
                   QStringList{"Category", "Id", "Title", "Status", "WindowId", "IconThemePath", "Menu",
                               "ItemIsMenu", "IconName", "IconPixmap", "OverlayIconName", "OverlayIconPixmap",
                               "AttentionIconName", "AttentionIconPixmap", "AttentionMovieName", "ToolTip"}},
        std::tuple{host.menuPath(item), QString("com.canonical.dbusmenu"),
                   QStringList{"Version", "TextDirection", "Status", "IconThemePath"}}}) {
    QDBusMessage all = host.call(item, path, "org.freedesktop.DBus.Properties", "GetAll", {interface});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    QVariantMap properties;
    all.arguments().first().value<QDBusArgument>() >> properties;
    for (const QString& name : names) EXPECT_TRUE(properties.contains(name)) << name.toStdString();
  }

  // Pixmaps for hosts that draw what they are given: 1x and 2x, each seen on every panel.
  const QDBusArgument pixmaps = host.itemProperty(item, "IconPixmap").value<QDBusArgument>();
  std::vector<int> sides;
  pixmaps.beginArray();
  while (!pixmaps.atEnd()) {
    int width = 0, height = 0;
    QByteArray data;
    pixmaps.beginStructure();
    pixmaps >> width >> height >> data;
    pixmaps.endStructure();
    ASSERT_EQ(data.size(), width * height * 4);
    QImage image(width, height, QImage::Format_ARGB32);
    // ARGB32 in network byte order.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const auto* p = reinterpret_cast<const uchar*>(data.constData()) + (y * width + x) * 4;
        image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
      }
    sides.push_back(width);
    for (QColor panel : {QColor(Qt::black), QColor(0x31363b), QColor(Qt::white)}) {
      test::IconVisibility seen = test::visibility(image, panel);
      // The edge is 1 pt wide.
      EXPECT_TRUE(seen.seen((width + 17) / 18))
          << width << " px on " << panel.name().toStdString() << ": best " << seen.best;
    }
  }
  pixmaps.endArray();
  for (int side : {18, 36}) EXPECT_NE(std::find(sides.begin(), sides.end(), side), sides.end()) << side;
}

TEST_F(TrayTest, TheMenuIsThereBeforeItOpensAndKeepsItsItems) {
  store.items = {meeting("m", 10, 0, 11, 0, "Standup")};
  host.startWatcher();
  start(at(10, 15));
  QString item = host.registeredItem();
  ASSERT_FALSE(item.isEmpty());

  // A host may read the menu before it ever shows it.
  unsigned revision = 0;
  MenuNode first = host.layout(item, &revision);
  std::vector<std::pair<int, QString>> before;
  first.collect(before);
  ASSERT_GE(first.children.size(), 6u);
  std::vector<QString> top;
  for (const MenuNode& c : first.children) top.push_back(c.label());
  EXPECT_EQ(std::vector<QString>(top.begin(), top.begin() + 4),
            (std::vector<QString>{"Now", "Standup until 11:00", "Next", "Nothing else today"}));
  EXPECT_EQ(top.back(), "Quit Vantor");
  ASSERT_NE(first.find("Day starts at 9:00"), nullptr);
  EXPECT_EQ(first.find("Day starts at 9:00")->children.size(), 8u);

  // Showing it changes nothing the host holds: the same items under the same ids.
  host.aboutToShow(item);
  spinUntil([] { return false; }, 300);
  std::vector<std::pair<int, QString>> after;
  unsigned laterRevision = 0;
  host.layout(item, &laterRevision).collect(after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(laterRevision, revision);
}

// A panel that restarts brings a new watcher, which knows no items: the item registers again.
TEST_F(TrayTest, TheItemRegistersAgainWithAWatcherThatRestarts) {
  host.startWatcher();
  start(at(10, 0));
  const QString item = host.registeredItem();
  ASSERT_FALSE(item.isEmpty());
  kill(host.watcher, SIGTERM);
  waitpid(host.watcher, nullptr, 0);
  host.watcher = 0;
  ASSERT_TRUE(spinUntil([] { return !StatusItemController::statusNotifierHostRunning(); }));
  host.startWatcher();
  EXPECT_EQ(host.registeredItem(), item);
  EXPECT_EQ(host.itemProperty(item, "Title").toString(), "Vantor");
}

TEST_F(TrayTest, AClickWithAnIdFromTheLayoutChangesTheSetting) {
  host.startWatcher();
  start(at(10, 0));
  QString item = host.registeredItem();
  ASSERT_FALSE(item.isEmpty());
  MenuNode menu = host.layout(item);
  const MenuNode* thick = menu.find("Thick line");
  const MenuNode* ten =
      menu.find("Day starts at 9:00") ? menu.find("Day starts at 9:00")->find("10:00") : nullptr;
  ASSERT_TRUE(thick && ten);
  bool wasThick = model->prefs().thickLine;
  EXPECT_EQ(thick->props.value("toggle-state").toInt(), wasThick ? 1 : 0);
  int thickId = thick->id, tenId = ten->id;

  // As a host does: it shows the menu, then sends the click for the item it read.
  host.aboutToShow(item);
  host.click(item, thickId);
  EXPECT_TRUE(spinUntil([&] { return model->prefs().thickLine != wasThick; }));
  host.click(item, tenId);
  EXPECT_TRUE(spinUntil([&] { return model->workHours().startMinute == 600; }));

  MenuNode now = host.layout(item);
  ASSERT_NE(now.find("Thick line"), nullptr);
  EXPECT_EQ(now.find("Thick line")->id, thickId);
  EXPECT_EQ(now.find("Thick line")->props.value("toggle-state").toInt(), wasThick ? 0 : 1);
  ASSERT_NE(now.find("Day starts at 10:00"), nullptr);
  EXPECT_EQ(now.find("Day starts at 10:00")->find("10:00")->props.value("toggle-state").toInt(), 1);
}

// A host passes the place of its click; the pointer, as X last saw it, is elsewhere (under
// XWayland it stays wherever it last crossed one of our windows). The place comes from the host's
// call itself: the program installs no message handler or logging filter to learn it.
TEST_F(TrayTest, TheMenuOpensWhereTheHostAsks) {
  // Installing none gives back the one in place: Qt's own, at first.
  const QtMessageHandler defaultHandler = qInstallMessageHandler(nullptr);
  const QLoggingCategory::CategoryFilter defaultFilter = QLoggingCategory::installFilter(nullptr);
  host.startWatcher();
  start(at(10, 0));
  QString item = host.registeredItem();
  ASSERT_FALSE(item.isEmpty());
  EXPECT_EQ(qInstallMessageHandler(nullptr), defaultHandler);
  EXPECT_EQ(QLoggingCategory::installFilter(nullptr), defaultFilter);
  xcb_connection_t* c = platform::x11::connection();
  ASSERT_TRUE(c);
  xcb_warp_pointer(c, XCB_NONE, platform::x11::rootWindow(), 0, 0, 0, 0, 5, 500);
  xcb_flush(c);
  QMenu& menu = status->menu();
  for (auto [method, x, y] : {std::tuple{"Activate", 300, 40}, std::tuple{"ContextMenu", 420, 60}}) {
    QDBusMessage reply = host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, {x, y});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method << ": " << reply.errorMessage().toStdString();
    ASSERT_TRUE(spinUntil([&] { return menu.isVisible(); })) << method;
    EXPECT_EQ(menu.geometry().topLeft(), QPoint(x, y)) << method;
    menu.hide();
  }
}

// Titles are text: a panel that draws the menu shows every '_' and '&' of a title and underlines
// no character of any item.
TEST_F(TrayTest, TitlesShowAsWrittenInAMenuTheHostDraws) {
  store.items = {meeting("a", 10, 0, 11, 0, "deploy_api & db_sync"), meeting("b", 11, 0, 12, 0, "Lunch & walk"),
                 meeting("c", 12, 0, 13, 0, "__init__ R&&D")};
  host.startWatcher();
  start(at(10, 15));
  QString item = host.registeredItem();
  ASSERT_FALSE(item.isEmpty());
  for (auto [hour, now, next] : {std::tuple{10, "deploy_api & db_sync until 11:00", "Lunch & walk at 11:00"},
                                 std::tuple{11, "Lunch & walk until 12:00", "__init__ R&&D at 12:00"}}) {
    AppDelegate::tickModel(*model, at(hour, 15));
    const QJsonArray drawn = host.drawnByGtkHost(item);
    ASSERT_GT(drawn.size(), 4) << hour;
    auto text = [&](int i) { return drawn[i].toObject()["text"].toString().toStdString(); };
    EXPECT_EQ(text(0), "Now");
    EXPECT_EQ(text(1), now);
    EXPECT_EQ(text(3), next);
    for (int i = 0; i < drawn.size(); ++i) EXPECT_FALSE(drawn[i].toObject()["mnemonic"].toBool()) << text(i);
  }
}

TEST_F(TrayTest, TextsAreCurrentWheneverAHostReadsThem) {
  store.items = {meeting("a", 10, 52, 11, 30, "Alpha")};
  host.startWatcher();
  start(at(10, 50));
  QString item = host.registeredItem();
  ASSERT_FALSE(item.isEmpty());
  std::vector<QString> first = host.labels(item);
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(first[2], "Free");
  EXPECT_EQ(first[4], "Alpha at 10:52");
  const MenuNode shown = host.layout(item);
  const int nowId = shown.children[1].id, nextId = shown.children[3].id;
  MenuUpdates updates;
  ASSERT_TRUE(host.bus.connect(item, host.menuPath(item), "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
                               &updates, SLOT(updated(QDBusMessage))));

  // Time passes as the program's clock ticks; nobody opens the menu. A host that keeps the menu
  // is told the new texts; one that reads it gets them.
  AppDelegate::tickModel(*model, at(10, 53));
  EXPECT_TRUE(spinUntil([&] { return updates.labels.size() >= 2; }));
  EXPECT_EQ(updates.labels[nowId], "Alpha until 11:30");
  EXPECT_EQ(updates.labels[nextId], "Nothing else today");
  std::vector<QString> later = host.labels(item);
  EXPECT_EQ(later[2], "Alpha until 11:30");
  EXPECT_EQ(later[4], "Nothing else today");

  // A setting changed elsewhere (the panel's menu) shows here too.
  Preferences prefs = model->prefs();
  prefs.clock = ClockStyle::twelve;
  model->setPrefs(prefs);
  MenuNode twelve = host.layout(item);
  EXPECT_NE(twelve.find("Alpha until 11:30 AM"), nullptr);
  ASSERT_NE(twelve.find("Day starts at 9:00 AM"), nullptr);
  EXPECT_NE(twelve.find("Day starts at 9:00 AM")->find("12:00 PM"), nullptr);
}

TEST_F(TrayTest, AnXEmbedTrayThatStartsLaterDocksTheIcon) {
  std::string program = findOnPath("trayer");
  if (program.empty()) GTEST_SKIP() << "trayer is not installed";
  start(at(10, 0));
  EXPECT_FALSE(status->shown());
  host.trayer =
      spawnProgram({program, "--edge", "top", "--align", "right", "--tint", "0x000000", "--transparent",
                    "true", "--alpha", "0", "--height", "24", "--widthtype", "request"},
                   {});
  ASSERT_GT(host.trayer, 0);
  ASSERT_TRUE(spinUntil([&] { return status->trayIcon() != nullptr; }, 10000));
  // The icon's window ends up inside the tray's.
  EXPECT_TRUE(spinUntil([&] { return test::embeddedIconWindow().has_value(); }, 10000));
}

}  // namespace
}  // namespace orvane

#include "TrayTests.moc"
