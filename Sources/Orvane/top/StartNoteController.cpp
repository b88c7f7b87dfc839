#include "Orvane/top/StartNoteController.h"

#include <QGuiApplication>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "Orvane/day/DayModel.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/ScreenGeometry.h"
#include "Orvane/top/WindowMotion.h"
#include "OrvaneCore/day/Reveal.h"
#include "OrvaneCore/day/StartNotes.h"
#include "Platform/desktop/DesktopShell.h"
#include "Platform/desktop/XWaylandShell.h"
#include "Platform/x11/ScreenCoordinates.h"

namespace orvane {

namespace {

// Moments older than this when a check finds them are dropped: a sleeping machine wakes to no
// backlog of notes.
constexpr double staleAfter = 60;

// How far the guard reaches beside and below the note: more than a quick hand moves between two
// of the compositor's pointer events.
constexpr double guardDepth = 48;

// The desktop's word on the pointer over the note: under XWayland the note window's own enter and
// leave, elsewhere the place the desktop reports. A pointer query would do under XWayland only
// while the pointer is over an X window, and keep the note open after it left for any other.
bool pointerOverNote(std::optional<Rect> place) {
  platform::DesktopShell& shell = platform::DesktopShell::instance();
  const QString name = QStringLiteral("note");
  shell.setRegion(name, place ? platform::toQt(*place).toAlignedRect() : QRect());
  return place && shell.pointerInside(name);
}

// While the pointer rests on the note where X sees it only over our own windows, a guard lies
// beside and below the note (the line is above), so a pointer leaving it straight for another
// program's window is seen leaving.
class NoteGuard {
 public:
  void place(std::optional<Rect> note, bool pointerHere) {
    platform::DesktopShell& shell = platform::DesktopShell::instance();
    if (!note || !pointerHere || shell.pointerSight() != platform::DesktopShell::PointerSight::OverOwnWindows) {
      guard_.hide();
      return;
    }
    const Rect frame{note->x - guardDepth, note->y, note->width + 2 * guardDepth, note->height + guardDepth};
    QRegion region(0, 0, int(std::ceil(frame.width)), int(std::ceil(frame.height)));
    region -= QRect(int(guardDepth), 0, int(std::lround(note->width)), int(std::lround(note->height)));
    guard_.show(frame, region);
  }

 private:
  platform::PointerGuard guard_{[](QWindow* w) { platform::DesktopShell::instance().ignorePointerOver(w); }};
};

}  // namespace

StartNoteController::StartNoteController(DayModel& model, platform::Clock now)
    : StartNoteController(model, std::move(now), Environment()) {}

StartNoteController::StartNoteController(DayModel& model, platform::Clock now, Environment environment,
                                         QObject* parent)
    : QObject(parent),
      model_(model),
      now_(std::move(now)),
      env_(std::move(environment)),
      ownScheduler_(env_.scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(env_.scheduler ? *env_.scheduler : *ownScheduler_) {
  if (!env_.pointerOver)
    env_.pointerOver = [guard = std::make_shared<NoteGuard>()](std::optional<Rect> place) {
      const bool over = pointerOverNote(place);
      guard->place(place, over);
      return over;
    };
  if (!env_.placement) env_.placement = screenPlacement;
  lastCheck_ = now_();
  scheduleCheck();
}

StartNoteController::~StartNoteController() {
  // The motion holds the window; it goes first.
  motion_.reset();
}

StartNoteView* StartNoteController::view() const {
  return host_ ? host_->rootView() : nullptr;
}

void StartNoteController::scheduleCheck() {
  // Replacing the handle from inside its own work is allowed; the next poll is set up first.
  checkTimer_ = scheduler_.after(checkInterval, [this] {
    scheduleCheck();
    check();
  });
}

void StartNoteController::scheduleFrame() {
  frameTimer_ = scheduler_.after(frame, [this] {
    // The countdown takes the time that really passed: a timer is armed again only after it
    // ran, so counting whole frames would add each frame's lateness to the note's life.
    double now = scheduler_.elapsed(), dt = now - lastFrame_;
    lastFrame_ = now;
    scheduleFrame();
    advance(dt);
  });
}

void StartNoteController::check() {
  Date now = now_();
  const Preferences& p = model_.prefs();
  std::vector<DayEvent> heads, starts;
  if (p.noteBefore)
    heads = StartNotes::headsUpDue(model_.events(), lastCheck_, now, StartNotes::headsUpLead, staleAfter);
  if (p.noteAtStart) starts = StartNotes::due(model_.events(), lastCheck_, now, staleAfter);
  // Also with both switches off, so switching one on later brings no backlog.
  lastCheck_ = now;

  std::vector<Note> notes;
  for (DayEvent& e : heads) notes.push_back({std::move(e), NoteKind::headsUp});
  for (DayEvent& e : starts) notes.push_back({std::move(e), NoteKind::start});
  for (Note& n : notes) {
    if (showing_ == n || std::find(queue_.begin(), queue_.end(), n) != queue_.end()) continue;
    queue_.push_back(std::move(n));
  }
  if (!showing_) showNext();
}

Rect StartNoteController::noteFrame(const Placement& placement, double width, double height) {
  double x = std::round(placement.frame.midX() - width / 2);
  double y = placement.frame.minY() + (placement.belowMenuBar ? placement.menuBarHeight : 0) + 12;
  return Rect{x, y, width, height};
}

std::optional<StartNoteController::Placement> StartNoteController::screenPlacement() {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return std::nullopt;
  const QScreen& screen = *screens.first();
  Rect frame = platform::frame(screen);
  return Placement{frame, menuBarHeight(screen), platform::visibleFrame(screen).minY() > frame.minY()};
}

void StartNoteController::showNext() {
  if (queue_.empty()) return;
  std::optional<Placement> placement = env_.placement();
  if (!placement) return;
  // Before the line's first tick there is no geometry; the screen's own frame serves.
  if (line_ && line_->geometry()) {
    const TopGeometry& g = *line_->geometry();
    placement = Placement{g.screen, g.menuBarHeight, g.belowMenuBar};
  }

  Note note = std::move(queue_.front());
  queue_.pop_front();
  showing_ = note;
  left_ = life;
  countdown_.setRemaining(1);

  QPointer<StartNoteController> self(this);
  auto* view = new StartNoteView(
      note.event, note.kind, model_.prefs().clock, countdown_, false,
      [self] {
        if (self) self->close();
      },
      model_.calendar());
  if (panel_ && host_ && motion_) {
    host_->setRootView(view);
  } else {
    panel_ = std::make_unique<platform::FloatingPanel>(false);
    panel_->setRole(platform::FloatingPanel::Role::Notification);
    panel_->setHasShadow(true);
    host_ = new platform::ViewHost<StartNoteView>(view);
    panel_->setContentView(host_);
    motion_ = std::make_unique<WindowMotion>(*panel_, WindowMotion::Style::slide(), Reveal::note(), true,
                                             env_.frames ? env_.frames() : nullptr);
  }

  QSize size = host_->fittingSize();
  // The gap lets the note slide out from under the bottom edge of the line.
  motion_->gap = model_.prefs().thickLine ? 4 : 8;
  motion_->show(noteFrame(*placement, size.width(), size.height()));
  lastFrame_ = scheduler_.elapsed();
  scheduleFrame();
}

void StartNoteController::advance(double dt) {
  if (!showing_ || !motion_) return;
  // The countdown stands still while the pointer rests on the note.
  if (env_.pointerOver(motion_->place)) return;
  left_ -= dt;
  if (left_ <= 0)
    close();
  else
    countdown_.setRemaining(left_ / life);
}

void StartNoteController::close() {
  frameTimer_.reset();
  showing_.reset();
  env_.pointerOver(std::nullopt);
  if (motion_) motion_->hide();
  pauseTimer_ = scheduler_.after(pause, [this] {
    if (!showing_) showNext();
  });
}

}  // namespace orvane
