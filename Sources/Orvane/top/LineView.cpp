#include "Orvane/top/LineView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Orvane/day/DayModel.h"
#include "Orvane/views/Painting.h"
#include "Orvane/top/PanelGeometry.h"
#include "Orvane/views/Theme.h"
#include "OrvaneCore/DayLayout.h"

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

DayEvent::Kind kindOf(const std::string& id, const std::vector<DayEvent>& events) {
  for (const DayEvent& e : events)
    if (e.id == id) return e.kind;
  return DayEvent::Kind::block;
}

QFont tagFont() {
  return Theme::font(11, QFont::DemiBold);
}

}  // namespace

LineView::LineView(DayModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(int(viewHeight));
  connect(&model_, &DayModel::changed, this, qOverload<>(&QWidget::update));
}

std::vector<LineView::Part> LineView::parts(const DaySplit& split, double width) {
  PanelGeometry geometry(std::max(width - 16, 0.0), split);
  auto shifted = [](ClosedRange r) { return ClosedRange{r.lowerBound + 8, r.upperBound + 8}; };
  std::vector<Part> out{{split.wide, shifted(geometry.wideAxis())}};
  auto narrow = geometry.narrowAxis();
  if (split.narrow && narrow) out.push_back({*split.narrow, shifted(*narrow)});
  return out;
}

void LineView::strip(QPainter& p, QSizeF size, const DayModel& model) {
  const bool thick = model.prefs().thickLine;
  const double h = thick ? 8 : 4;
  const std::vector<DayEvent> events = model.displayEvents();
  const Date now = model.now();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);

  p.fillRect(QRectF(0, 0, size.width(), h), Theme::withOpacity(Theme::ink, thick ? 0.75 : 0.62));

  std::vector<Part> line = parts(model.restingSplit(), size.width());
  std::vector<std::pair<LineBar, QPainterPath>> bars;
  QPainterPath all;
  for (const Part& part : line) {
    for (LineBar& bar :
         DayLayout::lineBars(events, part.span, now, part.axis.lowerBound, part.axis.upperBound)) {
      QPainterPath shape;
      if (thick)
        shape = bottomRounded(QRectF(bar.x + 0.5, 0, std::max(bar.width - 1, 0.0), 8), 4);
      else
        shape.addRect(QRectF(bar.x, 0, std::max(bar.width, 0.0), 4));
      all.addPath(shape);
      bars.emplace_back(std::move(bar), std::move(shape));
    }
  }

  // The hairline shows only where no bar is.
  QPainterPath outside;
  outside.addRect(QRectF(0, 0, size.width(), size.height()));
  p.save();
  p.setClipPath(outside.subtracted(all));
  p.fillRect(QRectF(0, h - 1, size.width(), 1), Theme::withOpacity(Theme::bone, 0.15));
  p.restore();

  for (const auto& [bar, shape] : bars) p.fillPath(shape, barColour(bar.state, kindOf(bar.id, events)));

  for (const Part& part : line) {
    auto x = DayLayout::nowX(part.span, now, part.axis.lowerBound, part.axis.upperBound);
    if (!x) continue;
    QPainterPath mark;
    mark.addRoundedRect(QRectF(*x - 1, 0, 2, 8), 1, 1);
    p.fillPath(mark, thick ? QColor(Qt::white) : Theme::orange);
  }
  p.restore();
}

void LineView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  strip(p, size(), model_);
}

NowTagView::NowTagView(QString text, bool free, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), free_(free) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NowTagView::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void NowTagView::setFree(bool free) {
  if (free == free_) return;
  free_ = free;
  update();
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
