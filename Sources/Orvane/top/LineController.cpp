#include "Orvane/top/LineController.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cassert>
#include <chrono>
#include <cmath>

#include "Orvane/day/DayModel.h"
#include "Orvane/menu/SettingsMenu.h"
#include "Orvane/top/LineView.h"
#include "Orvane/top/NowTagWindow.h"
#include "Orvane/top/PanelInput.h"
#include "Orvane/top/PanelView.h"
#include "Orvane/top/PointerRegions.h"
#include "Orvane/top/WindowMotion.h"
#include "Orvane/views/Views.h"
#include "OrvaneCore/day/DayLayout.h"
#include "OrvaneCore/day/FullScreenHide.h"
#include "Platform/x11/FrameSource.h"
#include "Platform/x11/ScreenCoordinates.h"
#include "Platform/x11/X11.h"

namespace orvane {

namespace {

// The pointer counts as far from the top edge this many points below it.
constexpr double farBelowTop = 40;
constexpr double dwellRecheck = 0.15 + 0.02;
constexpr double fastReach = TopGeometry::fastReach;
constexpr double hitBelow = TopGeometry::hitBelow, hitHeight = TopGeometry::hitHeight;

}  // namespace

LineController::LineController(DayModel& model, SettingsMenu& settings, bool live,
                               std::unique_ptr<TopSensors> sensors, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      model(model),
      settings(settings),
      live(live),
      sensors_(std::move(sensors)),
      ownScheduler_(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(scheduler ? *scheduler : *ownScheduler_) {
  linePanel_ = std::make_unique<platform::FloatingPanel>(true);
  linePanel_->setContentView(new LineView(model));

  hoverPanel_ = std::make_unique<platform::FloatingPanel>(false);
  hoverPanel_->setMayBecomeKey(true);
  tag_ = std::make_unique<NowTagWindow>(live);
  regions_ = std::make_unique<PointerRegions>(*sensors_, *linePanel_, live);

  hoverPanel_->setHasShadow(true);
  // The undo ring runs out on the program's clock.
  container_ =
      new PanelContainerView(model, panelState_, nullptr, [this] { return sensors_->currentDate(); });
  hoverPanel_->setContentView(container_);

  panelMotion_ =
      std::make_unique<WindowMotion>(*hoverPanel_, WindowMotion::Style::slide(), Reveal::panel(), live);
  panelMotion_->gap = 0;

  // The panel's lower edge slides with its content.
  connect(panelMotion_.get(), &WindowMotion::applied, this, [this] {
    std::optional<Rect> content = panelMotion_->contentFrame();
    if (hoverPanel_->isVisible())
      emit panelMoved(content ? hoverPanel_->frame().minY() + content->maxY() : panelMotion_->place.maxY());
    else
      emit panelMoved(std::nullopt);
  });
  connect(panelMotion_.get(), &WindowMotion::hidden, this, [this] { emit panelMoved(std::nullopt); });

  // Losing the keyboard focus ends the naming of a block.
  hoverPanel_->installEventFilter(this);
  connect(container_->input(), &PanelInputView::escapePressed, this, &LineController::closePanel);

  if (live) startSources();
}

LineController::~LineController() {
  if (live) qApp->removeEventFilter(this);
  // The motions hold the windows; they go first.
  panelMotion_.reset();
  tag_.reset();
}

void LineController::startSources() {
  auto sample = [this] {
    Point p = pointer();
    if (lastPointer_ == p) return;
    lastPointer_ = p;
    pointerMoved();
  };
  // Moves anywhere on the screen come as events, gathered into one sample a frame; a pointer
  // at rest costs nothing. A desktop that sends none has the pointer sampled instead.
  moveTimer_.setSingleShot(true);
  moveTimer_.setInterval(pointerMoveMilliseconds);
  moveTimer_.setTimerType(Qt::PreciseTimer);
  connect(&moveTimer_, &QTimer::timeout, this, sample);
  movesPushed_ = sensors_->watchPointer([this] {
    movedSinceRead_ = true;
    if (!moveTimer_.isActive()) moveTimer_.start();
  });
  if (!movesPushed_) {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(pointerPollMilliseconds);
    poll->setTimerType(Qt::CoarseTimer);
    connect(poll.get(), &QTimer::timeout, this, sample);
    poll->start();
    timers_.push_back(std::move(poll));
  }

  // Right clicks on the panel open the settings.
  qApp->installEventFilter(this);

  auto every = [this](int ms, std::function<void()> work) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(ms);
    timer->setTimerType(Qt::CoarseTimer);
    connect(timer.get(), &QTimer::timeout, this, [work = std::move(work)] {
      assert(QThread::currentThread() == qApp->thread());
      work();
    });
    timer->start();
    timers_.push_back(std::move(timer));
  };
  every(250, [this] { tick(false); });
  // Full-screen states follow the desktop's property changes, a burst of them read once; a
  // desktop that reports none is read every second.
  desktopTimer_.setSingleShot(true);
  desktopTimer_.setInterval(0);
  connect(&desktopTimer_, &QTimer::timeout, this, [this] { refreshFullScreen(); });
  if (!sensors_->watchDesktop([this] {
        if (!desktopTimer_.isActive()) desktopTimer_.start();
      }))
    every(1000, [this] { refreshFullScreen(); });

  // Screens coming, going or changing size place everything again.
  auto watch = [this](QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { tick(true); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { tick(true); });
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
    watch(screen);
    tick(true);
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { tick(true); });
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { tick(true); });

  // A block that starts being named needs the keyboard.
  connect(&model, &DayModel::draftChanged, this, [this] {
    if (model.draft() && model.draft()->kind == DayModel::Draft::Kind::naming) {
      hoverPanel_->setKeyable(true);
      hoverPanel_->makeKeyWindow();
    }
  });

  connect(&model, &DayModel::changed, this, &LineController::refreshTag);

  refreshFullScreen();
  tick(false);
}

Point LineController::pointer() {
  // Where moves are pushed, a pointer that sent none since the last read is still there; it is
  // read again at least every second all the same, for a warp sends no move.
  const auto now = std::chrono::steady_clock::now();
  if (!movesPushed_ || movedSinceRead_ || !readPointer_ || now - readAt_ >= std::chrono::seconds(1)) {
    readPointer_ = sensors_->pointer();
    readAt_ = now;
    movedSinceRead_ = false;
  }
  return *readPointer_;
}

WindowMotion& LineController::tagMotion() {
  return tag_->motion();
}
NowTagView* LineController::tagView() const {
  return tag_->view();
}
platform::FloatingPanel* LineController::guardPanel() {
  return regions_->guard();
}

void LineController::setHidesTag(bool hides) {
  if (hidesTag_ == hides) return;
  hidesTag_ = hides;
  refreshTag();
}

void LineController::setHoldOpen(bool hold) {
  if (holdOpen_ == hold) return;
  holdOpen_ = hold;
  if (live) tick(true);
}

void LineController::tick(bool force) {
  if (!sensors_->hasScreen()) return;
  if (sensors_->lineGivesWay()) {
    giveWay();
    return;
  }
  if (std::exchange(givenWay_, false)) force = true;
  // The screen's identifier is read only when some screen shows a full-screen window.
  bool fullScreen = !fullScreenDisplays_.empty() &&
                    FullScreenHide::isFullScreen(sensors_->displayUUID(), fullScreenDisplays_);
  Rect frame = sensors_->screenFrame();
  // The free area reaching the top: the top panel hides itself.
  bool slides = fullScreen || sensors_->visibleFrame().minY() <= frame.minY();
  TopReading r;
  r.screen = frame;
  r.pointer = pointer();
  r.menuBarHeight = sensors_->menuBarHeight();
  r.menuBarSlides = slides;
  if (slides) {
    r.menuBarRead = sensors_->menuBarRead();
    if (!r.menuBarRead) {
      sensors_->refreshMenuBarIDs();
      r.menuBarRead = sensors_->menuBarRead();
    }
    r.topPanelAbsent = sensors_->topPanelAbsent();
  }
  r.now = sensors_->mediaTime();
  apply(r, force);
}

void LineController::apply(const TopReading& r, bool force) {
  const double h = r.menuBarHeight;
  // How far the pointer is below the screen's top edge.
  const double dy = r.pointer.y - r.screen.minY();
  const bool onScreen =
      r.screen.minX() <= r.pointer.x && r.pointer.x <= r.screen.maxX() && r.pointer.y <= r.screen.maxY();
  const bool nearTop = onScreen && dy >= -1;

  TopGeometry g;
  g.screen = r.screen;
  g.menuBarHeight = h;
  double c = 0;
  bool onLine = false;
  double dwell = TopRule::dwell(r.menuBarSlides);
  if (!r.menuBarSlides) {
    g.belowMenuBar = true;
    c = h;
    g.panelTop = h + 1;
    const bool inBand = dy > h + hitBelow - hitHeight && dy <= h + hitBelow;
    onLine = nearTop && inBand && r.screen.minX() <= r.pointer.x && r.pointer.x < r.screen.maxX();
  } else {
    // The line is reached through the sliding top panel itself.
    g.belowMenuBar = false;
    c = TopRule::menuBarBottom(r.menuBarRead, true, dy, h);
    g.panelTop = TopRule::panelTop(true, c, h);
    onLine = nearTop && TopRule::pointerInShownMenuBar(c, dy);
    // On a desktop with no panel at the top (none at all, or only one at the bottom) nothing
    // ever slides in, so the line at the top edge is the way in, with the usual dwell.
    if (!onLine && nearTop && r.menuBarRead == 0.0 && dy < TopGeometry::lineHeight) {
      onLine = true;
      dwell = HoverRule::dwell;
    }
  }
  const Rect place = g.panelPlace();

  const bool wasOpen = panelOpen_;
  // A closed panel never counts as being under the pointer.
  const bool onPanel = wasOpen && place.minX() <= r.pointer.x && r.pointer.x <= place.maxX() &&
                       TopRule::pointerOnPanel(dy, g.panelTop, TopGeometry::panelHeight, r.menuBarSlides, h);
  const bool busy = model.draft().has_value() || settings.isOpen;
  const bool open = hover_.update(onLine, onPanel, busy, r.now, dwell);
  panelOpen_ = open || holdOpen_;

  // Where no panel is at the top nothing slides in, and the dwell re-check and the pointer's
  // moves are enough.
  setFast(r.menuBarSlides && !r.topPanelAbsent &&
          ((nearTop && dy <= h + fastReach) || c > 0.5 || panelOpen_));

  // A pointer that comes to rest on the line opens the panel without moving again; each tick on
  // the line pushes the re-check back.
  if (onLine && live && !panelOpen_) {
    dwellWork_.reset();
    dwellWork_ = scheduler_.after(dwellRecheck, [this] {
      dwellWork_.reset();
      tick(false);
    });
  }

  const Rect line = g.lineFrame();
  const bool lineChanged = !geometry_ || geometry_->lineFrame() != line;
  const bool placeChanged = !geometry_ || geometry_->panelPlace() != place;
  geometry_ = g;

  if (lineChanged || placeChanged || force) emit geometryUpdated(g);

  regions_->update(r, g, c, panelOpen_, onLine || onPanel || line.contains(r.pointer), settings.isOpen);
  if (lineChanged || force || !linePanel_->isVisible()) {
    linePanel_->setFrame(line, true);
    linePanel_->orderFrontRegardless();
  }

  if (panelOpen_) {
    if (!wasOpen || force || placeChanged) showPanel(g);
  } else {
    if (wasOpen) {
      hoverPanel_->setKeyable(false);
      panelMotion_->hide();
      model.setSelectedID(std::nullopt);
      model.cancelDraft();
    }
    // A hiding or hidden panel keeps following the geometry.
    if (placeChanged) panelMotion_->move(place);
  }

  if (panelOpen_ != wasOpen || force || lineChanged) refreshTag();
}

void LineController::giveWay() {
  fastTimer_.reset();
  dwellWork_.reset();
  regions_->forgetLineAndPanel();
  if (std::exchange(givenWay_, true)) return;
  if (panelOpen_) closePanel();
  regions_->hideGuard();
  linePanel_->orderOut();
  refreshTag();
}

void LineController::setFast(bool on) {
  if (!on) {
    fastTimer_.reset();
    return;
  }
  if (!live || fastTimer_) return;
  fastTimer_ = std::make_unique<QTimer>();
  fastTimer_->setInterval(1000 / 60);
  fastTimer_->setTimerType(Qt::PreciseTimer);
  connect(fastTimer_.get(), &QTimer::timeout, this, [this] {
    assert(QThread::currentThread() == qApp->thread());
    tick(false);
  });
  fastTimer_->start();
}

void LineController::showPanel(const TopGeometry& g) {
  const Rect place = g.panelPlace();
  // A running show is not restarted.
  if (panelMotion_->reveal.isShowing) {
    panelMotion_->move(place);
    return;
  }
  if (!hoverPanel_->isVisible()) {
    model.setNow(sensors_->currentDate());
    model.setOpenPart(std::nullopt);
    panelState_.setHoveringNarrow(false);
  }
  panelMotion_->show(place);
  emit model.track(AnalyticsEvent::panelOpened());
}

void LineController::closePanel() {
  model.cancelDraft();
  hover_.close();
  if (holdOpen_) return;
  panelOpen_ = false;
  hoverPanel_->setKeyable(false);
  panelMotion_->hide();
  model.setSelectedID(std::nullopt);
  model.cancelDraft();
}

void LineController::refreshFullScreen() {
  std::set<std::string> now = sensors_->fullScreenDisplays().value_or(std::set<std::string>{});
  if (now == fullScreenDisplays_) return;
  fullScreenDisplays_ = std::move(now);
  tick(true);
}

void LineController::pointerMoved() {
  if (geometry_ && !panelOpen_ && !model.draft()) {
    bool far = pointer().y > geometry_->screen.minY() + farBelowTop;
    if (far && lastMoveWasFar_) return;
    lastMoveWasFar_ = far;
  }
  tick(false);
}

void LineController::windowDidResignKey() {
  if (model.draft() && model.draft()->kind == DayModel::Draft::Kind::naming) {
    model.finishNaming();
    tick(false);
  }
}

void LineController::showSettingsMenu(const QPoint& globalPos) {
  QMenu menu;
  settings.addItems(menu);
  // Transient for the panel it opens on, a window that exists, rather than for Qt's hidden one.
  menu.winId();
  if (QWindow* w = menu.windowHandle()) w->setTransientParent(hoverPanel_->windowHandle());
  // Where only our own windows see the input, the keyboard (Escape, the arrows) reaches the
  // menu only once one of them has it.
  const bool borrowKeys = sensors_->menusNeedKeyWindow() && !hoverPanel_->keyable();
  if (borrowKeys) {
    hoverPanel_->setKeyable(true);
    hoverPanel_->makeKeyWindow();
  }
  settings.isOpen = true;
  menu.exec(globalPos);
  settings.isOpen = false;
  if (borrowKeys && !(model.draft() && model.draft()->kind == DayModel::Draft::Kind::naming))
    hoverPanel_->setKeyable(false);
  tick(false);
}

bool LineController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == hoverPanel_.get() && event->type() == QEvent::WindowDeactivate) {
    // Keys that come through the panel's helper window leave it the key window.
    if (!hoverPanel_->isKeyWindow()) windowDidResignKey();
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* press = static_cast<QMouseEvent*>(event);
    if (widget && press->button() == Qt::RightButton && widget->window() == hoverPanel_.get()) {
      showSettingsMenu(press->globalPosition().toPoint());
      return true;
    }
  }
  return false;
}

void LineController::refreshTag() {
  tag_->refresh(model, geometry_, panelOpen_ || hidesTag_ || givenWay_);
}

}  // namespace orvane
