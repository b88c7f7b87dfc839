#pragma once
// Pointer and keyboard input on the drop-down panel's timeline: a transparent view laid over
// the panel view that turns presses, drags and releases into the day model's block operations
// (create across free time, move by a block's middle, resize by its edges), selects events,
// opens the other part of a split day, shows the matching cursor and handles Delete and Escape.
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orvane/top/PanelGeometry.h"
#include "OrvaneCore/day/BlockRules.h"
#include "OrvaneCore/time/Date.h"
#include "Platform/system/Clock.h"

namespace orvane {

class DayModel;
class PanelState;
class PanelView;
class ScheduledWork;
class Scheduler;

class PanelInputView : public QWidget {
  Q_OBJECT

 public:
  // What lies under the pointer on the timeline.
  struct Target {
    enum class Kind { gap, block, meeting, narrowPart, none };
    Kind kind = Kind::none;
    Date time;                             // gap: the moment of free time
    std::string id;                        // block, meeting
    std::optional<BlockRules::Edge> edge;  // block: the edge under the pointer, none for its middle

    static Target gap(Date time) { return {Kind::gap, time, {}, std::nullopt}; }
    static Target block(std::string id, std::optional<BlockRules::Edge> edge) {
      return {Kind::block, {}, std::move(id), edge};
    }
    static Target meeting(std::string id) { return {Kind::meeting, {}, std::move(id), std::nullopt}; }
    static Target narrowPart() { return {Kind::narrowPart, {}, {}, std::nullopt}; }
    static Target none() { return {}; }

    bool operator==(const Target&) const = default;
  };

  // Left of this x lies the panel's left column, whose controls take their own clicks.
  static constexpr double leftColumnEnd = 142;
  // How far a press moves before it becomes a drag.
  static constexpr double dragDistance = 3;
  // How far past the wide axis' end a held drag stretches the day later, and how often.
  static constexpr double lateOverrun = 6;
  static constexpr TimeInterval lateInterval = 0.7;

  // The model and the scheduler must outlive the view. Without a scheduler the view keeps Qt
  // timers of its own.
  PanelInputView(DayModel& model, PanelState& state, Scheduler* scheduler = nullptr,
                 QWidget* parent = nullptr);
  ~PanelInputView() override;

  // The panel view below, which eases the switch between the parts of a split day.
  void setPanelView(PanelView* view) { view_ = view; }

  // Whether a press at the point (in the view's own coordinates) is this view's; every other
  // press reaches the panel view below. The view's mask follows this.
  bool hitTest(QPointF point) const;
  Target target(double atX) const;
  // The name field under a block being named, which takes its own clicks.
  std::optional<QRectF> nameFieldRect() const;

  bool dragging() const { return dragging_; }
  // Whether a drag is held past the wide axis' end and the day stretches later on a timer.
  bool stretching() const { return lateTimer_ != nullptr; }

 signals:
  // Escape with nothing to cancel or deselect (the panel's owner closes the panel).
  void escapePressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Down {
    QPointF point;
    Date time;
    Target target;
  };

  PanelGeometry geometry() const;
  DateInterval span() const;
  void apply(QPointF point);
  void pushLater();
  void lateTick();
  void clicked(const Target& target);
  void updateCursor(QPointF point);
  void setHoveringNarrow(bool hovering);
  void updateMask();

  DayModel& model_;
  PanelState& state_;
  PanelView* view_ = nullptr;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler& scheduler_;
  std::optional<Down> down_;
  bool dragging_ = false;
  QPointF lastPoint_;
  std::unique_ptr<ScheduledWork> lateTimer_;
};

// The panel window's content: the panel view with the input view laid over it.
class PanelContainerView : public QWidget {
 public:
  // The model and the state must outlive the view; `clock` drains the undo ring (PanelView).
  PanelContainerView(DayModel& model, PanelState& state, Scheduler* scheduler = nullptr,
                     platform::Clock clock = {}, QWidget* parent = nullptr);

  DayModel& model() const { return model_; }
  PanelInputView* input() const { return input_; }
  PanelView* panelView() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  DayModel& model_;
  PanelView* view_;
  PanelInputView* input_;
};

}  // namespace orvane
