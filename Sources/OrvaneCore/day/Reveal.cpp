/*
 * Computes eased progress for show and hide animations. Easing turns a time fraction into progress
 * by first solving the Bezier's x for its curve parameter, and runs the reverse with a second
 * bisection over value(). Reveal keeps the direction and the seconds elapsed in it. On a reversal
 * it asks the other curve's time() for the point that shows the same visible fraction, so the
 * animation continues from there.
 */
#include "OrvaneCore/day/Reveal.h"

#include <algorithm>

namespace orvane {

namespace {

// One coordinate of a cubic Bezier whose end points are 0 and 1 and whose inner control
// coordinates are a and b.
double bezier(double s, double a, double b) {
  return 3 * (1 - s) * (1 - s) * s * a + 3 * (1 - s) * s * s * b + s * s * s;
}

}  // namespace

double Easing::value(double t) const {
  double x = std::clamp(t, 0.0, 1.0);
  double lo = 0, hi = 1;
  // Forty halvings narrow the curve parameter to within 2^-40. This relies on x rising with s,
  // which holds for the presets, whose x controls lie in 0...1.
  for (int i = 0; i < 40; ++i) {
    double s = (lo + hi) / 2;
    if (bezier(s, x1, x2) < x)
      lo = s;
    else
      hi = s;
  }
  return bezier((lo + hi) / 2, y1, y2);
}

double Easing::time(double v) const {
  double target = std::clamp(v, 0.0, 1.0);
  double lo = 0, hi = 1;
  // Bisects over value(), which rises with t for the presets, to find the time at which the
  // progress first reaches the target.
  for (int i = 0; i < 40; ++i) {
    double t = (lo + hi) / 2;
    if (value(t) < target)
      lo = t;
    else
      hi = t;
  }
  return (lo + hi) / 2;
}

Reveal::Reveal(double show, double hide, double delay, Easing easing, Easing hideEasing)
    : showDuration(show),
      hideDuration(hide),
      showDelay(delay),
      easing(easing),
      hideEasing(hideEasing),
      isShowing(false),
      elapsed(hide) {}

Reveal Reveal::panel() {
  return Reveal(0.25, 0.25, 0, Easing::gentleOut, Easing::gentleOut);
}
Reveal Reveal::tag() {
  return Reveal(0.2, 0.08, 0.2, Easing::strongOut, Easing::gentleOut);
}
Reveal Reveal::note() {
  return Reveal(0.25, 0.25, 0, Easing::gentleOut, Easing::gentleOut);
}

double Reveal::value() const {
  double d = duration();
  // A zero duration counts as already finished.
  double p = d > 0 ? elapsed / d : 1;
  return isShowing ? easing.value(p) : 1 - hideEasing.value(p);
}

bool Reveal::isSettled() const {
  return elapsed >= duration();
}

bool Reveal::isHidden() const {
  return !isShowing && elapsed >= hideDuration;
}

void Reveal::show() {
  if (isShowing) return;
  double p = hideDuration > 0 ? elapsed / hideDuration : 1;
  double v = 1 - hideEasing.value(p);
  isShowing = true;
  // Only a fully hidden reveal waits for showDelay. Otherwise the show resumes at the point where
  // its curve gives the current visible fraction. Example: at 0.4 visible, elapsed becomes
  // showDuration × easing.time(0.4).
  if (v <= 0)
    elapsed = -showDelay;
  else
    elapsed = showDuration * easing.time(std::min(v, 1.0));
}

void Reveal::hide() {
  if (!isShowing) return;
  double p = showDuration > 0 ? elapsed / showDuration : 1;
  double v = easing.value(p);
  isShowing = false;
  elapsed = hideDuration * hideEasing.time(std::clamp(1 - v, 0.0, 1.0));
}

void Reveal::advance(double dt) {
  // During the delay elapsed is negative, and the clamp in Easing::value keeps the visible
  // fraction at 0.
  elapsed = std::min(duration(), elapsed + std::max(dt, 0.0));
}

}  // namespace orvane
