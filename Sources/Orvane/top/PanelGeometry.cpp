/*
 * Maps between dates and x positions on the panel's timeline, and places the label box and the
 * selected event's action button against those positions. Every mapping starts from axes(), which
 * runs from axisStart to the width minus axisEndInset and, with a split, hands that range to
 * DaySplit::axes to cut into a wide and a narrow part. Both the input view and the timeline
 * painter build one of these from the same width and split, so hit tests and drawing use identical
 * coordinates.
 */
#include "Orvane/top/PanelGeometry.h"

#include <algorithm>

#include "Orvane/day/DayModel.h"
#include "OrvaneCore/day/DayLayout.h"

namespace orvane {

DaySplit::Axes PanelGeometry::axes() const {
  double x1 = width - axisEndInset;
  // With no split there is one wide axis; the max keeps it from inverting on a narrow panel, e.g.
  // width 100 gives x1 = 76 and the axis [150, 150].
  if (!split) return {{axisStart, std::max(axisStart, x1)}, std::nullopt};
  return split->axes(axisStart, x1, gap);
}

std::optional<ClosedRange> PanelGeometry::narrowAxis() const {
  // No narrow axis unless the split itself has a narrow interval, whatever axes() would return.
  if (!split || !split->narrow) return std::nullopt;
  return axes().narrow;
}

double PanelGeometry::x(Date of, DateInterval span) const {
  ClosedRange w = wideAxis();
  return DayLayout::x(of, span, w.lowerBound, w.upperBound);
}

Date PanelGeometry::date(double atX, DateInterval span) const {
  ClosedRange w = wideAxis();
  return DayLayout::date(atX, span, w.lowerBound, w.upperBound);
}

bool PanelGeometry::inNarrowPart(double x) const {
  auto n = narrowAxis();
  // The narrow part takes presses up to 4 pt outside either end of its axis.
  return n && x >= n->lowerBound - narrowTolerance && x <= n->upperBound + narrowTolerance;
}

double PanelGeometry::xInEitherPart(Date date) const {
  if (!split) return axisStart;
  auto axis = narrowAxis();
  if (!split->narrow || !axis) return x(date, split->wide);
  const DateInterval& n = *split->narrow;
  // Dates that only the narrow part shows are interpolated linearly: narrow 17:00 for 2 h on axis
  // 600–700 puts 18:00 at 650. A zero or negative duration pins the date to the axis start.
  if (n.contains(date) && !split->wide.contains(date)) {
    if (!(n.duration > 0)) return axis->lowerBound;
    return axis->lowerBound + (axis->upperBound - axis->lowerBound) * ((date - n.start) / n.duration);
  }
  return x(date, split->wide);
}

double PanelGeometry::dragX(double x) const {
  if (!split || !split->narrow) return x;
  ClosedRange w = wideAxis();
  // Drags are clamped to the wide axis' end that faces the narrow part.
  if (split->narrowOnLeft()) return std::max(x, w.lowerBound);
  return std::min(x, w.upperBound);
}

PanelGeometry::LabelBox PanelGeometry::labelBox(double tileX, double tileRight) const {
  // Leading when the 300-pt box fits before the right margin, starting at the tile but never more
  // than a margin left of the wide axis. Otherwise trailing, ending at the tile's right or the
  // margin, whichever is further left: width 800, tileX 600 gives 900 > 792, so the box ends at
  // min(792, tileRight).
  if (tileX + labelWidth <= width - margin)
    return {Alignment::leading, std::max(tileX, wideAxis().lowerBound - margin)};
  return {Alignment::trailing, std::min(width - margin, tileRight) - labelWidth};
}

std::optional<PanelGeometry::Action> PanelGeometry::actionRect(const DayModel& model) const {
  if (model.draft() || !model.selectedID()) return std::nullopt;
  const auto& events = model.events();
  auto it = std::find_if(events.begin(), events.end(),
                         [&](const DayEvent& e) { return e.id == *model.selectedID(); });
  if (it == events.end()) return std::nullopt;
  const DayEvent& event = *it;
  // While a drag stretches the day the drag span sets the scale, matching what the timeline
  // paints.
  DateInterval span = model.dragSpan() ? *model.dragSpan() : model.split().wide;
  double tileX = x(std::max(span.start, event.start), span) + tileInset;
  double tileRight = x(std::min(span.end(), event.end), span);
  double w = event.kind == DayEvent::Kind::block ? blockActionWidth : meetingActionWidth;
  // The same leading-or-trailing rule as labelBox, using the button's width and the tile's right
  // edge less its inset.
  double left = tileX + w <= width - margin ? std::max(tileX, wideAxis().lowerBound - margin)
                                            : std::min(width - margin, tileRight - tileInset) - w;
  return Action{event, QRectF(left, actionTop, w, actionHeight)};
}

}  // namespace orvane
