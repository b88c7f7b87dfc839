#pragma once
// The drop-down panel: its rounded dark ground and either a line about calendar access or the
// day, with the clock and date (or a notice) on the left and the timeline to the right. Static
// parts are painted; the few controls are child widgets laid over the painting. Everything is
// rebuilt from the day model whenever it changes.
#include <unicode/locid.h>

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>

#include "Orvane/top/PanelGeometry.h"
#include "Orvane/top/PanelTimeline.h"
#include "OrvaneCore/day/DayLayout.h"
#include "Platform/system/Clock.h"
#include "Platform/x11/FrameSource.h"

class QAbstractButton;
class QLineEdit;

namespace orvane {

class CountdownClose;
class DayModel;
class PanelState;

class PanelView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double panelHeight = 84;

  // The panel's container passes false for both flags: the window casts its own shadow, and
  // the name field is a live field. The model and the state must outlive the view. The undo
  // ring runs out on `clock` (none: it stands at the model's time).
  PanelView(DayModel& model, PanelState& state, bool drawsShadow, bool snapshot, platform::Clock clock = {},
            QWidget* parent = nullptr);
  ~PanelView() override;

  // The locale of the date under the clock; the process's locale unless set.
  void setLocale(const icu::Locale& locale);

  // The timeline's layout at the view's width.
  PanelGeometry panelGeometry() const;

  // Opening the other part of a split day eases from the old picture to the new one.
  static constexpr double splitToggleDuration = 0.25;
  // Call right before the open part changes: the picture of now fades out over the new one.
  void animateSplitToggle();
  // How far that fade has come (0 to 1, on its curve); absent while none runs.
  std::optional<double> splitToggleProgress() const;
  // Where the fade's frames come from; the screen's refresh unless replaced.
  std::function<std::unique_ptr<platform::FrameSource>()> frames;

  // The controls, for the panel input's hit tests; each is hidden while it does not apply.
  QAbstractButton* settingsButton() const;
  QAbstractButton* undoButton() const;
  CountdownClose* closeButton() const;
  // The name field of a block being named; shown only then, and never in a snapshot.
  QLineEdit* nameField() const;
  // The button under the selected event: delete a block, hide a meeting for today.
  QAbstractButton* selectionButton() const;

 signals:
  // The access line's button was pressed: the calendar settings should open.
  void openSettings();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Controls;

  // The timeline as it stands on this pass.
  PanelTimeline timeline() const;

  void changed();
  void placeControls();
  void paintGround(QPainter& p) const;
  void accessLine(QPainter& p, bool asking) const;
  void leftColumn(QPainter& p) const;

  void splitToggleFrame(double timestamp);

  DayModel& model_;
  PanelState& state_;
  bool drawsShadow_;
  bool snapshot_;
  // The split toggle's fade: the picture before the change and when its first frame came.
  struct Fade {
    QPixmap from;
    std::optional<double> start;
    double elapsed = 0;
  };
  std::optional<Fade> fade_;
  std::unique_ptr<platform::FrameSource> frameSource_;
  icu::Locale locale_;
  std::unique_ptr<Controls> controls_;
};

}  // namespace orvane
