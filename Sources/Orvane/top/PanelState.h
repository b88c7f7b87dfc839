#pragma once
#include <QObject>
#include <optional>

#include "OrvaneCore/time/Date.h"

namespace orvane {

// What the drop-down panel shows beyond the day itself: the pointer over the narrow part, and
// the gap the first-run tour suggests for a first block. A field changes only when the new value
// differs; its signal and changed() follow once it is stored. Main thread only.
class PanelState : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const std::optional<DateInterval>& guideGap() const { return guideGap_; }
  void setGuideGap(std::optional<DateInterval> gap);
  bool hoveringNarrow() const { return hoveringNarrow_; }
  void setHoveringNarrow(bool hovering);

 signals:
  void changed();
  void guideGapChanged();
  void hoveringNarrowChanged();

 private:
  std::optional<DateInterval> guideGap_;
  bool hoveringNarrow_ = false;
};

}  // namespace orvane
