#pragma once
#include <QRectF>
#include <optional>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/day/DaySplit.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

class DayModel;

// The horizontal layout of the panel's timeline, shared by what draws on it and what hit-tests
// it, so both agree to the point. Built afresh wherever needed from the panel's width and the
// model's split.
struct PanelGeometry {
  static constexpr double axisStart = 150;  // the left column lies before it
  static constexpr double axisEndInset = 24;
  static constexpr double gap = 22;        // between the wide and the narrow part
  static constexpr double leftmost = 142;  // leftmost label box or button without a split
  static constexpr double margin = 8;
  static constexpr double labelWidth = 300;
  static constexpr double actionTop = 58, actionHeight = 23;
  static constexpr double blockActionWidth = 84, meetingActionWidth = 128;
  static constexpr double tileInset = 2;
  static constexpr double narrowTolerance = 4;

  enum class Alignment { leading, trailing };
  struct LabelBox {
    Alignment alignment;
    double x;
    bool operator==(const LabelBox&) const = default;
  };
  struct Action {
    DayEvent event;
    QRectF rect;  // top-left origin
  };

  double width = 0;
  std::optional<DaySplit> split;

  PanelGeometry(double width, std::optional<DaySplit> split) : width(width), split(std::move(split)) {}

  DaySplit::Axes axes() const;
  ClosedRange wideAxis() const { return axes().wide; }
  std::optional<ClosedRange> narrowAxis() const;

  // Not clamped: dates outside the span land outside the wide axis.
  double x(Date of, DateInterval span) const;
  Date date(double atX, DateInterval span) const;
  bool inNarrowPart(double x) const;
  // The x of a date in whichever part shows it.
  double xInEitherPart(Date date) const;
  // A drag position kept out of the narrow part.
  double dragX(double x) const;
  // Where the 300-pt label box under a tile goes.
  LabelBox labelBox(double tileX, double tileRight) const;
  // The selected event and its button, absent while a block is edited or nothing is selected.
  std::optional<Action> actionRect(const DayModel& model) const;
};

}  // namespace orvane
