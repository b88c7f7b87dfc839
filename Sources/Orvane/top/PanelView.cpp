#include "Orvane/top/PanelView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "Orvane/day/DayModel.h"
#include "Orvane/menu/EditMenu.h"
#include "Orvane/top/PanelState.h"
#include "Orvane/views/Painting.h"
#include "Orvane/views/Theme.h"
#include "Orvane/views/Views.h"
#include "OrvaneCore/day/Reveal.h"
#include "OrvaneCore/time/ClockStyle.h"

namespace orvane {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The system face with digits all of one width: the face of the time font at another size.
QFont monoDigits(double size, QFont::Weight weight) {
  QFont f = Theme::time();
  f.setPointSizeF(Theme::time().pointSizeF() * size / 11.5);
  f.setWeight(weight);
  return f;
}

QFont tracked(QFont f, double tracking) {
  f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return f;
}

double advance(const QFont& f, const QString& text) {
  return QFontMetricsF(f).horizontalAdvance(text);
}

// One line of plain text in a frame, cut with an ellipsis when it does not fit.
void text(QPainter& p, const QRectF& frame, const QString& s, const QFont& font, const QColor& colour,
          Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(font);
  p.setPen(colour);
  QString shown = QFontMetricsF(font).elidedText(s, Qt::ElideRight, frame.width());
  p.drawText(frame, int(align) | Qt::TextSingleLine, shown);
}

// A button drawn by a function, so that what it shows is painted like the rest of the panel.
class PaintedButton : public QAbstractButton {
 public:
  std::function<void(QPainter&, const QRectF&)> draw;
  explicit PaintedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (draw) draw(p, rect());
  }
};

// Texts and fonts of the left column and the access line.
const QString askingText = QStringLiteral("Allow calendar access to see your day.");
const QString deniedText = QStringLiteral("Vantor can't see your calendar.");
const QString settingsText = QStringLiteral("Open Calendar Folder");

QFont accessFont() {
  return Theme::font(13, QFont::Medium);
}
QFont settingsFont() {
  return Theme::font(12, QFont::Medium);
}
QFont noteFont() {
  return Theme::font(13, QFont::Medium);
}
QFont undoFont() {
  return Theme::font(11.5, QFont::Medium);
}
QString undoText() {
  return QCoreApplication::translate("PanelView", "Undo");
}

constexpr double columnX = 22, noteY = 18, noteWidth = 116, noteHeight = 16;

}  // namespace

namespace {

// The block name field: Return and Escape go to the panel, everything else edits the text.
class NameField : public QLineEdit {
 public:
  std::function<void()> onEscape;
  explicit NameField(QWidget* parent) : QLineEdit(parent) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      if (onEscape) onEscape();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
};

// The selection button paints its shadow around the capsule, so the widget reaches a little
// past it; only the capsule takes clicks.
constexpr double shadowRoom = 8;

class CapsuleButton : public PaintedButton {
 public:
  using PaintedButton::PaintedButton;

 protected:
  bool hitButton(const QPoint& pos) const override {
    QRectF capsule = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    return path.contains(QPointF(pos) + QPointF(0.5, 0.5));
  }
};

QFont nameFont() {
  return Theme::font(13, QFont::Medium);
}

constexpr double labelTop = 58, labelHeight = 22, labelPadding = 9, fieldWidth = 140, fieldHeight = 16;
const QColor labelGround = QColor::fromRgbF(0.2f, 0.195f, 0.19f);

}  // namespace

struct PanelView::Controls {
  PaintedButton* settings;
  PaintedButton* undo;
  CountdownClose* close;
  NameField* name;
  CapsuleButton* selection;
  std::optional<DayEvent::Kind> selectionKind;
  // The narrow part's hover ground fades in and out over 0.15 s, easing out.
  QVariantAnimation* hoverFade;
  double hoverLevel = 0;
};

PanelView::PanelView(DayModel& model, PanelState& state, bool drawsShadow, bool snapshot,
                     platform::Clock clock, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      drawsShadow_(drawsShadow),
      snapshot_(snapshot),
      locale_(icu::Locale::getDefault()),
      controls_(std::make_unique<Controls>()) {
  setFixedHeight(int(panelHeight));
  setAttribute(Qt::WA_OpaquePaintEvent, false);

  auto* settings = new PaintedButton(this);
  settings->draw = [](QPainter& p, const QRectF& r) {
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, Theme::withOpacity(Theme::bone, 0.14));
    text(p, r, settingsText, settingsFont(), Qt::white, Qt::AlignCenter);
  };
  connect(settings, &QAbstractButton::clicked, this, &PanelView::openSettings);

  auto* undo = new PaintedButton(this);
  undo->setAccessibleName(undoText());
  undo->draw = [](QPainter& p, const QRectF& r) {
    text(p, r, undoText(), undoFont(), Theme::withOpacity(Theme::bone, 0.8));
  };
  connect(undo, &QAbstractButton::clicked, this, [this] { model_.undo(); });

  auto* close = new CountdownClose(
      Date(), DayModel::undoSeconds, model_.now(), std::move(clock), [this] { model_.dismissNotice(); },
      this);
  auto* name = new NameField(this);
  name->setFrame(false);
  name->setFont(nameFont());
  name->setPlaceholderText(QStringLiteral("Name"));
  QPalette palette = name->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::PlaceholderText, Theme::withOpacity(Theme::bone, 0.35));
  palette.setColor(QPalette::Highlight, Theme::withOpacity(Theme::bone, 0.35));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  name->setPalette(palette);
  name->setAttribute(Qt::WA_MacShowFocusRect, false);
  name->setTextMargins(0, 0, 0, 0);
  name->setContentsMargins(0, 0, 0, 0);
  name->hide();
  connect(name, &QLineEdit::textEdited, this,
          [this](const QString& t) { model_.setDraftName(t.toStdString()); });
  connect(name, &QLineEdit::returnPressed, this, [this] { model_.commitName(); });
  name->onEscape = [this] { model_.cancelDraft(); };
  EditMenu::install(this);

  auto* selection = new CapsuleButton(this);
  selection->hide();
  connect(selection, &QAbstractButton::clicked, this, [this] {
    if (!controls_->selectionKind) return;
    if (*controls_->selectionKind == DayEvent::Kind::meeting)
      model_.hideSelected();
    else
      model_.deleteSelected();
  });

  auto* hoverFade = new QVariantAnimation(this);
  hoverFade->setDuration(150);
  hoverFade->setEasingCurve(QEasingCurve::OutCubic);
  connect(hoverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    controls_->hoverLevel = v.toDouble();
    update();
  });

  *controls_ = {settings, undo, close, name, selection, std::nullopt, hoverFade};
  controls_->hoverLevel = state_.hoveringNarrow() ? 1 : 0;
  connect(&state_, &PanelState::hoveringNarrowChanged, this, [this] {
    double target = state_.hoveringNarrow() ? 1 : 0;
    QVariantAnimation* fade = controls_->hoverFade;
    fade->stop();
    if (controls_->hoverLevel == target) return;
    fade->setStartValue(controls_->hoverLevel);
    fade->setEndValue(target);
    fade->start();
  });

  for (auto signal : {&DayModel::eventsChanged, &DayModel::nowChanged, &DayModel::accessChanged,
                      &DayModel::workHoursChanged, &DayModel::prefsChanged, &DayModel::draftChanged,
                      &DayModel::draftNameChanged, &DayModel::selectedIDChanged, &DayModel::noticeChanged,
                      &DayModel::sampleChanged, &DayModel::openPartChanged, &DayModel::dragSpanChanged})
    connect(&model_, signal, this, &PanelView::changed);
  connect(&state_, &PanelState::changed, this, &PanelView::changed);
  placeControls();
}

PanelView::~PanelView() = default;

void PanelView::setLocale(const icu::Locale& locale) {
  locale_ = locale;
  update();
}

PanelGeometry PanelView::panelGeometry() const {
  return PanelGeometry(width(), model_.split());
}

QAbstractButton* PanelView::settingsButton() const {
  return controls_->settings;
}
QAbstractButton* PanelView::undoButton() const {
  return controls_->undo;
}
CountdownClose* PanelView::closeButton() const {
  return controls_->close;
}
QLineEdit* PanelView::nameField() const {
  return controls_->name;
}
QAbstractButton* PanelView::selectionButton() const {
  return controls_->selection;
}

void PanelView::animateSplitToggle() {
  qreal ratio = devicePixelRatioF();
  QPixmap from((QSizeF(size()) * ratio).toSize());
  from.setDevicePixelRatio(ratio);
  from.fill(Qt::transparent);
  // The view alone: its controls stay live widgets above the picture.
  render(&from, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  fade_ = Fade{std::move(from), std::nullopt, 0};
  if (!frameSource_)
    frameSource_ = frames ? frames() : std::make_unique<platform::TimerFrameSource>();
  if (!frameSource_->isRunning())
    frameSource_->start([this](const platform::Frame& frame) { splitToggleFrame(frame.timestamp); });
  update();
}

std::optional<double> PanelView::splitToggleProgress() const {
  if (!fade_) return std::nullopt;
  return Easing::gentleOut.value(std::clamp(fade_->elapsed / splitToggleDuration, 0.0, 1.0));
}

void PanelView::splitToggleFrame(double timestamp) {
  if (!fade_) {
    frameSource_->stop();
    return;
  }
  if (!fade_->start) fade_->start = timestamp;
  fade_->elapsed = timestamp - *fade_->start;
  if (fade_->elapsed >= splitToggleDuration) {
    fade_.reset();
    frameSource_->stop();
  }
  update();
}

void PanelView::changed() {
  placeControls();
  update();
}

void PanelView::resizeEvent(QResizeEvent*) {
  placeControls();
}

void PanelView::placeControls() {
  const Access access = model_.access();
  const auto& notice = model_.notice();

  // The access line: the sentence, 14 pt, then the button, centred on the panel's middle.
  bool denied = access == Access::denied;
  if (denied) {
    double w = std::ceil(advance(settingsFont(), settingsText)) + 22;
    double x = columnX + advance(accessFont(), deniedText) + 14;
    controls_->settings->setGeometry(QRectF(x, (panelHeight - 24) / 2, w, 24).toRect());
  }
  controls_->settings->setVisible(denied);

  // The undo note's row: the Undo button and the countdown ring, under the note's text.
  bool undoable = access == Access::granted && notice && notice->kind != DayModel::Notice::Kind::failed;
  if (undoable) {
    QFontMetricsF fm(undoFont());
    double uw = std::ceil(fm.horizontalAdvance(undoText())), uh = std::ceil(fm.height());
    double rowTop = noteY + noteHeight + 5, rowHeight = std::max(uh, CountdownRing::size);
    controls_->undo->setGeometry(QRectF(columnX, rowTop + (rowHeight - uh) / 2, uw, uh).toRect());
    controls_->close->setGeometry(QRectF(columnX + uw + 6, rowTop + (rowHeight - CountdownRing::size) / 2,
                                         CountdownRing::size, CountdownRing::size)
                                      .toRect());
    controls_->close->setUntil(notice->until);
    controls_->close->setNow(model_.now());
  }
  controls_->undo->setVisible(undoable);
  controls_->close->setVisible(undoable);

  const bool granted = access == Access::granted;
  const PanelGeometry geometry = panelGeometry();

  // The name field, over the label box of the block being named.
  NameField* name = controls_->name;
  auto label = granted && !snapshot_ ? editLabelLayout(geometry) : std::nullopt;
  bool naming = label && !label->field.isEmpty();
  if (naming) {
    name->setGeometry(label->field.toRect());
    QString text = qs(model_.draftName());
    if (name->text() != text) name->setText(text);
    if (name->isHidden()) {
      name->show();
      name->setFocus(Qt::OtherFocusReason);
    }
  } else if (!name->isHidden()) {
    name->hide();
  }

  // The button under the selected event.
  CapsuleButton* selection = controls_->selection;
  auto action = granted ? geometry.actionRect(model_) : std::nullopt;
  if (action) {
    const DayEvent& e = action->event;
    bool meeting = e.kind == DayEvent::Kind::meeting;
    controls_->selectionKind = e.kind;
    selection->setAccessibleName(
        meeting ? QCoreApplication::translate("PanelView", "Hide %1 for today").arg(qs(e.title))
                : QCoreApplication::translate("PanelView", "Delete %1").arg(qs(e.title)));
    selection->setGeometry(action->rect.adjusted(-shadowRoom, -shadowRoom, shadowRoom, shadowRoom).toRect());
    selection->draw = [kind = e.kind](QPainter& p, const QRectF& r) {
      bool meeting = kind == DayEvent::Kind::meeting;
      QRectF capsule = r.adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
      QPainterPath path;
      path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
      // Black at 45 %, blurred by 5 pt, 2 pt down.
      paintShadow(p, r, path, 2, 5, 0.45);
      p.fillPath(path, meeting ? Theme::bone : Theme::danger);
      QSizeF natural = SelectionActionLabel::naturalSize(kind);
      double w = std::min(natural.width(), capsule.width());
      SelectionActionLabel::paint(p, QRectF(capsule.center().x() - w / 2, capsule.top(), w, capsule.height()),
                                  kind, meeting ? Theme::ink : QColor(Qt::white));
    };
    selection->show();
    selection->raise();
    selection->update();
  } else {
    controls_->selectionKind.reset();
    selection->hide();
  }
}

void PanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paintGround(p);
  switch (model_.access()) {
    case Access::granted:
      day(p, panelGeometry());
      break;
    case Access::asking:
      accessLine(p, true);
      break;
    case Access::denied:
      accessLine(p, false);
      break;
  }
  if (auto progress = splitToggleProgress()) {
    p.setOpacity(1 - *progress);
    p.drawPixmap(0, 0, fade_->from);
  }
}

void PanelView::paintGround(QPainter& p) const {
  QRectF r = rect();
  QPainterPath ground = bottomRounded(r, 16);
  if (drawsShadow_) {
    // Black at 22 %, blurred by 17 pt and 14 pt down; it shows where the ground leaves room.
    paintShadow(p, r, ground, 14, 17, 0.22);
  }
  p.fillPath(ground, Theme::panel);
  p.strokePath(ground, QPen(Theme::withOpacity(Theme::bone, 0.14), 1));
}

void PanelView::accessLine(QPainter& p, bool asking) const {
  const QString& s = asking ? askingText : deniedText;
  QRectF frame(columnX, 0, advance(accessFont(), s) + 1, panelHeight);
  text(p, frame, s, accessFont(), Qt::white);
}

void PanelView::leftColumn(QPainter& p) const {
  const auto& notice = model_.notice();
  if (!notice) {
    ClockParts parts = Format::clockParts(model_.now(), model_.prefs().clock, model_.calendar());
    QFont timeFont = tracked(monoDigits(28, QFont::DemiBold), -0.6);
    QFont suffixFont = Theme::font(15, QFont::DemiBold);
    QFontMetricsF tm(timeFont), sm(suffixFont);
    // The two texts share their first baseline, centred as a group in the 33-pt row.
    double ascent = tm.ascent(), descent = tm.descent();
    if (parts.suffix) {
      ascent = std::max(ascent, sm.ascent());
      descent = std::max(descent, sm.descent());
    }
    double baseline = 12 + (33 - (ascent + descent)) / 2 + ascent;
    QString time = qs(parts.time);
    p.setFont(timeFont);
    p.setPen(Qt::white);
    p.drawText(QPointF(columnX, baseline), time);
    if (parts.suffix) {
      p.setFont(suffixFont);
      p.setPen(Theme::withOpacity(Theme::bone, 0.75));
      p.drawText(QPointF(columnX + tm.horizontalAdvance(time) + 3, baseline), qs(*parts.suffix));
    }
    QString date = qs(Format::day(model_.now(), model_.calendar(), locale_));
    QFont dateFont = Theme::font(15, QFont::Medium);
    text(p, QRectF(columnX, 12 + 33 + 1, advance(dateFont, date) + 1, 19), date, dateFont,
         Theme::withOpacity(Theme::bone, 0.82));
    return;
  }
  using Kind = DayModel::Notice::Kind;
  if (notice->kind == Kind::failed) {
    text(p, QRectF(columnX, noteY, noteWidth, noteHeight), QStringLiteral("Not saved"), noteFont(),
         Qt::white);
    text(p, QRectF(columnX, noteY + noteHeight + 3, noteWidth, 14), qs(notice->message), Theme::font(11.5),
         Theme::withOpacity(Theme::bone, 0.45));
    return;
  }
  QString lead = notice->kind == Kind::removed ? QStringLiteral("Removed ") : QStringLiteral("Hid ");
  text(p, QRectF(columnX, noteY, noteWidth, noteHeight), lead + qs(notice->event.title), noteFont(),
       Qt::white);
}

QColor PanelView::tileColour(TimeState state, DayEvent::Kind kind) {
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

QFont hourFont() {
  return monoDigits(10.5, QFont::Medium);
}

std::optional<std::string> activeID(const std::optional<DayModel::Draft>& draft) {
  if (!draft) return std::nullopt;
  using K = DayModel::Draft::Kind;
  if (draft->kind == K::moving || draft->kind == K::resizing) return draft->id;
  return std::string("draft");
}

// Our own drawing of the chevron that says the day goes on to the right.
void chevronRight(QPainter& p, QPointF topLeft, const QColor& colour) {
  QPainterPath path;
  path.moveTo(topLeft + QPointF(1.5, 1.5));
  path.lineTo(topLeft + QPointF(6, 5.5));
  path.lineTo(topLeft + QPointF(1.5, 9.5));
  p.strokePath(path, QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace

bool PanelView::hourLabelClear(double x, const std::optional<QRectF>& button) {
  return !(button && x + 16 > button->left() - 4 && x - 16 < button->right() + 4);
}

bool PanelView::isActive(const std::string& id) const {
  auto active = activeID(model_.draft());
  return active && *active == id;
}

PanelView::Timeline PanelView::timeline(const PanelGeometry& geometry) const {
  Timeline t;
  t.span = model_.dragSpan() ? *model_.dragSpan() : model_.split().wide;
  t.axis = geometry.wideAxis();
  t.activeID = activeID(model_.draft());
  t.items = DayLayout::panelItems(model_.displayEvents(), t.span, model_.now(), t.axis.lowerBound,
                                  t.axis.upperBound, t.activeID);
  return t;
}

std::optional<PanelView::EditLabelLayout> PanelView::editLabelLayout(const PanelGeometry& geometry) const {
  // Without a block being edited there is no label, and no need to lay out the whole day.
  if (!activeID(model_.draft())) return std::nullopt;
  Timeline t = timeline(geometry);
  if (!t.activeID) return std::nullopt;
  for (const PanelItem& item : t.items)
    if (item.event.id == *t.activeID) return editLabelLayout(item, geometry);
  return std::nullopt;
}

PanelView::EditLabelLayout PanelView::editLabelLayout(const PanelItem& item,
                                                      const PanelGeometry& geometry) const {
  const DayEvent& e = item.event;
  bool naming = model_.draft() && model_.draft()->kind == DayModel::Draft::Kind::naming;
  QString range = qs(Format::range(e.start, e.end, model_.prefs().clock, model_.calendar()));
  double content = QFontMetricsF(Theme::time()).horizontalAdvance(range) + (naming ? fieldWidth + 10 : 0);
  double groundWidth = content + 2 * labelPadding;
  auto box = geometry.labelBox(item.barX, item.barX + std::max(4.0, item.barWidth));
  double left = box.alignment == PanelGeometry::Alignment::leading
                    ? box.x
                    : box.x + PanelGeometry::labelWidth - groundWidth;
  EditLabelLayout layout;
  layout.ground = QRectF(left, labelTop, groundWidth, labelHeight);
  double x = left + labelPadding;
  if (naming) {
    layout.field = QRectF(x, labelTop + (labelHeight - fieldHeight) / 2, fieldWidth, fieldHeight);
    x += fieldWidth + 10;
  }
  layout.rangeX = x;
  return layout;
}

void PanelView::editLabel(QPainter& p, const DayEvent& event, const EditLabelLayout& layout) const {
  QPainterPath ground;
  ground.addRoundedRect(layout.ground, 6, 6);
  p.fillPath(ground, labelGround);
  p.strokePath(ground, QPen(Theme::withOpacity(Qt::white, 0.9), 1.5));
  if (snapshot_ && !layout.field.isEmpty()) {
    // The name as plain text and a thin caret, in place of the live field.
    QString name = qs(model_.draftName());
    QFontMetricsF fm(nameFont());
    double w = std::min(fm.horizontalAdvance(name), layout.field.width() - 2);
    text(p, QRectF(layout.field.left(), layout.field.top(), w + 0.5, layout.field.height()), name, nameFont(),
         Qt::white);
    p.fillRect(QRectF(layout.field.left() + w + 1, layout.ground.center().y() - 7.5, 1, 15), Qt::white);
  }
  QString range = qs(Format::range(event.start, event.end, model_.prefs().clock, model_.calendar()));
  p.setFont(Theme::time());
  p.setPen(Theme::withOpacity(Theme::bone, 0.8));
  p.drawText(QRectF(layout.rangeX, layout.ground.top(),
                    QFontMetricsF(Theme::time()).horizontalAdvance(range) + 1, layout.ground.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, range);
}

void PanelView::day(QPainter& p, const PanelGeometry& geometry) const {
  const Timeline t = timeline(geometry);
  const DateInterval span = t.span;
  const ClosedRange axis = t.axis;
  const Date now = model_.now();
  const auto& active = t.activeID;
  const std::vector<PanelItem>& items = t.items;
  const auto action = geometry.actionRect(model_);
  auto isActiveItem = [&](const PanelItem& item) { return active && item.event.id == *active; };

  leftColumn(p);
  for (Date h = span.start; h <= span.end(); h = h + hour)
    hourScale(p, geometry, span, h, action ? std::optional<QRectF>(action->rect) : std::nullopt);
  dayEdges(p, geometry, span);
  narrowPart(p, geometry);

  for (const PanelItem& item : items)
    if (!isActiveItem(item)) tile(p, item, model_.selectedID() == item.event.id, false);
  for (const PanelItem& item : items)
    if (!isActiveItem(item)) itemView(p, item, geometry);

  if (const auto& gap = state_.guideGap(); gap && !model_.draft()) {
    double gx0 = geometry.x(gap->start, span), gx1 = geometry.x(gap->end(), span);
    GuideTile::paint(p, QRectF(gx0 + 2, tileTop, std::max(0.0, gx1 - gx0 - 4), tileHeight));
  }

  for (const PanelItem& item : items) {
    if (!isActiveItem(item)) continue;
    tile(p, item, true, true);
    itemView(p, item, geometry);
  }

  if (auto x = DayLayout::nowX(span, now, axis.lowerBound, axis.upperBound))
    NowMark::paint(p, QRectF(*x - 1, 47, NowMark::width, NowMark::height));

  if (model_.showsLaterHint())
    chevronRight(p, QPointF(axis.upperBound + 5, 26), Theme::withOpacity(Theme::bone, 0.6));
}

void PanelView::hourScale(QPainter& p, const PanelGeometry& geometry, DateInterval span, Date h,
                          const std::optional<QRectF>& under) const {
  double x = geometry.x(h, span);
  p.fillRect(QRectF(x - 0.5, tileTop, 1, tileHeight), Theme::withOpacity(Theme::bone, 0.07));
  // The label keeps 4 pt away from the selection button.
  if (!hourLabelClear(x, under)) return;
  QString label = qs(Format::hourLabel(h, span, model_.prefs().clock, model_.calendar()));
  QFont font = hourFont();
  p.setFont(font);
  p.setPen(Theme::withOpacity(Theme::bone, h < model_.now() ? 0.28 : 0.45));
  // Centred in a 60-pt frame but never cut: the text keeps its natural width.
  double w = QFontMetricsF(font).horizontalAdvance(label);
  p.drawText(QRectF(x - w / 2, 61, w + 1, QFontMetricsF(font).height()),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
}

void PanelView::dayEdges(QPainter& p, const PanelGeometry& geometry, DateInterval span) const {
  DateInterval work = model_.workHours().span(model_.now(), model_.calendar());
  std::vector<Date> dates;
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
    p.strokePath(DottedLine{}.path(QRectF(x - 1, 6, 2, 52)), pen);
  }
}

void PanelView::narrowPart(QPainter& p, const PanelGeometry& geometry) const {
  const auto& n = model_.split().narrow;
  auto axis = geometry.narrowAxis();
  if (!n || !axis) return;
  double nx0 = axis->lowerBound, nx1 = axis->upperBound, w = nx1 - nx0;
  bool hover = state_.hoveringNarrow();

  if (controls_->hoverLevel > 0) {
    QPainterPath ground;
    ground.addRoundedRect(QRectF(nx0 - 6, 5, w + 12, 54), 10, 10);
    p.fillPath(ground, Theme::withOpacity(Theme::bone, 0.07 * controls_->hoverLevel));
  }

  const std::vector<DayEvent> events = model_.displayEvents();
  for (const LineBar& bar : DayLayout::lineBars(events, *n, model_.now(), nx0, nx1)) {
    DayEvent::Kind kind = bar.kind;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bar.x, tileTop, std::max(2.0, bar.width), tileHeight), 4, 4);
    p.fillPath(shape, tileColour(bar.state, kind));
    if (kind == DayEvent::Kind::meeting) p.strokePath(shape, QPen(Theme::withOpacity(Theme::bone, 0.14), 1));
  }

  if (auto x = DayLayout::nowX(*n, model_.now(), nx0, nx1))
    NowMark::paint(p, QRectF(*x - 1, 47, NowMark::width, NowMark::height));

  ClockStyle c = model_.prefs().clock;
  QString range = qs(Format::hourLabel(n->start, *n, c, model_.calendar())) + QStringLiteral(" \u2013 ") +
                  qs(Format::hourLabel(n->end(), *n, c, model_.calendar()));
  QFont font = hourFont();
  double tw = QFontMetricsF(font).horizontalAdvance(range);
  p.setFont(font);
  p.setPen(Theme::withOpacity(Theme::bone, hover ? 0.8 : 0.45));
  p.drawText(QRectF(nx0 + (w - tw) / 2, 61, tw + 1, QFontMetricsF(font).height()),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, range);
}

void PanelView::tile(QPainter& p, const PanelItem& item, bool highlighted, bool) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(item.barX, tileTop, std::max(4.0, item.barWidth), tileHeight), 7, 7);
  // An opaque backing, so ticks and lower tiles never show through the translucent colours.
  p.fillPath(shape, Theme::panel);
  p.fillPath(shape, tileColour(item.state, item.event.kind));
  if (highlighted)
    p.strokePath(shape, QPen(Theme::withOpacity(Qt::white, 0.9), 1.5));
  else if (item.event.kind == DayEvent::Kind::meeting)
    p.strokePath(shape, QPen(Theme::withOpacity(Theme::bone, 0.14), 1));
}

void PanelView::itemView(QPainter& p, const PanelItem& item, const PanelGeometry& geometry) const {
  const ClockStyle c = model_.prefs().clock;
  if (isActive(item.event.id)) {
    if (model_.draft()->kind != DayModel::Draft::Kind::naming)
      text(p, QRectF(item.barX + 9, 16, std::max(0.0, item.barWidth - 18), 16), qs(item.event.title),
           tracked(Theme::font(13, QFont::Medium), -0.1), Qt::white);
    editLabel(p, item.event, editLabelLayout(item, geometry));
    return;
  }
  if (!item.label) return;
  p.save();
  if (item.state == TimeState::past) p.setOpacity(0.38);
  bool block = item.event.kind == DayEvent::Kind::block;
  QFont labelFont =
      tracked(Theme::font(13, item.state == TimeState::current ? QFont::DemiBold : QFont::Medium), -0.1);
  text(p, QRectF(item.barX + 9, 16, item.textWidth, 16), qs(*item.label), labelFont,
       block ? QColor(Qt::white) : Theme::withOpacity(Theme::bone, 0.66));

  // The full time when it fits, else the time without its suffix, at its natural width.
  QFontMetricsF fm(Theme::time());
  QString full = qs(Format::time(item.event.start, c, model_.calendar()));
  QString start = fm.horizontalAdvance(full) <= item.textWidth
                      ? full
                      : qs(Format::clockParts(item.event.start, c, model_.calendar()).time);
  p.setFont(Theme::time());
  p.setPen(Theme::withOpacity(Theme::bone, 0.42));
  p.drawText(QRectF(item.barX + 9, 16 + 16 + 3, fm.horizontalAdvance(start) + 1, 14),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, start);
  p.restore();
}

}  // namespace orvane
