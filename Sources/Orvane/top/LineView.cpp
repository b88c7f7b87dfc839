#include "Orvane/top/LineView.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "Orvane/day/DayModel.h"
#include "Orvane/top/PanelGeometry.h"
#include "Orvane/views/Painting.h"
#include "Orvane/views/Theme.h"
#include "OrvaneCore/day/DayLayout.h"

namespace orvane {

namespace {

QColor barColour(TimeState state, DayEvent::Kind kind) {
  switch (state) {
    case TimeState::past:
      return Theme::withOpacity(Theme::bone, 0.28);
    case TimeState::current:
      return Theme::orange;
    case TimeState::future:
      break;
  }
  return Theme::withOpacity(Theme::bone, kind == DayEvent::Kind::block ? 0.92 : 0.55);
}

QFont tagFont() {
  return Theme::font(11, QFont::DemiBold);
}

}  // namespace

LineView::LineView(DayModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(int(viewHeight));
  connect(&model_, &DayModel::changed, this, &LineView::modelChanged);
}

std::vector<LineView::Part> LineView::parts(const DaySplit& split, double width) {
  PanelGeometry geometry(std::max(width - 16, 0.0), split);
  auto shifted = [](ClosedRange r) { return ClosedRange{r.lowerBound + 8, r.upperBound + 8}; };
  std::vector<Part> out{{split.wide, shifted(geometry.wideAxis())}};
  auto narrow = geometry.narrowAxis();
  if (split.narrow && narrow) out.push_back({*split.narrow, shifted(*narrow)});
  return out;
}

bool LineView::Drawing::operator==(const Drawing& other) const {
  if (width != other.width || thick != other.thick || bars != other.bars ||
      marks.size() != other.marks.size())
    return false;
  for (size_t i = 0; i < marks.size(); ++i)
    if (std::lround(marks[i]) != std::lround(other.marks[i])) return false;
  return true;
}

LineView::Drawing LineView::drawing(double width, const DayModel& model) {
  Drawing d;
  d.width = width;
  d.thick = model.prefs().thickLine;
  const DayModel::Day events = model.displayed();
  const Date now = model.now();
  const std::vector<Part> line = parts(model.restingSplit(), width);
  for (const Part& part : line)
    for (const LineBar& bar :
         DayLayout::lineBars(*events, part.span, now, part.axis.lowerBound, part.axis.upperBound))
      d.bars.push_back({bar.x, bar.x + std::max(bar.width, 0.0), barColour(bar.state, bar.kind)});
  for (const Part& part : line)
    if (auto x = DayLayout::nowX(part.span, now, part.axis.lowerBound, part.axis.upperBound))
      d.marks.push_back(*x);
  return d;
}

void LineView::strip(QPainter& p, QSizeF size, const DayModel& model) {
  paint(p, size, drawing(size.width(), model));
}

void LineView::paint(QPainter& p, QSizeF size, const Drawing& d) {
  paintBars(p, size, d);
  paintMarks(p, d);
}

QImage LineView::bars(const Drawing& d, QSizeF size, double ratio) {
  QImage image(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paintBars(p, size, d);
  return image;
}

void LineView::paintBars(QPainter& p, QSizeF size, const Drawing& d) {
  const double h = d.thick ? 8 : 4;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);

  p.fillRect(QRectF(0, 0, size.width(), h), Theme::withOpacity(Theme::ink, d.thick ? 0.75 : 0.62));

  // A thick bar keeps half a point free at each end.
  const double inset = d.thick ? 0.5 : 0;
  // The hairline shows only where no bar is: the gaps between the bars' merged extents, so
  // overlapping bars cover it together and the cost grows with the number of bars.
  std::vector<std::pair<double, double>> covered;
  covered.reserve(d.bars.size());
  for (const Drawing::Bar& bar : d.bars)
    if (bar.x1 - bar.x0 > 2 * inset) covered.emplace_back(bar.x0 + inset, bar.x1 - inset);
  std::sort(covered.begin(), covered.end());
  const QColor hairline = Theme::withOpacity(Theme::bone, 0.15);
  double from = 0;
  auto gap = [&](double to) {
    if (to > from) p.fillRect(QRectF(from, h - 1, to - from, 1), hairline);
  };
  for (const auto& [x0, x1] : covered) {
    gap(x0);
    from = std::max(from, x1);
  }
  gap(size.width());

  // A dense day lays hundreds of translucent bars over each point of the line; once what shows
  // through of the layers below a column (its transmittance) is under half a colour step, a
  // further bar of the same colour cannot change it, and is left out. A bar of another colour
  // starts the count again where it lies, and a column counts as covered only where a bar
  // covers it whole (not at its rounded corners).
  const double corner = d.thick ? 4.5 : 0;
  std::vector<double> through(std::size_t(std::max(std::ceil(size.width()), 0.0)) + 1, 1.0);
  auto columns = [&](double a, double b) {
    return std::pair(std::clamp(a, 0.0, double(through.size())), std::clamp(b, 0.0, double(through.size())));
  };
  for (const Drawing::Bar& bar : d.bars) {
    const double w = bar.x1 - bar.x0;
    auto [first, last] = columns(std::floor(bar.x0), std::ceil(bar.x1));
    if (bar.colour.rgb() == Theme::bone.rgb()) {
      bool seen = true;
      for (double c = first; c < last && seen; ++c) seen = through[std::size_t(c)] < 1.0 / 510;
      if (seen && last > first) continue;
      auto [from, to] = columns(std::ceil(bar.x0 + corner), std::floor(bar.x1 - corner));
      for (double c = from; c < to; ++c) through[std::size_t(c)] *= 1 - bar.colour.alphaF();
    } else {
      for (double c = first; c < last; ++c) through[std::size_t(c)] = 1;
    }
    if (d.thick)
      p.fillPath(bottomRounded(QRectF(bar.x0 + 0.5, 0, std::max(w - 1, 0.0), 8), 4), bar.colour);
    else
      p.fillRect(QRectF(bar.x0, 0, w, 4), bar.colour);
  }
  p.restore();
}

void LineView::paintMarks(QPainter& p, const Drawing& d) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (double x : d.marks) {
    QPainterPath mark;
    mark.addRoundedRect(QRectF(x - 1, 0, 2, 8), 1, 1);
    p.fillPath(mark, d.thick ? QColor(Qt::white) : Theme::orange);
  }
  p.restore();
}

LineView::Inputs LineView::inputs(double width, const DayModel& model) {
  return {model.displayed(), model.now(), width, model.prefs().thickLine, model.restingSplit()};
}

bool LineView::keeps(const Drawing& d) const {
  return kept_ && kept_->drawing.width == d.width && kept_->drawing.thick == d.thick &&
         kept_->drawing.bars == d.bars && kept_->image.devicePixelRatio() == devicePixelRatioF();
}

void LineView::modelChanged() {
  if (!shown_) return;  // never painted: the first paint reads the model anyway
  Inputs now = inputs(width(), model_);
  if (drawn_ && now == *drawn_) return;
  drawn_ = std::move(now);
  Drawing next = drawing(width(), model_);
  wanted_.reset();
  next_.reset();
  if (next == *shown_) return;
  if (next.bars.size() > paintAsideOver && !keeps(next)) {
    wanted_ = std::move(next);
    if (!painting_) paintAside();
    return;
  }
  next_ = std::move(next);
  update();
}

void LineView::paintAside() {
  painting_ = true;
  QPointer<LineView> view(this);
  // The drawing is a copy and QImage painting needs no GUI thread; only the answer comes back.
  QThreadPool::globalInstance()->start(
      [view, d = *wanted_, size = QSizeF(size()), ratio = devicePixelRatioF()]() mutable {
        QImage image = bars(d, size, ratio);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [view, d = std::move(d), image = std::move(image)]() mutable {
              if (view) view->paintedAside(std::move(d), std::move(image));
            },
            Qt::QueuedConnection);
      });
}

void LineView::paintedAside(Drawing d, QImage image) {
  painting_ = false;
  if (!wanted_) return;  // the model came back to what is shown, or its day is light now
  kept_ = Kept{std::move(d), std::move(image)};
  if (keeps(*wanted_)) {
    next_ = std::move(wanted_);
    wanted_.reset();
  } else {
    // A newer day, size or scale came meanwhile: this day is shown if it fits, so that days
    // coming faster than they are painted still show, and the newest is painted next.
    if (keeps(kept_->drawing)) next_ = kept_->drawing;
    paintAside();
  }
  update();
}

void LineView::paintEvent(QPaintEvent*) {
  if (next_ && next_->width == width()) {
    shown_ = std::move(next_);
  } else if (!shown_ || shown_->width != width()) {
    drawn_ = inputs(width(), model_);
    shown_ = drawing(width(), model_);
    wanted_.reset();
  }
  next_.reset();
  if (!keeps(*shown_)) kept_ = Kept{*shown_, bars(*shown_, size(), devicePixelRatioF())};
  QPainter p(this);
  p.drawImage(QPointF(0, 0), kept_->image);
  paintMarks(p, *shown_);
}

NowTagView::NowTagView(QString text, bool free, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), free_(free) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSizeF NowTagView::idealSize(const QString& text) {
  double w = std::min(QFontMetricsF(tagFont()).horizontalAdvance(text), maxTextWidth);
  return QSizeF(w + 2 * padding, tagHeight);
}

void NowTagView::paint(QPainter& p, const QRectF& frame, const QString& text, bool free) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape = bottomRounded(frame, 6);
  p.fillPath(shape, free ? Theme::panel : Theme::orange);
  // Without the free flag the outline is there but fully transparent.
  if (free) p.strokePath(shape, QPen(Theme::withOpacity(Theme::bone, 0.22), 1));

  QFont font = tagFont();
  QRectF textFrame = frame.adjusted(padding, 0, -padding, 0);
  textFrame.setWidth(std::min(textFrame.width(), maxTextWidth));
  QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, textFrame.width());
  p.setFont(font);
  p.setPen(free ? Theme::withOpacity(Theme::bone, 0.85) : QColor(Qt::white));
  p.drawText(textFrame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  p.restore();
}

QSize NowTagView::sizeHint() const {
  QSizeF s = idealSize(text_);
  return QSize(int(std::ceil(s.width())), int(s.height()));
}

void NowTagView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), text_, free_);
}

}  // namespace orvane
