/*
 * Connects each listed change signal of the model, and of the panel state when one is given, to a
 * lambda that appends a fixed name to `names`, so a test can check which notifications fired, how
 * often and in what order. Every connection uses `context_` as its context object, so all of them
 * end when the log is destroyed.
 */
#include "DayModelFixture.h"

#include <algorithm>

namespace orvane::test {

SignalLog::SignalLog(DayModel& model, PanelState* panel) {
  auto on = [&](void (DayModel::*signal)(), const char* name) {
    QObject::connect(&model, signal, &context_, [this, name] { names.push_back(name); });
  };
  on(&DayModel::eventsChanged, "events");
  on(&DayModel::nowChanged, "now");
  on(&DayModel::accessChanged, "access");
  on(&DayModel::workHoursChanged, "workHours");
  on(&DayModel::darkChanged, "dark");
  on(&DayModel::prefsChanged, "prefs");
  on(&DayModel::draftChanged, "draft");
  on(&DayModel::draftNameChanged, "draftName");
  on(&DayModel::selectedIDChanged, "selectedID");
  on(&DayModel::noticeChanged, "notice");
  on(&DayModel::sampleChanged, "sample");
  on(&DayModel::openPartChanged, "openPart");
  on(&DayModel::dragSpanChanged, "dragSpan");
  if (!panel) return;
  auto onPanel = [&](void (PanelState::*signal)(), const char* name) {
    QObject::connect(panel, signal, &context_, [this, name] { names.push_back(name); });
  };
  onPanel(&PanelState::guideGapChanged, "guideGap");
  onPanel(&PanelState::hoveringNarrowChanged, "hoveringNarrow");
}

// Counts exact matches only: two nowChanged emissions give count("now") == 2, and an unknown name
// gives 0.
int SignalLog::count(const std::string& name) const {
  return int(std::count(names.begin(), names.end(), name));
}

}  // namespace orvane::test
