#pragma once
// The panel's timeline, painted from the day model on each pass: the hours, the day's edges,
// the narrow part, the tiles with their labels, the guide gap, the now mark, and the label box
// of the block being edited.
#include <QColor>
#include <QRectF>
#include <optional>
#include <string>
#include <vector>

#include "Orvane/top/PanelGeometry.h"
#include "OrvaneCore/day/DayLayout.h"

class QPainter;

namespace orvane {

class DayModel;
class PanelState;

class PanelTimeline {
 public:
  // The tiles' band.
  static constexpr double tileTop = 9, tileHeight = 46;

  // The fill of a tile, and of a bar in the narrow part, by its state and kind.
  static QColor tileColour(TimeState state, DayEvent::Kind kind);
  // Whether an hour label at x keeps clear of the selection button's rectangle by 4 pt.
  static bool hourLabelClear(double x, const std::optional<QRectF>& button);

  // Where the label box of the edited block goes: its ground, the name field's frame (empty
  // unless naming) and the left end of the time range.
  struct EditLabelLayout {
    QRectF ground;
    QRectF field;
    double rangeX = 0;
  };

  // `snapshot`: the name of a block being named is painted, not left to the live field.
  // `narrowHover`: how far the narrow part's hover ground has come in (0 to 1).
  PanelTimeline(const DayModel& model, const PanelState& state, bool snapshot, double narrowHover);

  void paint(QPainter& p, const PanelGeometry& geometry) const;
  // The label box of the block being edited; absent when none is.
  std::optional<EditLabelLayout> editLabelLayout(const PanelGeometry& geometry) const;

 private:
  // What the timeline shows on this pass.
  struct Timeline {
    DateInterval span;
    ClosedRange axis;
    std::optional<std::string> activeID;
    std::vector<PanelItem> items;
  };
  Timeline timeline(const PanelGeometry& geometry) const;
  EditLabelLayout editLabelLayout(const PanelItem& item, const PanelGeometry& geometry) const;
  void editLabel(QPainter& p, const DayEvent& event, const EditLabelLayout& layout) const;
  void hourScale(QPainter& p, const PanelGeometry& geometry, DateInterval span, Date hour,
                 const std::optional<QRectF>& under) const;
  void dayEdges(QPainter& p, const PanelGeometry& geometry, DateInterval span) const;
  void narrowPart(QPainter& p, const PanelGeometry& geometry) const;
  void tile(QPainter& p, const PanelItem& item, bool highlighted, bool editing) const;
  void itemView(QPainter& p, const PanelItem& item, const PanelGeometry& geometry) const;
  bool isActive(const std::string& id) const;

  const DayModel& model_;
  const PanelState& state_;
  bool snapshot_;
  double narrowHover_;
};

}  // namespace orvane
