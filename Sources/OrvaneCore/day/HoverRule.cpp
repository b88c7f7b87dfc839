#include "OrvaneCore/day/HoverRule.h"

#include <algorithm>

namespace orvane {

namespace TopRule {

bool lineBelowMenuBar(bool menuBarSlides) {
  return !menuBarSlides;
}

bool pointerInShownMenuBar(double menuBarBottom, double distanceFromTop) {
  return menuBarBottom > 0.5 && distanceFromTop >= 0 && distanceFromTop <= menuBarBottom + 1;
}

double menuBarBottom(std::optional<double> read, bool menuBarSlides, double distanceFromTop,
                     double menuBarHeight) {
  if (!menuBarSlides) return menuBarHeight;
  if (read) return *read;
  return distanceFromTop <= 1 ? menuBarHeight : 0;
}

double panelTop(bool menuBarSlides, double menuBarBottom, double menuBarHeight) {
  if (!menuBarSlides) return menuBarHeight + 1;
  return std::max(0.0, std::min(menuBarHeight, menuBarBottom));
}

bool pointerOnPanel(double distanceFromTop, double panelTop, double panelHeight, bool menuBarSlides,
                    double menuBarHeight) {
  double reach = menuBarSlides ? std::max(panelTop, menuBarHeight) : panelTop;
  return distanceFromTop >= panelTop - 1 && distanceFromTop <= reach + panelHeight + 1;
}

double dwell(bool menuBarSlides) {
  return menuBarSlides ? 0 : HoverRule::dwell;
}

}  // namespace TopRule

bool HoverRule::update(bool pointerOnLine, bool pointerOnPanel, bool busy, double now, double dwell) {
  if (isOpen) {
    if (pointerOnLine || pointerOnPanel || busy) return true;
    isOpen = false;
    onLineSince.reset();
    return false;
  }
  if (needsExit) {
    // The sample that finds the pointer off the line only clears the flag; the dwell starts
    // with the next sample on the line.
    if (!pointerOnLine) needsExit = false;
    return false;
  }
  if (!pointerOnLine) {
    onLineSince.reset();
    return false;
  }
  double since = onLineSince.value_or(now);
  onLineSince = since;
  // The slack keeps a rest of 0.1499 s from missing a 0.15 s dwell on rounding.
  if (now - since >= dwell - 0.0001) {
    isOpen = true;
    onLineSince.reset();
    return true;
  }
  return false;
}

void HoverRule::close() {
  isOpen = false;
  onLineSince.reset();
  needsExit = true;
}

}  // namespace orvane
