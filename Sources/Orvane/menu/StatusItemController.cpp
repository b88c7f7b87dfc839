#include "Orvane/menu/StatusItemController.h"

#include <xcb/xcb.h>

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Orvane/day/DayModel.h"
#include "OrvaneCore/day/DayLayout.h"
#include "Platform/desktop/DesktopShell.h"
#include "Platform/system/SystemLog.h"
#include "Platform/tray/DBusMenuExporter.h"
#include "Platform/tray/StatusNotifierItem.h"
#include "Platform/x11/X11.h"

namespace orvane {

namespace {

constexpr const char* watcherService = platform::StatusNotifierItem::watcherService;

// The glyph: a light horizon bar with a rising sun, ringed by a dark edge, so that either the
// glyph or its edge stands out from black, grey and white panels.
const QColor glyphColour(0xef, 0xf0, 0xf1);
const QColor edgeColour(0x23, 0x26, 0x29);

QPixmap drawGlyph(int pixels) {
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  double scale = double(pixels) / StatusItemController::iconPoints;
  painter.scale(scale, scale);
  // Drawn with y growing downwards: the bar's bottom edge lies 5 pt above the image's.
  QPainterPath shape;
  shape.setFillRule(Qt::WindingFill);
  shape.addRoundedRect(QRectF(1, 18 - 5 - 2, 16, 2), 1, 1);
  // The sun: the upper half of a disc of radius 5 centred 1 pt above the bar's top edge.
  QPointF centre(9, 18 - 8);
  shape.moveTo(centre);
  shape.arcTo(QRectF(centre.x() - 5, centre.y() - 5, 10, 10), 180, -180);
  shape.closeSubpath();
  // The edge: a 2 pt stroke whose inner half the glyph covers again.
  painter.strokePath(shape.simplified(), QPen(edgeColour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.fillPath(shape, glyphColour);
  painter.end();
  return pixmap;
}

// Our drawn pixmaps, under the name of the installed symbolic icon when the icon theme has it:
// a tray host that looks icons up by name (and recolours symbolic ones for its panel) uses the
// name; every other host, and the XEmbed tray, gets the pixmaps.
class GlyphEngine : public QIconEngine {
 public:
  explicit GlyphEngine(QString name) : name_(std::move(name)) {
    // 1x and 2x of the usual panel icon sizes.
    for (int size : {16, 18, 22, 24, 32, 36, 44, 48}) pixmaps_.push_back(drawGlyph(size));
  }

  QString iconName() override { return name_; }
  QString key() const override { return QStringLiteral("vantor-glyph"); }
  QIconEngine* clone() const override { return new GlyphEngine(*this); }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const QPixmap& p : pixmaps_) sizes.push_back(p.size());
    return sizes;
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
    QSize wanted = size * scale;
    int side = std::min(wanted.width(), wanted.height());
    for (const QPixmap& p : pixmaps_) {
      if (p.width() != side) continue;
      QPixmap out = p;
      out.setDevicePixelRatio(scale);
      return out;
    }
    QPixmap out = drawGlyph(std::max(side, 1));
    out.setDevicePixelRatio(scale);
    return out;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, dpr));
  }

 private:
  QString name_;
  std::vector<QPixmap> pixmaps_;
};

// A host speaks in the X screen's pixels, the menu is placed in device-independent ones; Qt keeps
// each screen's corner where it is and scales from there.
QPoint fromScreenPixels(QPoint p) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect logical = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    if (QRect(logical.topLeft(), logical.size() * ratio).contains(p))
      return logical.topLeft() + (p - logical.topLeft()) / ratio;
  }
  return p;
}

}  // namespace

StatusItemController::StatusItemController(DayModel& model, SettingsMenu& settings,
                                           std::function<Date()> clock, QObject* parent)
    : QObject(parent),
      model(model),
      settings(settings),
      clock_(std::move(clock)),
      menu_(std::make_unique<QMenu>()) {
  // Four day lines always; without calendar access the first alone is shown.
  for (int i = 0; i < 4; ++i) lineItems_.push_back(menu_->addAction(QString()));
  menu_->addSeparator();
  settingsItems_ = settings.addItems(*menu_);
  update();
  connect(&model, &DayModel::changed, this, &StatusItemController::update);
  connect(&settings, &SettingsMenu::loginChanged, this, &StatusItemController::update);
  // The items stay; opening the menu only moves the model to the present moment.
  connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItemController::menuNeedsUpdate);
  showWhenTrayRuns();
}

StatusItemController::~StatusItemController() = default;

void StatusItemController::menuNeedsUpdate() {
  model.setNow(clock_());
  // The login item is a file another program may change.
  update();
}

void StatusItemController::update() {
  std::vector<Line> current = lines(model);
  for (std::size_t i = 0; i < lineItems_.size(); ++i) {
    QAction* item = lineItems_[i];
    bool shown = i < current.size();
    item->setVisible(shown);
    if (!shown) continue;
    item->setText(SettingsMenu::menuText(current[i].label));
    // A header is greyed, like a section title; a line is enabled with nothing to run, so it
    // reads in the normal colour. (Many styles draw a titled section as a bare separator.)
    item->setEnabled(current[i].kind == Line::Kind::text);
  }
  settings.update(settingsItems_);
}

std::vector<StatusItemController::Line> StatusItemController::lines(const DayModel& model) {
  if (model.access() != Access::granted) return {Line::text("Vantor can't see your calendar")};
  ClockStyle style = model.prefs().clock;
  NowAndNext nowAndNext = DayLayout::nowAndNext(model.events(), model.now());
  std::vector<Line> out;
  out.push_back(Line::header("Now"));
  out.push_back(Line::text(nowAndNext.current
                               ? nowAndNext.current->title + " until " +
                                     Format::time(nowAndNext.current->end, style, model.calendar())
                               : "Free"));
  out.push_back(Line::header("Next"));
  out.push_back(Line::text(nowAndNext.next ? nowAndNext.next->title + " at " +
                                                 Format::time(nowAndNext.next->start, style, model.calendar())
                                           : "Nothing else today"));
  return out;
}

QIcon StatusItemController::icon() {
  // Looked up where hosts look for it, in the hicolor theme of the data folders; Qt's own theme
  // lookup sees an SVG only with its SVG plugin, which the program does not need otherwise.
  QString installed = QStandardPaths::locate(
      QStandardPaths::GenericDataLocation,
      QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(QLatin1String(themeIconName)));
  QString name = installed.isEmpty() ? QString() : QString::fromLatin1(themeIconName);
  return QIcon(new GlyphEngine(name));
}

bool StatusItemController::statusNotifierHostRunning() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcherService)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QString::fromLatin1(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
  // A watcher that hangs must not hold up the start.
  QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool StatusItemController::xembedTrayRunning() {
  xcb_connection_t* c = platform::x11::connection();
  if (!c) return false;
  int screen = 0;
  const char* display = std::getenv("DISPLAY");
  if (display) {
    const char* dot = std::strrchr(display, '.');
    const char* colon = std::strrchr(display, ':');
    if (dot && colon && dot > colon) screen = std::atoi(dot + 1);
  }
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, platform::x11::atom(name.c_str())), nullptr);
  bool owned = reply && reply->owner != XCB_NONE;
  free(reply);
  return owned;
}

void StatusItemController::showWhenTrayRuns() {
  // The kind of tray is picked once, when the icon is made: our StatusNotifierItem when a host
  // runs then, the XEmbed tray otherwise (Qt, too, settles its tray icon's kind once per process).
  // So the icon is made only once a tray runs, which lets a host that starts after us (as at
  // login) get it.
  if (statusNotifierHostRunning() || xembedTrayRunning()) {
    createItem();
    return;
  }
  platform::logInfo(
      "Vantor: no tray on this desktop. The settings are in the menu of a right-click on the open "
      "panel (move the pointer to the line at the top of the screen).");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(watcherService), bus,
                                                     QDBusServiceWatcher::WatchForRegistration);
    connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, &StatusItemController::trayMayRun);
    // The watcher may come first and its host a moment later.
    bus.connect(QString(), QStringLiteral("/StatusNotifierWatcher"), QString::fromLatin1(watcherService),
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(trayMayRun()));
  }
  // An XEmbed tray announces itself only to windows that listen on the root; asking now and then
  // is simpler, and stops once the icon is made. Off X11 there is no XEmbed tray.
  trayPoll_.setInterval(3000);
  trayPoll_.setTimerType(Qt::CoarseTimer);
  connect(&trayPoll_, &QTimer::timeout, this, [this] {
    if (xembedTrayRunning()) trayMayRun();
  });
  if (platform::x11::connection()) trayPoll_.start();
}

void StatusItemController::trayMayRun() {
  if (shown() || !(statusNotifierHostRunning() || xembedTrayRunning())) return;
  trayPoll_.stop();
  watcher_.reset();
  createItem();
}

void StatusItemController::createItem() {
  // A host on the bus draws the exported menu itself, in the panel's colours, where the panel
  // wants it; a host that asks us instead passes the place of its click.
  if (statusNotifierHostRunning()) {
    auto item = std::make_unique<platform::StatusNotifierItem>(QStringLiteral("vantor"), QStringLiteral("Vantor"),
                                                                 icon(), *menu_);
    item->menuExporter().aboutToShow = [this] { menuNeedsUpdate(); };
    connect(item.get(), &platform::StatusNotifierItem::menuRequested, this,
            [this](QPoint at) { openMenu(fromScreenPixels(at)); });
    if (item->registerItem()) {
      notifierItem_ = std::move(item);
      return;
    }
  }
  trayIcon_ = std::make_unique<QSystemTrayIcon>();
  trayIcon_->setIcon(icon());
  trayIcon_->setToolTip(QStringLiteral("Vantor"));
  trayIcon_->setContextMenu(menu_.get());
  // The XEmbed tray: a plain click opens the menu too, as the right-click does, where the click
  // on our icon was.
  connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) openMenu(QCursor::pos());
  });
  trayIcon_->show();
}

void StatusItemController::openMenu(QPoint at) {
  platform::DesktopShell::instance().popUp(*menu_, at);
}

}  // namespace orvane
