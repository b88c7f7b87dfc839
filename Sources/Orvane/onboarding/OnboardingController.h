#pragma once
#include <QObject>
#include <memory>
#include <optional>

#include "Orvane/onboarding/OnboardingCard.h"
#include "Orvane/onboarding/OnboardingFlow.h"
#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/Geometry.h"

namespace orvane {

class DayModel;
class LineController;
class Scheduler;
class WindowMotion;
struct TopGeometry;

// Owns the first-run card: a floating window hanging under the line that holds the card view
// over the onboarding flow. It keeps the card centred under the line, or pointing at the guide
// gap during the first-block step, and always just below the drop-down panel while it is down.
// Main thread only; lives for the whole run.
class OnboardingController : public QObject {
 public:
  static constexpr double cardWidth = 440;

  // The model, the line controller, the defaults (and a given scheduler) must outlive the
  // controller. `live` false places the window without animation.
  OnboardingController(DayModel& model, LineController& line, bool live, platform::UserDefaults& defaults,
                       Scheduler* scheduler = nullptr, QObject* parent = nullptr);
  ~OnboardingController() override;

  OnboardingFlow& flow() { return *flow_; }
  LineController& line() const { return line_; }
  platform::FloatingPanel& window() { return *window_; }
  WindowMotion& motion() { return *motion_; }
  OnboardingView& view() { return *view_; }

  // Restarts the tour and brings the card in (only once the line has a geometry).
  void show();
  // The card's content rectangle under the line for `g`, global coordinates; also updates the
  // flow's caret.
  Rect frame(const TopGeometry& g);

 private:
  void replace();

  DayModel& model_;
  LineController& line_;
  std::unique_ptr<OnboardingFlow> flow_;
  std::unique_ptr<platform::FloatingPanel> window_;
  std::unique_ptr<WindowMotion> motion_;
  OnboardingView* view_ = nullptr;
  std::optional<double> panelBottom_;
};

}  // namespace orvane
