/*
 * Turns pointer and key input on the panel timeline into day-model calls, over a PanelView that
 * draws the day. A press records a Down holding the point, its date and the target under it.
 * Moving past dragDistance starts a model drag, and apply maps each position to dragNew,
 * dragResize or dragMove. Holding past the wide axis' end starts a scheduler loop that stretches
 * the day later. Release ends the drag, toggles the split's open part, or counts as a click. The
 * mask mirrors hitTest and is recomputed on model signals and resizes, so presses the view does
 * not take reach the panel view below.
 */
#include "Orvane/top/PanelInput.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegion>
#include <algorithm>
#include <cmath>

#include "Orvane/calendar/CalendarStore.h"
#include "Orvane/day/DayModel.h"
#include "Orvane/day/Scheduler.h"
#include "Orvane/top/PanelState.h"
#include "Orvane/top/PanelView.h"
#include "Platform/x11/FloatingPanel.h"

namespace orvane {

PanelInputView::PanelInputView(DayModel& model, PanelState& state, Scheduler* scheduler, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      ownScheduler_(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(scheduler ? *scheduler : *ownScheduler_) {
  // The view paints nothing of its own over the panel view; mouse tracking lets plain moves update
  // the cursor and the narrow hover.
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  // Focus, and so keys, come only from a click on the view.
  setFocusPolicy(Qt::ClickFocus);
  // What the view takes changes with the access, the draft, the selection and the day's shape.
  for (auto signal : {&DayModel::accessChanged, &DayModel::eventsChanged, &DayModel::nowChanged,
                      &DayModel::workHoursChanged, &DayModel::draftChanged, &DayModel::selectedIDChanged,
                      &DayModel::sampleChanged, &DayModel::openPartChanged, &DayModel::dragSpanChanged})
    connect(&model_, signal, this, &PanelInputView::updateMask);
  // Sets the first mask, since no model signal may arrive before the first press.
  updateMask();
}

PanelInputView::~PanelInputView() = default;

PanelGeometry PanelInputView::geometry() const {
  return PanelGeometry(width(), model_.split());
}

DateInterval PanelInputView::span() const {
  return model_.dragSpan() ? *model_.dragSpan() : model_.split().wide;
}

// Hit testing.

bool PanelInputView::hitTest(QPointF point) const {
  if (!QRectF(rect()).contains(point)) return false;
  if (model_.access() != Access::granted) return false;
  if (point.x() < leftColumnEnd) return false;
  // The name field and the action button take their own clicks, so presses on them fall through.
  if (auto name = nameFieldRect(); name && name->contains(point)) return false;
  if (auto action = geometry().actionRect(model_); action && action->rect.contains(point)) return false;
  return true;
}

// The mask lets every press the view does not take fall through to the panel view below.
void PanelInputView::updateMask() {
  QRegion region;
  if (model_.access() == Access::granted) {
    // The same region hitTest accepts: the whole view minus the left column, the name field and
    // the action button, and nothing without granted access.
    region = QRegion(rect()) - QRegion(0, 0, int(leftColumnEnd), height());
    if (auto name = nameFieldRect()) region -= name->toAlignedRect();
    if (auto action = geometry().actionRect(model_)) region -= action->rect.toAlignedRect();
  }
  // An empty mask would mean no mask at all.
  setAttribute(Qt::WA_TransparentForMouseEvents, region.isEmpty());
  if (!region.isEmpty()) setMask(region);
}

std::optional<QRectF> PanelInputView::nameFieldRect() const {
  const auto& draft = model_.draft();
  if (!draft || draft->kind != DayModel::Draft::Kind::naming) return std::nullopt;
  PanelGeometry g = geometry();
  DateInterval s = span();
  // The tile is inset on both sides, and the 22-pt-high field sits in the label box at the action
  // row.
  double tileX = g.x(draft->interval.start, s) + PanelGeometry::tileInset;
  double tileRight = g.x(draft->interval.end(), s) - PanelGeometry::tileInset;
  return QRectF(g.labelBox(tileX, tileRight).x, PanelGeometry::actionTop, PanelGeometry::labelWidth, 22);
}

PanelInputView::Target PanelInputView::target(double x) const {
  PanelGeometry g = geometry();
  // The narrow part is tested before any event, so events never shadow it.
  if (g.inNarrowPart(x)) return Target::narrowPart();
  DateInterval s = span();
  Date t = g.date(x, s);
  std::optional<std::string> meeting;
  const auto& events = model_.events();
  // From the last event: the one drawn on top wins, and any block wins over meetings.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const DayEvent& e = *it;
    // Events wholly outside the shown span are skipped.
    if (!(e.end > s.start && e.start < s.end())) continue;
    double left = g.x(std::max(s.start, e.start), s);
    double right = g.x(std::min(s.end(), e.end), s);
    // One point of slack on each side makes thin tiles easier to hit.
    if (!(left - 1 <= x && x <= right + 1)) continue;
    if (e.kind == DayEvent::Kind::block) {
      // The edge zone is 6 pt, or a third of a narrower block: a 12-pt block gets 4-pt edges and a
      // 4-pt middle to move by.
      double zone = std::min(6.0, (right - left) / 3);
      std::optional<BlockRules::Edge> edge;
      if (x <= left + zone)
        edge = BlockRules::Edge::start;
      else if (x >= right - zone)
        edge = BlockRules::Edge::end;
      return Target::block(e.id, edge);
    }
    // The topmost meeting is remembered but the scan goes on, since a block lower down still wins.
    if (!meeting) meeting = e.id;
  }
  if (meeting) return Target::meeting(*meeting);
  // Free time only inside the half-open span; past its end the press hits nothing.
  if (s.start <= t && t < s.end()) return Target::gap(t);
  return Target::none();
}

// Pointer.

void PanelInputView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  QPointF point = event->position();
  // Any left press ends a naming draft first.
  model_.finishNaming();
  // The panel takes no keys until asked, so that opening it never steals the typing elsewhere.
  if (auto* panel = dynamic_cast<platform::FloatingPanel*>(window())) {
    panel->setKeyable(true);
    panel->makeKeyWindow();
  }
  setFocus(Qt::MouseFocusReason);
  // The press date is kept so a move drag shifts by the distance from where it started.
  down_ = Down{point, geometry().date(point.x(), span()), target(point.x())};
  dragging_ = false;
}

void PanelInputView::mouseMoveEvent(QMouseEvent* event) {
  QPointF point = event->position();
  if (!down_) {
    updateCursor(point);
    return;
  }
  if (!dragging_) {
    QPointF d = point - down_->point;
    // Under 3 pt of travel the press stays a click.
    if (std::hypot(d.x(), d.y()) < dragDistance) return;
    model_.beginDrag();
  }
  dragging_ = true;
  lastPoint_ = point;
  apply(point);
  // Starts the stretch loop only when none is running; lateTick keeps it going.
  if (point.x() > geometry().wideAxis().upperBound + lateOverrun && !lateTimer_) pushLater();
}

void PanelInputView::apply(QPointF point) {
  if (!down_) return;
  PanelGeometry g = geometry();
  // dragX keeps the drag out of the narrow part before the x becomes a date.
  Date t = g.date(g.dragX(point.x()), span());
  const Target& target = down_->target;
  switch (target.kind) {
    case Target::Kind::gap:
      model_.dragNew(target.time, t);
      break;
    case Target::Kind::block:
      if (target.edge) {
        model_.dragResize(target.id, *target.edge, t);
      } else {
        setCursor(Qt::ClosedHandCursor);
        // Moves by the time between the press and the pointer, so the block keeps its offset under
        // the pointer.
        model_.dragMove(target.id, t - down_->time);
      }
      break;
    case Target::Kind::meeting:
    case Target::Kind::narrowPart:
    case Target::Kind::none:
      break;
  }
}

void PanelInputView::pushLater() {
  // Stops when the model will not stretch any further; otherwise the drag is reapplied at the last
  // point against the longer span.
  if (!model_.stretchDragLater()) return;
  apply(lastPoint_);
  lateTimer_ = scheduler_.after(lateInterval, [this] { lateTick(); });
}

// The handle belongs to the view, so the tick never runs once the view is gone.
void PanelInputView::lateTick() {
  // Repeats only while the drag is held past the axis end and the model still stretches; otherwise
  // dropping the handle ends stretching().
  if (dragging_ && lastPoint_.x() > geometry().wideAxis().upperBound + lateOverrun &&
      model_.stretchDragLater()) {
    apply(lastPoint_);
    lateTimer_ = scheduler_.after(lateInterval, [this] { lateTick(); });
  } else {
    lateTimer_.reset();
  }
}

void PanelInputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  QPointF point = event->position();
  // The press is taken out before the state is cleared, so the branches below still see it.
  std::optional<Down> down = std::move(down_);
  bool wasDragging = dragging_;
  // Cleared before the model hears of the release, so the cursor below follows the pointer again.
  down_.reset();
  dragging_ = false;
  // Dropping the timer handle stops any stretch loop.
  lateTimer_.reset();
  if (!down) return;
  if (wasDragging) {
    model_.endDrag();
    updateCursor(point);
  } else if (down->target.kind == Target::Kind::narrowPart &&
             target(point.x()).kind == Target::Kind::narrowPart) {
    if (auto open = model_.split().open) {
      if (view_) view_->animateSplitToggle();
      model_.cancelDraft();
      model_.setSelectedID(std::nullopt);
      // Opens whichever part is not open now, after dropping the draft and the selection.
      model_.setOpenPart(*open == DayPart::work ? DayPart::afterWork : DayPart::work);
    }
    updateCursor(point);
  } else {
    clicked(down->target);
  }
}

void PanelInputView::clicked(const Target& target) {
  switch (target.kind) {
    case Target::Kind::gap:
    case Target::Kind::none:
      model_.setSelectedID(std::nullopt);
      break;
    case Target::Kind::narrowPart:
      break;
    case Target::Kind::block:
    case Target::Kind::meeting:
      // Clicking the selected event again deselects it.
      if (model_.selectedID() == target.id)
        model_.select(std::nullopt);
      else
        model_.select(target.id);
      break;
  }
}

void PanelInputView::updateCursor(QPointF point) {
  // During a drag the cursor stays as apply set it.
  if (dragging_) return;
  Target t = target(point.x());
  setHoveringNarrow(t.kind == Target::Kind::narrowPart);
  switch (t.kind) {
    case Target::Kind::block:
      setCursor(t.edge ? Qt::SizeHorCursor : Qt::OpenHandCursor);
      break;
    case Target::Kind::narrowPart:
      setCursor(Qt::PointingHandCursor);
      break;
    case Target::Kind::gap:
    case Target::Kind::meeting:
    case Target::Kind::none:
      setCursor(Qt::ArrowCursor);
      break;
  }
}

void PanelInputView::setHoveringNarrow(bool hovering) {
  state_.setHoveringNarrow(hovering);
}

void PanelInputView::leaveEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  setHoveringNarrow(false);
  QWidget::leaveEvent(event);
}

// Keyboard.

void PanelInputView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      model_.deleteSelected();
      return;
    case Qt::Key_Escape:
      // Escape cancels a draft first, then a selection, and only then leaves the panel to its
      // owner.
      if (model_.draft())
        model_.cancelDraft();
      else if (model_.selectedID())
        model_.setSelectedID(std::nullopt);
      else
        emit escapePressed();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void PanelInputView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The mask's region depends on the size, so it is rebuilt after each resize.
  updateMask();
}

// The container.

PanelContainerView::PanelContainerView(DayModel& model, PanelState& state, Scheduler* scheduler,
                                       platform::Clock clock, QWidget* parent)
    : QWidget(parent), model_(model) {
  // The panel view is created first so the input view, added after it, lies over it.
  view_ = new PanelView(model, state, false, false, std::move(clock), this);
  connect(view_, &PanelView::openSettings, this, [this] {
    // openSettings returns a message only when opening fails, and the model shows it.
    if (std::optional<std::string> failed = CalendarAccess::openSettings()) model_.showFailure(*failed);
  });
  // Added second, so it lies on top.
  input_ = new PanelInputView(model, state, scheduler, this);
  input_->setPanelView(view_);
}

void PanelContainerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Both children always fill the container, so their coordinates agree.
  view_->setGeometry(rect());
  input_->setGeometry(rect());
}

}  // namespace orvane
