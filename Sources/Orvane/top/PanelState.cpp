/*
 * Holds the panel's guide gap and narrow-part hover flag; the input view sets the hover flag and
 * the timeline painter reads both.
 */
#include "Orvane/top/PanelState.h"

namespace orvane {

void PanelState::setGuideGap(std::optional<DateInterval> gap) {
  if (guideGap_ == gap) return;
  guideGap_ = gap;
  emit guideGapChanged();
  emit changed();
}

void PanelState::setHoveringNarrow(bool hovering) {
  if (hoveringNarrow_ == hovering) return;
  hoveringNarrow_ = hovering;
  emit hoveringNarrowChanged();
  emit changed();
}

}  // namespace orvane
