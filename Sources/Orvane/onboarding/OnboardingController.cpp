#include "Orvane/onboarding/OnboardingController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "Orvane/day/DayModel.h"
#include "Orvane/onboarding/OnboardingCard.h"
#include "Orvane/top/LineController.h"
#include "Orvane/top/PanelGeometry.h"
#include "Orvane/top/WindowMotion.h"
#include "OrvaneCore/day/Reveal.h"

namespace orvane {

namespace {
// Halves away from zero.
double rounded(double v) {
  return std::round(v);
}
}  // namespace

OnboardingController::OnboardingController(DayModel& model, LineController& line, bool live,
                                           platform::UserDefaults& defaults, Scheduler* scheduler,
                                           QObject* parent)
    : QObject(parent), model_(model), line_(line) {
  flow_ = std::make_unique<OnboardingFlow>(model, line.panelState(), std::nullopt,
                                           OnboardingFlow::defaultScriptPath(), defaults, scheduler);
  // Finding Node.js may run the login shell, which can take seconds: never on the main thread.
  QPointer<OnboardingFlow> flow(flow_.get());
  QThreadPool::globalInstance()->start([flow] {
    std::optional<std::string> node = OnboardingFlow::defaultNodePath();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [flow, node] {
          if (flow) flow->setNodePath(node);
        },
        Qt::QueuedConnection);
  });

  // The card takes clicks but never the keyboard focus; its buttons take the first click.
  window_ = std::make_unique<platform::FloatingPanel>(false);
  window_->setRole(platform::FloatingPanel::Role::Notification);
  window_->setHasShadow(true);
  // The window casts the shadow, so the card draws none.
  view_ = new OnboardingView(*flow_, model, false);
  window_->setContentView(view_);

  motion_ = std::make_unique<WindowMotion>(*window_, WindowMotion::Style::slide(), Reveal::panel(), live);
  // The window is 2 pt taller than the card, which slides down out of its top edge.
  motion_->gap = 2;

  connect(flow_.get(), &OnboardingFlow::finished, this, [this] {
    flow_->clear();
    motion_->hide();
    line_.setHidesTag(false);
  });
  connect(flow_.get(), &OnboardingFlow::holdPanel, &line, &LineController::setHoldOpen);
  // The geometry passed in is not used: re-placing reads the line's own.
  connect(&line, &LineController::geometryUpdated, this, &OnboardingController::replace);
  connect(&line, &LineController::panelMoved, this, [this](std::optional<double> bottom) {
    panelBottom_ = bottom;
    replace();
  });
  // The card view listens first, so its new size is known here.
  connect(flow_.get(), &OnboardingFlow::changed, this, &OnboardingController::replace);
  connect(&model, &DayModel::changed, this, &OnboardingController::replace);
  connect(&line.panelState(), &PanelState::changed, this, &OnboardingController::replace);
}

OnboardingController::~OnboardingController() {
  // The motion wraps the window's content; it goes before the window.
  motion_.reset();
}

void OnboardingController::show() {
  flow_->setStep(OnboardingStep::welcome);
  flow_->stepChanged();
  line_.setHidesTag(true);
  if (const auto& g = line_.geometry()) motion_->show(frame(*g));
}

void OnboardingController::replace() {
  // A hidden or hiding card is not moved.
  if (!motion_->reveal.isShowing) return;
  const auto& g = line_.geometry();
  if (!g) return;
  motion_->place = frame(*g);
  if (window_->isVisible()) motion_->apply(false);
}

Rect OnboardingController::frame(const TopGeometry& g) {
  double top = g.screen.minY() + (g.belowMenuBar ? g.menuBarHeight : 0);
  // The drawn thickness of the line: top + gap is its lower edge.
  double gap = model_.prefs().thickLine ? 8 : 4;
  double x = g.screen.midX() - cardWidth / 2;
  std::optional<double> caret;
  if (flow_->step() == OnboardingStep::block && flow_->panel().guideGap()) {
    double left = g.screen.minX() + 8;
    double width = g.screen.width - 16;
    const DateInterval& guide = *flow_->panel().guideGap();
    Date mid = guide.start + guide.duration / 2;
    double gx = left + PanelGeometry(width, model_.split()).xInEitherPart(mid);
    x = gx - cardWidth / 2;
    x = std::max(x, g.screen.minX() + 8);
    // On a screen narrower than 456 pt the right-hand limit wins.
    x = std::min(x, g.screen.maxX() - cardWidth - 8);
    caret = rounded(std::clamp(gx - x, 24.0, cardWidth - 24));
  }
  // The caret decides the card's height, so the card is measured after it is set.
  flow_->setCaretX(caret);
  double h = view_->sizeHint().height();
  // Whichever reaches lower: the line or the panel.
  double bottom = panelBottom_ ? std::max(*panelBottom_, top + gap) : top + gap;
  double y = bottom + 2;
  return Rect{rounded(x), rounded(y), cardWidth, h};
}

}  // namespace orvane
