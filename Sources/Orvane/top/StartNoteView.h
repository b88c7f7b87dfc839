#pragma once
// The dark toast that drops under the line before and when an event starts.
#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/ClockStyle.h"

namespace orvane {

// A heads-up note comes a while before the start, a start note at the start.
enum class NoteKind { headsUp, start };

// The share of the showing note's life still left, from 1 down towards 0. Only the close ring
// listens to it, so a countdown frame repaints the ring and not the note.
class Countdown : public QObject {
  Q_OBJECT
 public:
  double remaining() const { return remaining_; }
  // Published on every assignment.
  void setRemaining(double remaining);

 signals:
  void remainingChanged(double remaining);

 private:
  double remaining_ = 1;
};

// One note: title, detail and a close button whose ring drains with the countdown.
class StartNoteView : public QWidget {
 public:
  static constexpr double titleMaxWidth = 340, spacing = 10, leading = 14, trailing = 10, viewHeight = 34,
                          cornerRadius = 11;

  // `countdown` must outlive the view. `calendar` gives the times of day in the detail.
  StartNoteView(DayEvent event, NoteKind kind, ClockStyle clock, Countdown& countdown, bool drawsShadow,
                std::function<void()> onClose, Calendar calendar, QWidget* parent = nullptr);

  const DayEvent& event() const { return event_; }
  NoteKind kind() const { return kind_; }
  // The title as drawn: one line, cut with an ellipsis past 340 pt.
  QString shownTitle() const;
  // The detail in full (it is never cut): "until 14:30", or "in 15 min · 14:30".
  QString detailText() const;
  // The close button (the ring), for its frame and its click.
  QAbstractButton* closeButton() const { return close_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // The accent part of the detail ("in 15 min", drawn orange) and the rest.
  QString accent() const;
  QString rest() const;
  double titleWidth() const;
  double detailWidth() const;

  DayEvent event_;
  NoteKind kind_;
  ClockStyle clock_;
  Calendar calendar_;
  QAbstractButton* close_;
};

}  // namespace orvane
