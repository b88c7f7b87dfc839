#pragma once
// The small views and shapes that the panel and the start note place. Each view is a widget
// for layouts and also offers `paint`, which draws it into a given frame on any painter, so a
// parent can draw it inline. Views take no input except the close button's click; their
// parents place (and, where noted, size) them.
#include <QAbstractButton>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// A vertical segment through the middle of the rectangle, as tall as it. The stroke its user
// applies makes it dotted.
struct DottedLine {
  QPainterPath path(const QRectF& r) const;
};

// Two crossing segments around the rectangle's centre, `arm` out in each direction; the
// rectangle's size does not matter, only its centre.
struct XMark {
  double arm = 0;
  QPainterPath path(const QRectF& r) const;
};

// The dashed hint tile over the free gap the onboarding points at; sized by its parent.
class GuideTile : public QWidget {
 public:
  explicit GuideTile(QWidget* parent = nullptr);
  static void paint(QPainter& p, const QRectF& frame);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The orange mark of the current time on the panel's axis: 2 x 14 pt.
class NowMark : public QWidget {
 public:
  static constexpr double width = 2, height = 14;
  explicit NowMark(QWidget* parent = nullptr);
  static void paint(QPainter& p, const QRectF& frame);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A 14 x 14 pt ring that shows the share `remaining` (0 to 1) of a countdown, starting at the
// top and running clockwise, with a small cross inside.
class CountdownRing : public QWidget {
 public:
  static constexpr double size = 14;
  explicit CountdownRing(double remaining = 1, QWidget* parent = nullptr);
  double remaining() const { return remaining_; }
  void setRemaining(double remaining);
  static void paint(QPainter& p, const QRectF& frame, double remaining);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double remaining_;
};

// The close button whose ring drains until `until`, redrawn up to 30 times a second while it
// is on screen and something can still change. Nothing here ends the countdown: the parent
// dismisses what the button closes.
class CountdownClose : public QAbstractButton {
 public:
  // `now` is the parent's idea of the current time (the day model's); `clock` is the program's,
  // which drains the ring (none: the ring stands at `now`).
  CountdownClose(Date until, double total, Date now, std::function<Date()> clock,
                 std::function<void()> action, QWidget* parent = nullptr);

  // The share left at timeline date `date`, counted from the later of `date` and `now`.
  static double remaining(Date until, double total, Date now, Date date);
  double remaining() const { return remaining(until_, total_, now_, date()); }

  void setUntil(Date until);
  void setTotal(double total);
  void setNow(Date now);
  // True while frames are being drawn.
  bool isAnimating() const { return frames_.isActive(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void frame();
  void restart();
  Date date() const { return clock_ ? clock_() : now_; }

  Date until_;
  double total_;
  Date now_;
  std::function<void()> action_;
  std::function<Date()> clock_;
  QTimer frames_;
};

// Icon and text of the button that acts on the selected event: delete a block, hide a meeting.
// It has no colour of its own: it draws in its palette's text colour, which the parent sets.
class SelectionActionLabel : public QWidget {
 public:
  static constexpr double spacing = 5;
  explicit SelectionActionLabel(DayEvent::Kind kind, QWidget* parent = nullptr);
  DayEvent::Kind kind() const { return kind_; }
  void setKind(DayEvent::Kind kind);

  static QString text(DayEvent::Kind kind);
  // The natural size of the label: icon, spacing and text on one line.
  static QSizeF naturalSize(DayEvent::Kind kind);
  // Vertically centred in `frame`; text that does not fit ends in an ellipsis.
  static void paint(QPainter& p, const QRectF& frame, DayEvent::Kind kind, const QColor& colour);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  DayEvent::Kind kind_;
};

}  // namespace orvane
