/*
 * Paints the drop-down panel's timeline from the day model and the panel state. Each paint
 * computes one Timeline (span, wide axis, active draft id and items from DayLayout::panelItems).
 * It then draws hour ticks and labels, the work-day edges, the narrow part, the inactive tiles
 * followed by their text, the guide tile, the active item on top, the now mark and the later
 * chevron. The edit label for the block being moved, resized or drafted is laid out with
 * PanelGeometry::labelBox. In snapshot mode the live name field is drawn as text with a caret.
 */
#include "Orvane/top/PanelTimeline.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "Orvane/day/DayModel.h"
#include "Orvane/top/PanelPainting.h"
#include "Orvane/top/PanelState.h"
#include "Orvane/views/Painting.h"
#include "Orvane/views/Theme.h"
#include "Orvane/views/Views.h"
#include "OrvaneCore/time/ClockStyle.h"

namespace orvane {

using namespace panel;

PanelTimeline::PanelTimeline(const DayModel& model, const PanelState& state, bool snapshot,
                             double narrowHover)
    : model_(model), state_(state), snapshot_(snapshot), narrowHover_(narrowHover) {}

// Past tiles are faintest, the current one is orange, and future ones brightest; in past and
// future a block gets a stronger fill than a meeting.
QColor PanelTimeline::tileColour(TimeState state, DayEvent::Kind kind) {
  bool block = kind == DayEvent::Kind::block;
  switch (state) {
    case TimeState::past:
      return Theme::withOpacity(Theme::bone, block ? 0.07 : 0.04);
    case TimeState::current:
      return Theme::withOpacity(Theme::orange, 0.26);
    case TimeState::future:
      break;
  }
  return Theme::withOpacity(Theme::bone, block ? 0.17 : 0.08);
}

namespace {

constexpr double hour = 3600;

// labelTop and labelHeight match PanelGeometry::actionTop and the 22-pt field height used by
// PanelInputView::nameFieldRect.
constexpr double labelTop = 58, labelHeight = 22, labelPadding = 9, fieldWidth = 140, fieldHeight = 16;
const QColor labelGround = QColor::fromRgbF(0.2f, 0.195f, 0.19f);

QFont hourFont() {
  return monoDigits(10.5, QFont::Medium);
}

// A move or resize edits an existing event, so its id is active; any other draft kind yields the
// id "draft".
std::optional<std::string> activeID(const std::optional<DayModel::Draft>& draft) {
  if (!draft) return std::nullopt;
  using K = DayModel::Draft::Kind;
  if (draft->kind == K::moving || draft->kind == K::resizing) return draft->id;
  return std::string("draft");
}

// Our own drawing of the chevron that says the day goes on to the right.
void chevronRight(QPainter& p, QPointF topLeft, const QColor& colour) {
  QPainterPath path;
  // Two strokes, 4.5 pt wide and 8 pt tall, meeting at the middle of the right side.
  path.moveTo(topLeft + QPointF(1.5, 1.5));
  path.lineTo(topLeft + QPointF(6, 5.5));
  path.lineTo(topLeft + QPointF(1.5, 9.5));
  p.strokePath(path, QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace

bool PanelTimeline::hourLabelClear(double x, const std::optional<QRectF>& button) {
  // A label counts as 32 pt wide centred on x, and must keep 4 pt clear of the button: with the
  // button at 400–484, x = 380 is clear and x = 381 is not.
  return !(button && x + 16 > button->left() - 4 && x - 16 < button->right() + 4);
}

bool PanelTimeline::isActive(const std::string& id) const {
  auto active = activeID(model_.draft());
  return active && *active == id;
}

PanelTimeline::Timeline PanelTimeline::timeline(const PanelGeometry& geometry) const {
  Timeline t;
  t.span = model_.dragSpan() ? *model_.dragSpan() : model_.split().wide;
  t.axis = geometry.wideAxis();
  t.activeID = activeID(model_.draft());
  t.items = DayLayout::panelItems(*model_.displayed(), t.span, model_.now(), t.axis.lowerBound,
                                  t.axis.upperBound, t.activeID);
  return t;
}

std::optional<PanelTimeline::EditLabelLayout> PanelTimeline::editLabelLayout(
    const PanelGeometry& geometry) const {
  // Without a block being edited there is no label, and no need to lay out the whole day.
  if (!activeID(model_.draft())) return std::nullopt;
  Timeline t = timeline(geometry);
  if (!t.activeID) return std::nullopt;
  for (const PanelItem& item : t.items)
    if (item.event.id == *t.activeID) return editLabelLayout(item, geometry);
  return std::nullopt;
}

PanelTimeline::EditLabelLayout PanelTimeline::editLabelLayout(const PanelItem& item,
                                                              const PanelGeometry& geometry) const {
  const DayEvent& e = item.event;
  bool naming = model_.draft() && model_.draft()->kind == DayModel::Draft::Kind::naming;
  QString range = qs(Format::range(e.start, e.end, model_.prefs().clock, model_.calendar()));
  // The ground holds the range text and, while naming, the 140-pt field and a 10-pt gap before it.
  double content = QFontMetricsF(Theme::time()).horizontalAdvance(range) + (naming ? fieldWidth + 10 : 0);
  double groundWidth = content + 2 * labelPadding;
  // The bar's width is floored at 4, as the tile's is, so the label box follows the drawn tile.
  auto box = geometry.labelBox(item.barX, item.barX + std::max(4.0, item.barWidth));
  // A trailing ground is pushed to the right end of the 300-pt box.
  double left = box.alignment == PanelGeometry::Alignment::leading
                    ? box.x
                    : box.x + PanelGeometry::labelWidth - groundWidth;
  EditLabelLayout layout;
  layout.ground = QRectF(left, labelTop, groundWidth, labelHeight);
  double x = left + labelPadding;
  if (naming) {
    // Centred in the label: (22 − 16) / 2 = 3 pt from its top.
    layout.field = QRectF(x, labelTop + (labelHeight - fieldHeight) / 2, fieldWidth, fieldHeight);
    x += fieldWidth + 10;
  }
  layout.rangeX = x;
  return layout;
}

void PanelTimeline::editLabel(QPainter& p, const DayEvent& event, const EditLabelLayout& layout) const {
  QPainterPath ground;
  ground.addRoundedRect(layout.ground, 6, 6);
  p.fillPath(ground, labelGround);
  p.strokePath(ground, QPen(Theme::withOpacity(Qt::white, 0.9), 1.5));
  // A snapshot has no live field, so the draft name is drawn in its place.
  if (snapshot_ && !layout.field.isEmpty()) {
    // The name as plain text and a thin caret, in place of the live field.
    QString name = qs(model_.draftName());
    QFontMetricsF fm(nameFont());
    // The text is capped at 2 pt short of the field, so the caret after it stays inside.
    double w = std::min(fm.horizontalAdvance(name), layout.field.width() - 2);
    text(p, QRectF(layout.field.left(), layout.field.top(), w + 0.5, layout.field.height()), name, nameFont(),
         Qt::white);
    // A 15-pt caret just after the name, centred on the ground.
    p.fillRect(QRectF(layout.field.left() + w + 1, layout.ground.center().y() - 7.5, 1, 15), Qt::white);
  }
  QString range = qs(Format::range(event.start, event.end, model_.prefs().clock, model_.calendar()));
  p.setFont(Theme::time());
  p.setPen(Theme::withOpacity(Theme::bone, 0.8));
  // One extra point keeps the natural-width range from being elided or cut.
  p.drawText(QRectF(layout.rangeX, layout.ground.top(),
                    QFontMetricsF(Theme::time()).horizontalAdvance(range) + 1, layout.ground.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, range);
}

void PanelTimeline::paint(QPainter& p, const PanelGeometry& geometry) const {
  // Computed once, so every layer below uses the same items and scale.
  const Timeline t = timeline(geometry);
  const DateInterval span = t.span;
  const ClosedRange axis = t.axis;
  const Date now = model_.now();
  const auto& active = t.activeID;
  const std::vector<PanelItem>& items = t.items;
  const auto action = geometry.actionRect(model_);
  auto isActiveItem = [&](const PanelItem& item) { return active && item.event.id == *active; };

  // One tick per hour from the span's start, its end included; the button's rect keeps labels
  // clear of it.
  for (Date h = span.start; h <= span.end(); h = h + hour)
    hourScale(p, geometry, span, h, action ? std::optional<QRectF>(action->rect) : std::nullopt);
  dayEdges(p, geometry, span);
  narrowPart(p, geometry);

  // All inactive tiles before any text, so no later tile covers an earlier label.
  for (const PanelItem& item : items)
    if (!isActiveItem(item)) tile(p, item, model_.selectedID() == item.event.id, false);
  for (const PanelItem& item : items)
    if (!isActiveItem(item)) itemView(p, item, geometry);

  // The guide tile shows only while no draft is open, inset 2 pt each side and never of negative
  // width.
  if (const auto& gap = state_.guideGap(); gap && !model_.draft()) {
    double gx0 = geometry.x(gap->start, span), gx1 = geometry.x(gap->end(), span);
    GuideTile::paint(p, QRectF(gx0 + 2, tileTop, std::max(0.0, gx1 - gx0 - 4), tileHeight));
  }

  // The active item is painted last and highlighted, over everything else.
  for (const PanelItem& item : items) {
    if (!isActiveItem(item)) continue;
    tile(p, item, true, true);
    itemView(p, item, geometry);
  }

  // The now mark appears only where DayLayout gives an x for now on this span.
  if (auto x = DayLayout::nowX(span, now, axis.lowerBound, axis.upperBound))
    NowMark::paint(p, QRectF(*x - 1, 47, NowMark::width, NowMark::height));

  // The chevron sits 5 pt past the wide axis' end when the model says the day goes on later.
  if (model_.showsLaterHint())
    chevronRight(p, QPointF(axis.upperBound + 5, 26), Theme::withOpacity(Theme::bone, 0.6));
}

void PanelTimeline::hourScale(QPainter& p, const PanelGeometry& geometry, DateInterval span, Date h,
                              const std::optional<QRectF>& under) const {
  double x = geometry.x(h, span);
  p.fillRect(QRectF(x - 0.5, tileTop, 1, tileHeight), Theme::withOpacity(Theme::bone, 0.07));
  // The label keeps 4 pt away from the selection button.
  if (!hourLabelClear(x, under)) return;
  QString label = qs(Format::hourLabel(h, span, model_.prefs().clock, model_.calendar()));
  QFont font = hourFont();
  p.setFont(font);
  // Hour labels already passed are dimmer.
  p.setPen(Theme::withOpacity(Theme::bone, h < model_.now() ? 0.28 : 0.45));
  // Centred in a 60-pt frame but never cut: the text keeps its natural width.
  double w = QFontMetricsF(font).horizontalAdvance(label);
  p.drawText(QRectF(x - w / 2, 61, w + 1, QFontMetricsF(font).height()),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
}

void PanelTimeline::dayEdges(QPainter& p, const PanelGeometry& geometry, DateInterval span) const {
  DateInterval work = model_.workHours().span(model_.now(), model_.calendar());
  std::vector<Date> dates;
  // A split day also marks the end of work hours; sorting and removing duplicates draw a date
  // shared with the day edges once.
  if (model_.split().narrow) dates.push_back(work.end());
  for (Date d : DayLayout::dayEdges(work, span)) dates.push_back(d);
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

  constexpr double line = 1.5;
  QPen pen(Theme::withOpacity(Theme::bone, 0.5), line, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  // Qt measures dashes in line widths: 0.5 pt on, 4 pt off.
  pen.setDashPattern({0.5 / line, 4 / line});
  for (Date d : dates) {
    double x = geometry.x(d, span);
    // Each edge is a dotted line from y = 6, 52 pt tall.
    p.strokePath(DottedLine{}.path(QRectF(x - 1, 6, 2, 52)), pen);
  }
}

void PanelTimeline::narrowPart(QPainter& p, const PanelGeometry& geometry) const {
  const auto& n = model_.split().narrow;
  auto axis = geometry.narrowAxis();
  if (!n || !axis) return;
  double nx0 = axis->lowerBound, nx1 = axis->upperBound, w = nx1 - nx0;
  bool hover = state_.hoveringNarrow();

  // narrowHover_ scales the hover ground's opacity, and at zero it is not drawn.
  if (narrowHover_ > 0) {
    QPainterPath ground;
    ground.addRoundedRect(QRectF(nx0 - 6, 5, w + 12, 54), 10, 10);
    p.fillPath(ground, Theme::withOpacity(Theme::bone, 0.07 * narrowHover_));
  }

  const DayModel::Day events = model_.displayed();
  for (const LineBar& bar : DayLayout::lineBars(*events, *n, model_.now(), nx0, nx1)) {
    DayEvent::Kind kind = bar.kind;
    QPainterPath shape;
    // Narrow-part bars are never thinner than 2 pt.
    shape.addRoundedRect(QRectF(bar.x, tileTop, std::max(2.0, bar.width), tileHeight), 4, 4);
    p.fillPath(shape, tileColour(bar.state, kind));
    if (kind == DayEvent::Kind::meeting) p.strokePath(shape, QPen(Theme::withOpacity(Theme::bone, 0.14), 1));
  }

  if (auto x = DayLayout::nowX(*n, model_.now(), nx0, nx1))
    NowMark::paint(p, QRectF(*x - 1, 47, NowMark::width, NowMark::height));

  ClockStyle c = model_.prefs().clock;
  // The narrow part's range, start to end, is centred over its axis.
  QString range = qs(Format::hourLabel(n->start, *n, c, model_.calendar())) + QStringLiteral(" \u2013 ") +
                  qs(Format::hourLabel(n->end(), *n, c, model_.calendar()));
  QFont font = hourFont();
  double tw = QFontMetricsF(font).horizontalAdvance(range);
  p.setFont(font);
  // The range brightens while the pointer is over the narrow part.
  p.setPen(Theme::withOpacity(Theme::bone, hover ? 0.8 : 0.45));
  p.drawText(QRectF(nx0 + (w - tw) / 2, 61, tw + 1, QFontMetricsF(font).height()),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, range);
}

void PanelTimeline::tile(QPainter& p, const PanelItem& item, bool highlighted, bool) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(item.barX, tileTop, std::max(4.0, item.barWidth), tileHeight), 7, 7);
  // An opaque backing, so ticks and lower tiles never show through the translucent colours.
  p.fillPath(shape, Theme::panel);
  p.fillPath(shape, tileColour(item.state, item.event.kind));
  // Selected and active tiles get a white outline; others only a faint one when they are meetings.
  if (highlighted)
    p.strokePath(shape, QPen(Theme::withOpacity(Qt::white, 0.9), 1.5));
  else if (item.event.kind == DayEvent::Kind::meeting)
    p.strokePath(shape, QPen(Theme::withOpacity(Theme::bone, 0.14), 1));
}

void PanelTimeline::itemView(QPainter& p, const PanelItem& item, const PanelGeometry& geometry) const {
  const ClockStyle c = model_.prefs().clock;
  if (isActive(item.event.id)) {
    // isActive holds only when a draft exists, so draft() can be dereferenced here; while naming,
    // the field shows the name and the bar's title is left out.
    if (model_.draft()->kind != DayModel::Draft::Kind::naming)
      text(p, QRectF(item.barX + 9, 16, std::max(0.0, item.barWidth - 18), 16), qs(item.event.title),
           tracked(Theme::font(13, QFont::Medium), -0.1), Qt::white);
    editLabel(p, item.event, editLabelLayout(item, geometry));
    return;
  }
  // Items without a label are drawn as their tile alone.
  if (!item.label) return;
  p.save();
  // Past items are drawn at 38 % opacity; save and restore confine that to this item.
  if (item.state == TimeState::past) p.setOpacity(0.38);
  bool block = item.event.kind == DayEvent::Kind::block;
  QFont labelFont =
      tracked(Theme::font(13, item.state == TimeState::current ? QFont::DemiBold : QFont::Medium), -0.1);
  text(p, QRectF(item.barX + 9, 16, item.textWidth, 16), qs(*item.label), labelFont,
       block ? QColor(Qt::white) : Theme::withOpacity(Theme::bone, 0.66));

  // The full time when it fits, else the time without its suffix, at its natural width.
  QFontMetricsF fm(Theme::time());
  QString full = qs(Format::time(item.event.start, c, model_.calendar()));
  // The full time when it fits the text width, else only the clock-time part.
  QString start = fm.horizontalAdvance(full) <= item.textWidth
                      ? full
                      : qs(Format::clockParts(item.event.start, c, model_.calendar()).time);
  p.setFont(Theme::time());
  p.setPen(Theme::withOpacity(Theme::bone, 0.42));
  // The time line sits 3 pt under the 16-pt title line, at y = 35.
  p.drawText(QRectF(item.barX + 9, 16 + 16 + 3, fm.horizontalAdvance(start) + 1, 14),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, start);
  p.restore();
}

}  // namespace orvane
