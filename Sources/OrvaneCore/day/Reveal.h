#pragma once

namespace orvane {

// A cubic Bezier timing curve from (0, 0) to (1, 1): x is the time fraction, y the progress.
// Both directions are solved by plain bisection, so the figures are the same on every machine
// (the build turns floating-point contraction off).
struct Easing {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

  constexpr Easing(double x1, double y1, double x2, double y2) : x1(x1), y1(y1), x2(x2), y2(y2) {}

  static const Easing strongOut;
  static const Easing gentleOut;
  static const Easing linear;

  // The progress at time fraction `t` (clamped to 0...1).
  double value(double t) const;
  // The time fraction at which the progress reaches `v` (clamped to 0...1).
  double time(double v) const;

  bool operator==(const Easing&) const = default;
};

inline constexpr Easing Easing::strongOut{0.23, 1, 0.32, 1};
inline constexpr Easing Easing::gentleOut{0, 0, 0.58, 1};
inline constexpr Easing Easing::linear{0, 0, 1, 1};

// The clock of one show/hide animation. It can turn around at any moment without a jump:
// a reversal continues from the fraction that is visible.
struct Reveal {
  // Set at creation.
  double showDuration = 0;
  double hideDuration = 0;
  // Waited before a show that starts from fully hidden.
  double showDelay = 0;
  Easing easing = Easing::linear;
  Easing hideEasing = Easing::linear;

  // True while showing or shown, false while hiding or hidden.
  bool isShowing = false;
  // Seconds into the current direction; negative during the show delay.
  double elapsed = 0;

  // Starts hidden and settled.
  Reveal(double show, double hide, double delay, Easing easing, Easing hideEasing);

  // Fresh, hidden presets; every window keeps its own copy.
  static Reveal panel();
  static Reveal tag();
  static Reveal note();

  // The visible fraction, 0 hidden to 1 shown.
  double value() const;
  bool isSettled() const;
  bool isHidden() const;

  void show();
  void hide();
  // Negative steps are ignored; time never runs past the end of the current direction.
  void advance(double dt);

  bool operator==(const Reveal&) const = default;

 private:
  double duration() const { return isShowing ? showDuration : hideDuration; }
};

}  // namespace orvane
