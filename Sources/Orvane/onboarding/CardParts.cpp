/*
 * Draws, measures and lays out the onboarding card's small parts: the step capsules, a half-sun
 * illustration, a capsule button, a pointer tab and a wrapping row layout. Each drawn widget's
 * paintEvent hands off to a static paint that takes any painter and frame, so the same look can be
 * drawn without the widget. FlowRow puts its line breaking in a pure arrange over plain sizes, and
 * size, heightForWidth and setGeometry all reuse it, so the measured height and the placed rows
 * agree for the same width. Sizes stay fractional until ceilSize rounds them up at the widget
 * boundary.
 */
#include "Orvane/onboarding/CardParts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Orvane/views/Theme.h"

namespace orvane {

namespace {

// The radius is half the shorter side, so a 28-high frame gets fully round 14-pt ends and a square
// frame becomes a circle.
QPainterPath capsule(const QRectF& r) {
  double radius = std::min(r.width(), r.height()) / 2;
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// Rounds each side up, so a fractional size never clips its contents: 50.2 x 28 becomes 51 x 28.
QSize ceilSize(QSizeF s) {
  return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

}  // namespace

// Dots.

Dots::Dots(int current, QWidget* parent) : QWidget(parent), current_(current) {
  // Clicks pass through the indicator to whatever lies under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Fixed at width = 14 + 4 * (5 + 5) = 54 by height 5.
  setFixedSize(sizeHint());
}

// Steps x from the frame's left edge, adding each capsule's width plus spacing. For current = 1
// the capsules start at 0 (5 wide), 10 (14 wide), 29, 39 and 49, ending at 54. If current is
// outside 0..4, every capsule is short and faint.
void Dots::paint(QPainter& p, const QRectF& frame, int current) {
  // save/restore keeps the antialiasing hint from leaking into a caller's painter, since paint may
  // be called on a shared one.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  double x = frame.left();
  for (int i = 0; i < count; ++i) {
    double w = i == current ? currentWidth : dot;
    p.fillPath(capsule(QRectF(x, frame.top(), w, height)),
               i == current ? Theme::bone : Theme::withOpacity(Theme::bone, 0.22));
    x += w + spacing;
  }
  p.restore();
}

QSize Dots::sizeHint() const {
  return ceilSize(QSizeF(width, height));
}

void Dots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), current_);
}

// Sunrise.

Sunrise::Sunrise(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

void Sunrise::paint(QPainter& p, const QRectF& frame) {
  // a is one sixteenth of the width. For the 32 x 16 frame a = 2, so the horizon is a 32 x 4 bar
  // at y 12..16 with radius 2. The sun has radius 10 and its flat edge at y 10, so its top touches
  // y 0 and a 2-pt gap separates it from the bar.
  double w = frame.width(), h = frame.height(), a = w * 0.0625;
  double left = frame.left(), top = frame.top();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath horizon;
  horizon.addRoundedRect(QRectF(left, top + h - 2 * a, w, 2 * a), a, a);
  p.fillPath(horizon, Theme::bone);

  // The upper half of the sun, closed along its diameter.
  double r = 5 * a, cx = left + w / 2, cy = top + h - 3 * a;
  QPainterPath sun;
  sun.moveTo(cx - r, cy);
  // Sweeping -180 degrees from the left point (180) runs over the top (90) to the right point (0),
  // giving the upper half.
  sun.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), 180, -180);
  sun.closeSubpath();
  p.fillPath(sun, Theme::bone);
  p.restore();
}

QSize Sunrise::sizeHint() const {
  return ceilSize(QSizeF(width, height));
}

void Sunrise::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect());
}

// FlowRow.

FlowRow::FlowRow(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  // Zero margins make the rows start at the rect's corner, which is where arrange measures from.
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt(0) returns nullptr once the list is empty, which ends the
// loop.
FlowRow::~FlowRow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// A break happens only when the row already holds an item and the spacing plus the next item would
// pass maxWidth, so a row's first item is placed even when it is too wide. With widths 60, 50, 40,
// maxWidth 120 and spacing 8: 60, then 60 + 8 + 50 = 118 fits, then 118 + 8 + 40 = 166 does not,
// so the 40 starts a second row at y = first row's height + 8.
std::vector<FlowRow::Row> FlowRow::arrange(const std::vector<QSizeF>& sizes, double maxWidth,
                                           double spacing) {
  std::vector<Row> rows;
  Row row;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const QSizeF& size = sizes[i];
    if (!row.items.empty() && row.width + spacing + size.width() > maxWidth) {
      // The next row's top is taken before row is moved from.
      double next = row.y + row.height + spacing;
      rows.push_back(std::move(row));
      // A fresh Row restarts width and height at zero, and its items vector is no longer the
      // moved-from one.
      row = Row{};
      row.y = next;
    }
    // Spacing is counted only between items, never before a row's first item.
    row.width += size.width() + (row.items.empty() ? 0 : spacing);
    row.items.push_back(int(i));
    row.height = std::max(row.height, size.height());
  }
  // Empty input gives no rows at all rather than one empty row.
  if (!sizes.empty()) rows.push_back(std::move(row));
  return rows;
}

// The width is the widest row. The height is the last row's bottom, because rows only stack
// downward. Empty input gives 0 x 0.
QSizeF FlowRow::size(const std::vector<QSizeF>& sizes, double maxWidth, double spacing) {
  std::vector<Row> rows = arrange(sizes, maxWidth, spacing);
  if (rows.empty()) return QSizeF(0, 0);
  double width = 0;
  for (const Row& r : rows) width = std::max(width, r.width);
  return QSizeF(width, rows.back().y + rows.back().height);
}

void FlowRow::addItem(QLayoutItem* item) {
  items_.append(item);
}

int FlowRow::count() const {
  return int(items_.size());
}

QLayoutItem* FlowRow::itemAt(int index) const {
  // An out-of-range index gives nullptr, which is how QLayout callers find the end of the items.
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSizeF> FlowRow::sizes() const {
  // Hidden widgets take no place.
  std::vector<QSizeF> out;
  for (QLayoutItem* item : items_) out.push_back(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
  return out;
}

QSize FlowRow::sizeHint() const {
  // With infinite width nothing breaks, so the hint is one row: all widths plus the spacings, by
  // the tallest item's height.
  return ceilSize(size(sizes(), std::numeric_limits<double>::infinity(), spacing_));
}

QSize FlowRow::minimumSize() const {
  // As narrow as the widest item; the height follows the width given.
  QSize widest(0, 0);
  for (QSizeF s : sizes()) widest = widest.expandedTo(ceilSize(s));
  return widest;
}

int FlowRow::heightForWidth(int width) const {
  // With items 60, 50 and 40 wide, each 28 high, at width 120 and spacing 8, there are two rows:
  // 28 + 8 + 28 = 64.
  return int(std::ceil(size(sizes(), width, spacing_).height()));
}

void FlowRow::setGeometry(const QRect& rect) {
  // The base records the rect so that geometry() reports it.
  QLayout::setGeometry(rect);
  std::vector<QSizeF> all = sizes();
  // This is the same arrange that heightForWidth uses, so items land within the height the parent
  // reserved for this width.
  for (const Row& row : arrange(all, rect.width(), spacing_)) {
    double x = rect.left();
    for (int index : row.items) {
      QSizeF s = all[std::size_t(index)];
      items_[index]->setGeometry(
          QRect(QPoint(int(std::lround(x)), int(std::lround(rect.top() + row.y))), ceilSize(s)));
      x += s.width() + spacing_;
    }
  }
}

// HeaderButton.

HeaderButton::HeaderButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(text);
  // Clicking the button never takes keyboard focus, and the fixed policy holds it at sizeHint in
  // any layout.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double HeaderButton::padding(Style style) {
  return style == Style::plain ? 2 : 13;
}

// Disabled wins over style at 0.4. Plain stays at 0.7 whether pressed or not, and the other styles
// dim to 0.7 only while pressed.
double HeaderButton::opacity(Style style, bool enabled, bool pressed) {
  if (!enabled) return 0.4;
  if (style == Style::plain) return 0.7;
  return pressed ? 0.7 : 1;
}

QSizeF HeaderButton::naturalSize(const QString& text, Style style) {
  QFontMetricsF fm(Theme::font(fontSize, QFont::DemiBold));
  // A primary label 40 pt wide gives 40 + 2 * 13 = 66 by 28.
  return QSizeF(fm.horizontalAdvance(text) + 2 * padding(style), height);
}

void HeaderButton::paint(QPainter& p, const QRectF& frame, const QString& text, Style style, bool enabled,
                         bool pressed) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Multiplying by the painter's own opacity keeps any fade the caller has already set.
  p.setOpacity(p.opacity() * opacity(style, enabled, pressed));
  // The plain style draws no capsule, only its text.
  if (style == Style::primary)
    p.fillPath(capsule(frame), Theme::bone);
  else if (style == Style::filled)
    p.fillPath(capsule(frame), Theme::withOpacity(Theme::bone, 0.12));
  p.setFont(Theme::font(fontSize, QFont::DemiBold));
  p.setPen(style == Style::primary ? Theme::ink : QColor(Qt::white));
  double pad = padding(style);
  p.drawText(frame.adjusted(pad, 0, -pad, 0), Qt::AlignCenter | Qt::TextSingleLine, text);
  p.restore();
}

void HeaderButton::setWidthText(const QString& text) {
  widthText_ = text;
  // updateGeometry makes the parent layout ask for sizeHint again with the new width text.
  updateGeometry();
}

QSize HeaderButton::sizeHint() const {
  QSizeF size = naturalSize(text(), style_);
  // Both heights are the fixed 28, so in effect only the wider of the two labels counts.
  if (!widthText_.isEmpty()) size = size.expandedTo(naturalSize(widthText_, style_));
  return ceilSize(size);
}

void HeaderButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), text(), style_, isEnabled(), isDown());
}

bool HeaderButton::hitButton(const QPoint& pos) const {
  // Only points inside the rounded capsule count, so the rect's corners outside the round ends do
  // not click. The 0.5 shift tests each pixel's centre.
  return capsule(rect()).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void HeaderButton::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  // A repaint is needed so the disabled 0.4 opacity shows or clears.
  if (e->type() == QEvent::EnabledChange) update();
}

// Caret.

QPainterPath Caret::path(const QRectF& r) const {
  // Starts at the bottom-left corner and curves up to the top middle. Each control point sits 2 pt
  // above the base and 2 pt beside the midline, which pulls the flanks inward. closeSubpath runs
  // back along the base.
  QPainterPath path;
  double mid = r.center().x();
  path.moveTo(r.left(), r.bottom());
  path.quadTo(QPointF(mid - 2, r.bottom() - 2), QPointF(mid, r.top()));
  path.quadTo(QPointF(mid + 2, r.bottom() - 2), QPointF(r.right(), r.bottom()));
  path.closeSubpath();
  return path;
}

}  // namespace orvane
