/*
 * Paints the drop-down panel and keeps its child controls in step with the day model. Each paint
 * pass draws the rounded ground, then either the access sentence or the left column (clock and
 * date, or a notice) together with a fresh PanelTimeline. Every listed model signal and every
 * PanelState change runs changed(), which recomputes each control's geometry and visibility in
 * placeControls and schedules a repaint. Two animations feed the painting: the narrow-part hover
 * level, which is passed into each PanelTimeline, and the split-toggle fade. That fade paints a
 * captured picture of the view over the new one at falling opacity until splitToggleDuration has
 * passed.
 */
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
#include "Orvane/top/PanelPainting.h"
#include "Orvane/top/PanelState.h"
#include "Orvane/views/Painting.h"
#include "Orvane/views/Theme.h"
#include "Orvane/views/Views.h"
#include "OrvaneCore/day/Reveal.h"
#include "OrvaneCore/time/ClockStyle.h"

namespace orvane {

using namespace panel;

namespace {

// Fractional width, so callers can add margins before rounding up themselves.
double advance(const QFont& f, const QString& text) {
  return QFontMetricsF(f).horizontalAdvance(text);
}

// A button drawn by a function, so that what it shows is painted like the rest of the panel.
class PaintedButton : public QAbstractButton {
 public:
  // Left empty, the button paints nothing; paintEvent checks for this before calling.
  std::function<void(QPainter&, const QRectF&)> draw;
  // Qt::NoFocus keeps a click on the button from taking keyboard focus, so an open name field
  // keeps it.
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
// placeControls measures this sentence to place the settings button after it, so changing the text
// moves the button.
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

// columnX is the left edge shared by the clock, date, notes, undo row and access line; the undo
// row sits under the note's noteY and noteHeight.
constexpr double columnX = 22, noteY = 18, noteWidth = 116, noteHeight = 16;

}  // namespace

namespace {

// The block name field: Return and Escape go to the panel, everything else edits the text.
class NameField : public QLineEdit {
 public:
  std::function<void()> onEscape;
  explicit NameField(QWidget* parent) : QLineEdit(parent) {}

 protected:
  // Only a bare Escape is taken. Escape with modifiers, and Return (which reaches the panel
  // through returnPressed), fall through to QLineEdit.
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
  // Shrinks the widget back by shadowRoom on every side and tests a pill whose radius is half its
  // height. For a 60×24 action rect, the widget is 76×40 and the capsule is 60×24 with radius 12.
  // The half-pixel shift tests the centre of the clicked pixel.
  bool hitButton(const QPoint& pos) const override {
    QRectF capsule = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    return path.contains(QPointF(pos) + QPointF(0.5, 0.5));
  }
};

}  // namespace

// The pointers are children of the view, created with it as parent, so Qt deletes them with the
// view.
struct PanelView::Controls {
  PaintedButton* settings;
  PaintedButton* undo;
  CountdownClose* close;
  NameField* name;
  CapsuleButton* selection;
  // Set only while the selection button is shown; the click handler reads it to choose between
  // hide and delete.
  std::optional<DayEvent::Kind> selectionKind;
  // The narrow part's hover ground fades in and out over 0.15 s, easing out.
  QVariantAnimation* hoverFade;
  // The hover fade's current value, handed to each PanelTimeline as its narrow hover level.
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
  // The ground has rounded bottom corners and leaves pixels unpainted, so the view must not claim
  // to paint opaquely.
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

  // Starts with an empty Date as its end; placeControls sets the real deadline from the notice
  // before the ring is shown. When it runs out, the notice is dismissed.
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
  // textEdited fires only on user edits, not on setText, so placeControls copying the draft name
  // back into the field does not loop into the model.
  connect(name, &QLineEdit::textEdited, this,
          [this](const QString& t) { model_.setDraftName(t.toStdString()); });
  connect(name, &QLineEdit::returnPressed, this, [this] { model_.commitName(); });
  name->onEscape = [this] { model_.cancelDraft(); };
  EditMenu::install(this);

  auto* selection = new CapsuleButton(this);
  selection->hide();
  connect(selection, &QAbstractButton::clicked, this, [this] {
    // A click arriving while no event is selected does nothing. A meeting is hidden for today; any
    // other kind is deleted.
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
  // The first level is set directly, without animating.
  controls_->hoverLevel = state_.hoveringNarrow() ? 1 : 0;
  // Stopping first and starting from the current level lets a reversal mid-fade continue from
  // where it stands. When the level already equals the target, no animation starts.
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
  // Brings the controls in line with the model before the first signal arrives.
  placeControls();
}

PanelView::~PanelView() = default;

void PanelView::setLocale(const icu::Locale& locale) {
  locale_ = locale;
  update();
}

// Recomputed from the current width and the model's split on each call.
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

// The pixmap is sized in device pixels so the captured picture stays sharp. Rendering with only
// DrawWindowBackground leaves out child widgets. The start time stays unset until the first frame
// arrives, and the frame source is created once, from frames or a TimerFrameSource.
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
  // Elapsed time over the duration, clamped to 0–1, then eased: 0.125 s of 0.25 s gives 0.5 before
  // the curve.
  return Easing::gentleOut.value(std::clamp(fade_->elapsed / splitToggleDuration, 0.0, 1.0));
}

void PanelView::splitToggleFrame(double timestamp) {
  if (!fade_) {
    frameSource_->stop();
    return;
  }
  // The first frame fixes the start, so elapsed time is zero on that frame rather than counting
  // from the call.
  if (!fade_->start) fade_->start = timestamp;
  fade_->elapsed = timestamp - *fade_->start;
  // Once the duration is reached, the fade is cleared before the final update, so that last pass
  // paints without the old picture.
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

// Control positions depend on the width through panelGeometry.
void PanelView::resizeEvent(QResizeEvent*) {
  placeControls();
}

void PanelView::placeControls() {
  const Access access = model_.access();
  const auto& notice = model_.notice();

  // The access line: the sentence, 14 pt, then the button, centred on the panel's middle.
  bool denied = access == Access::denied;
  if (denied) {
    // Button width is the label rounded up plus 22. It starts 14 pt after the denied sentence and
    // sits 24 pt tall at (84 − 24) / 2 = 30 from the top.
    double w = std::ceil(advance(settingsFont(), settingsText)) + 22;
    double x = columnX + advance(accessFont(), deniedText) + 14;
    controls_->settings->setGeometry(QRectF(x, (panelHeight - 24) / 2, w, 24).toRect());
  }
  controls_->settings->setVisible(denied);

  // The undo note's row: the Undo button and the countdown ring, under the note's text.
  bool undoable = access == Access::granted && notice && notice->kind != DayModel::Notice::Kind::failed;
  // A failed notice has no undo; only removed or hidden events offer it, and only while access is
  // granted.
  if (undoable) {
    QFontMetricsF fm(undoFont());
    double uw = std::ceil(fm.horizontalAdvance(undoText())), uh = std::ceil(fm.height());
    // The row starts 18 + 16 + 5 = 39 pt down and is as tall as the taller of the text and the
    // ring, each centred in it; the ring sits 6 pt right of the text.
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
  // The field's rectangle is empty unless a block is being named, so an edit label alone does not
  // show the field.
  auto label = granted && !snapshot_ ? timeline().editLabelLayout(geometry) : std::nullopt;
  bool naming = label && !label->field.isEmpty();
  if (naming) {
    name->setGeometry(label->field.toRect());
    QString text = qs(model_.draftName());
    // setText only on a change, so typing does not have its cursor reset by each pass.
    if (name->text() != text) name->setText(text);
    // Focus is given only when the field first appears, so later passes do not take focus back.
    if (name->isHidden()) {
      name->show();
      name->setFocus(Qt::OtherFocusReason);
    }
  } else if (!name->isHidden()) {
    name->hide();
  }

  // The button under the selected event.
  CapsuleButton* selection = controls_->selection;
  // Present only when access is granted and the model's selection yields an action rect.
  auto action = granted ? geometry.actionRect(model_) : std::nullopt;
  if (action) {
    const DayEvent& e = action->event;
    bool meeting = e.kind == DayEvent::Kind::meeting;
    controls_->selectionKind = e.kind;
    selection->setAccessibleName(
        meeting ? QCoreApplication::translate("PanelView", "Hide %1 for today").arg(qs(e.title))
                : QCoreApplication::translate("PanelView", "Delete %1").arg(qs(e.title)));
    // The widget is grown by shadowRoom on every side so the shadow fits inside it; hitButton
    // undoes the growth.
    selection->setGeometry(action->rect.adjusted(-shadowRoom, -shadowRoom, shadowRoom, shadowRoom).toRect());
    // The kind is captured by value, so the drawing does not depend on the event staying alive.
    selection->draw = [kind = e.kind](QPainter& p, const QRectF& r) {
      bool meeting = kind == DayEvent::Kind::meeting;
      QRectF capsule = r.adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
      QPainterPath path;
      path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
      // Black at 45 %, blurred by 5 pt, 2 pt down.
      paintShadow(p, r, path, 2, 5, 0.45);
      p.fillPath(path, meeting ? Theme::bone : Theme::danger);
      QSizeF natural = SelectionActionLabel::naturalSize(kind);
      // The label is clamped to the capsule's width and centred in it.
      double w = std::min(natural.width(), capsule.width());
      SelectionActionLabel::paint(p, QRectF(capsule.center().x() - w / 2, capsule.top(), w, capsule.height()),
                                  kind, meeting ? Theme::ink : QColor(Qt::white));
    };
    selection->show();
    // Raised so it stays above the other children it may overlap.
    selection->raise();
    selection->update();
  } else {
    controls_->selectionKind.reset();
    selection->hide();
  }
}

// The fade picture is painted last so it covers everything: at progress 0.5 the old picture shows
// at half opacity over the new one.
void PanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paintGround(p);
  switch (model_.access()) {
    case Access::granted:
      leftColumn(p);
      timeline().paint(p, panelGeometry());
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

PanelTimeline PanelView::timeline() const {
  // Built anew on each call from references to the model and state and the current hover level.
  return PanelTimeline(model_, state_, snapshot_, controls_->hoverLevel);
}

void PanelView::paintGround(QPainter& p) const {
  QRectF r = rect();
  // Only the bottom corners are rounded, with a 16 pt radius; the 1 pt stroke follows the same
  // path.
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
  // The frame is one point wider than the measured advance and spans the full panel height.
  QRectF frame(columnX, 0, advance(accessFont(), s) + 1, panelHeight);
  text(p, frame, s, accessFont(), Qt::white);
}

void PanelView::leftColumn(QPainter& p) const {
  const auto& notice = model_.notice();
  // Without a notice, the column shows the clock and the date under it. A failed notice shows "Not
  // saved" and its message; any other notice shows what was removed or hidden.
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
    // The row's top is 12 and its height 33. With an ascent of 26 and a descent of 7, (33 − 33) /
    // 2 + 26 puts the baseline at 38.
    double baseline = 12 + (33 - (ascent + descent)) / 2 + ascent;
    QString time = qs(parts.time);
    p.setFont(timeFont);
    p.setPen(Qt::white);
    p.drawText(QPointF(columnX, baseline), time);
    if (parts.suffix) {
      p.setFont(suffixFont);
      p.setPen(Theme::withOpacity(Theme::bone, 0.75));
      // The suffix starts 3 pt after the time's advance, on the same baseline.
      p.drawText(QPointF(columnX + tm.horizontalAdvance(time) + 3, baseline), qs(*parts.suffix));
    }
    QString date = qs(Format::day(model_.now(), model_.calendar(), locale_));
    QFont dateFont = Theme::font(15, QFont::Medium);
    // The date row starts just below the clock row, at 12 + 33 + 1 = 46, and is 19 pt tall.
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
  // Any notice kind other than removed, here past the failed case, reads "Hid".
  QString lead = notice->kind == Kind::removed ? QStringLiteral("Removed ") : QStringLiteral("Hid ");
  text(p, QRectF(columnX, noteY, noteWidth, noteHeight), lead + qs(notice->event.title), noteFont(),
       Qt::white);
}

}  // namespace orvane
