#pragma once
// The day line under the top panel and the "now" tag that hangs from it. Both only draw: they
// take no input and change no state.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/day/DaySplit.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

class DayModel;

// The line: a dark strip across the screen with one bar per event of the day, a hairline in
// the gaps and a mark at the current time. Redraws only when what it shows changed.
class LineView : public QWidget {
 public:
  static constexpr double viewHeight = 8;

  // What the line shows at one size: the bars' extents and colours and the now marks.
  struct Drawing {
    struct Bar {
      double x0 = 0, x1 = 0;
      QColor colour;
      bool operator==(const Bar&) const = default;
    };
    double width = 0;
    bool thick = false;
    std::vector<Bar> bars;
    std::vector<double> marks;
    // Equal when it would look the same: the marks compared by the pixel they fall on.
    bool operator==(const Drawing& other) const;
  };

  // One part of the day placed on the line: the stretch it shows and the x positions, from
  // the line's left edge, over which it is drawn.
  struct Part {
    DateInterval span;
    ClosedRange axis;
    bool operator==(const Part&) const = default;
  };

  explicit LineView(DayModel& model, QWidget* parent = nullptr);

  // The wide part first, then the narrow one when the day is split: the panel's own axes,
  // which is 16 pt narrower than the screen and starts 8 pt in, so every bar on the line stands
  // above the same event's tile in the panel.
  static std::vector<Part> parts(const DaySplit& split, double width);
  static Drawing drawing(double width, const DayModel& model);
  // Draws the line into the rectangle (0, 0, size), origin at the top left.
  static void strip(QPainter& p, QSizeF size, const DayModel& model);
  static void paint(QPainter& p, QSizeF size, const Drawing& drawing);
  // The ground, hairline and bars (not the now marks) on a transparent image at the pixel
  // ratio: painted over a transparent window, as the line's is, it gives what paint() gives.
  static QImage bars(const Drawing& drawing, QSizeF size, double ratio);
  static void paintMarks(QPainter& p, const Drawing& drawing);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // What a drawing is made from: the same again draws the same, so a change of the model
  // elsewhere (the panel's draft name, the selection) does not walk the day's events.
  struct Inputs {
    std::shared_ptr<const std::vector<DayEvent>> events;
    Date now;
    double width = 0;
    bool thick = false;
    DaySplit split;
    bool operator==(const Inputs&) const = default;
  };
  // The bars of a drawing painted at the widget's size and pixel ratio: a move of the now
  // mark paints only the mark again.
  struct Kept {
    Drawing drawing;  // its marks not painted
    QImage image;
  };
  // Painting the bars of a day with more than this would hold the main thread: 10,000 bars of
  // large shared calendars (stacks of alike bars, whose soft edges keep changing for a hundred
  // layers and more, so that few can be left out) take 45 ms at scale 1 and 110 ms at scale 2.
  static constexpr std::size_t paintAsideOver = 500;

  static Inputs inputs(double width, const DayModel& model);
  static void paintBars(QPainter& p, QSizeF size, const Drawing& drawing);
  bool keeps(const Drawing& drawing) const;
  void modelChanged();
  void paintAside();
  void paintedAside(Drawing drawing, QImage image);

  DayModel& model_;
  // What the last paint showed; a change of the model repaints only when this differs.
  std::optional<Drawing> shown_;
  // Made on a change of the model, painted next.
  std::optional<Drawing> next_;
  std::optional<Inputs> drawn_;
  std::optional<Kept> kept_;
  // A dense drawing whose bars a worker paints; the line keeps what it shows until they are
  // ready. One is painted at a time, the newest asked for.
  std::optional<Drawing> wanted_;
  bool painting_ = false;
};

// The tab under the line: the running event's title and end, or until when the user is free.
class NowTagView : public QWidget {
 public:
  static constexpr double maxTextWidth = 340, padding = 8, tagHeight = 18;

  NowTagView(QString text, bool free, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  bool free() const { return free_; }

  // The tab's ideal size: the text on one line, at most 340 pt, padded by 8 pt on each side.
  static QSizeF idealSize(const QString& text);
  static void paint(QPainter& p, const QRectF& frame, const QString& text, bool free);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  bool free_;
};

}  // namespace orvane
