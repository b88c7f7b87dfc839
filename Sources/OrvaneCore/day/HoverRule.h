#pragma once
#include <optional>

namespace orvane {

// Where the menu bar ends, where the drop-down panel begins and whether the pointer is on
// either. Distances are points measured down from the top edge of the screen (negative above
// it). `menuBarSlides` is true when the menu bar is not permanently shown.
namespace TopRule {

// The line sits under a permanently shown menu bar, and at the very top edge otherwise.
bool lineBelowMenuBar(bool menuBarSlides);
// A menu bar reaching 0.5 pt or less counts as not shown; 1 pt of slack below it, none above.
bool pointerInShownMenuBar(double menuBarBottom, double distanceFromTop);
// How far the menu bar reaches down now. Without a read value a sliding menu bar is guessed
// from the pointer: within 1 pt of the top edge it has been pulled in completely.
double menuBarBottom(std::optional<double> read, bool menuBarSlides, double distanceFromTop,
                     double menuBarHeight);
double panelTop(bool menuBarSlides, double menuBarBottom, double menuBarHeight);
// The band from the panel's top to its bottom, 1 pt of slack at both ends; under a sliding menu
// bar the bottom is kept at least `menuBarHeight` + `panelHeight` down, so a panel that rides up
// with a retracting menu bar keeps its full band.
bool pointerOnPanel(double distanceFromTop, double panelTop, double panelHeight, bool menuBarSlides,
                    double menuBarHeight);
// Seconds the pointer must rest on the line before the panel opens.
double dwell(bool menuBarSlides);

}  // namespace TopRule

// The open/close state machine of the drop-down panel. Times are seconds on a monotonic clock
// chosen by the caller; nothing here reads a clock.
struct HoverRule {
  // The dwell under a fixed menu bar (callers pass `TopRule::dwell` instead).
  static constexpr double dwell = 0.15;

  bool isOpen = false;
  // Since when the pointer has rested on the line while the panel was closed.
  std::optional<double> onLineSince;
  // After an explicit close the pointer must leave the line before the panel may open again.
  bool needsExit = false;

  // One sample; returns the new `isOpen`. Only the line opens the panel: the panel itself and
  // `busy` keep an open panel open but never open a closed one.
  bool update(bool pointerOnLine, bool pointerOnPanel, bool busy, double now, double dwell);
  void close();

  bool operator==(const HoverRule&) const = default;
};

}  // namespace orvane
