/*
 * Checks, for each of the two PanelState setters, that its own signal and the general changed
 * signal fire once for a new value, after that value is stored, and not again when the same value
 * is set a second time.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <functional>

#include "Orvane/top/PanelState.h"

namespace orvane {
namespace {

TEST(PanelState, FieldsPublishAfterStoringAndOnlyWhenTheValueDiffers) {
  struct Row {
    const char* name;
    // A pointer to the signal member lets the same loop connect to each field's own signal.
    void (PanelState::*signal)();
    std::function<void(PanelState&)> assign;
    std::function<bool(const PanelState&)> holdsNew;
  };
  const DateInterval gap(Date(1000), Date(2800));
  const Row rows[] = {
      {"guideGap", &PanelState::guideGapChanged, [&](PanelState& s) { s.setGuideGap(gap); },
       [&](const PanelState& s) { return s.guideGap() == gap; }},
      {"hoveringNarrow", &PanelState::hoveringNarrowChanged, [](PanelState& s) { s.setHoveringNarrow(true); },
       [](const PanelState& s) { return s.hoveringNarrow(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PanelState state;
    int fieldSignals = 0, changedSignals = 0;
    bool sawNew = false;
    QObject::connect(&state, row.signal, [&] {
      ++fieldSignals;
      sawNew = row.holdsNew(state);
    });
    QObject::connect(&state, &PanelState::changed, [&] { ++changedSignals; });
    row.assign(state);
    EXPECT_TRUE(sawNew);  // the listener reads the new value directly
    row.assign(state);    // the same value again publishes nothing
    EXPECT_EQ(fieldSignals, 1);
    // changed fires once alongside the field's signal and stays silent on the repeat.
    EXPECT_EQ(changedSignals, 1);
  }
}

}  // namespace
}  // namespace orvane
