/*
 * Draws a start note as a dark rounded card: the event's title, a detail line, and a countdown
 * ring that also serves as the close button. The controller's Countdown publishes the remaining
 * fraction through a signal, and ObservedRing keeps its own copy of it and repaints. sizeHint adds
 * up the margins, the title (capped at titleMaxWidth), the detail and the ring. resizeEvent pins
 * the ring to the right edge, and paintEvent gives the title whatever width is left before the
 * detail.
 */
#include "Orvane/top/StartNoteView.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Orvane/views/Theme.h"
#include "Orvane/views/Views.h"
#include "OrvaneCore/day/StartNotes.h"

namespace orvane {

namespace {

QFont titleFont() {
  QFont f = Theme::font(13, QFont::Medium);
  f.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
  return f;
}

// 12 pt in the time face, whose digits all have one width, so the seconds-free times do not
// shift between notes.
QFont detailFont() {
  QFont f = Theme::time();
  // Scales the time face's size by 12/11.5, so a face of 11.5 pt comes out at 12.
  f.setPointSizeF(f.pointSizeF() * 12 / 11.5);
  return f;
}

QColor detailColour() {
  return Theme::withOpacity(Theme::bone, 0.45);
}

// The close button: the countdown ring, repainted whenever the countdown publishes.
class ObservedRing : public QAbstractButton {
 public:
  ObservedRing(Countdown& countdown, std::function<void()> onClose, QWidget* parent)
      : QAbstractButton(parent), remaining_(countdown.remaining()) {
    setFixedSize(int(CountdownRing::size), int(CountdownRing::size));
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QCoreApplication::translate("StartNoteView", "Close"));
    QObject::connect(&countdown, &Countdown::remainingChanged, this, [this](double remaining) {
      remaining_ = remaining;
      update();
    });
    // The callback is moved into the slot; an empty one makes a click do nothing.
    QObject::connect(this, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
      if (onClose) onClose();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    CountdownRing::paint(p, rect(), remaining_);
  }

 private:
  double remaining_;
};

}  // namespace

void Countdown::setRemaining(double remaining) {
  // Stores and emits on every call, even with an unchanged value, so each call repaints every ring
  // connected to it.
  remaining_ = remaining;
  emit remainingChanged(remaining);
}

StartNoteView::StartNoteView(DayEvent event, NoteKind kind, ClockStyle clock, Countdown& countdown,
                             bool drawsShadow, std::function<void()> onClose, Calendar calendar,
                             QWidget* parent)
    : QWidget(parent),
      event_(std::move(event)),
      kind_(kind),
      clock_(clock),
      calendar_(std::move(calendar)),
      close_(new ObservedRing(countdown, std::move(onClose), this)) {
  // Keeps the area outside the rounded card see-through; paintEvent fills only the rounded path.
  setAttribute(Qt::WA_TranslucentBackground);
  if (drawsShadow) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(std::lround(255 * 0.22))));
    shadow->setBlurRadius(26);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);
  }
  // Starts at its fitting width and fixed height, which the host reads back as its fitting size.
  resize(sizeHint());
}

QString StartNoteView::accent() const {
  // A start note has no accent, so its whole detail comes from rest().
  if (kind_ == NoteKind::start) return {};
  return QString::fromStdString(StartNotes::soonText(StartNotes::headsUpLead));
}

QString StartNoteView::rest() const {
  if (kind_ == NoteKind::start)
    return QString::fromStdString(StartNotes::untilText(event_, clock_, calendar_));
  // A heads-up note reads as the accent, then " · " and the event's start time.
  return QCoreApplication::translate("StartNoteView", " · ") +
         QString::fromStdString(Format::time(event_.start, clock_, calendar_));
}

QString StartNoteView::detailText() const {
  return accent() + rest();
}

double StartNoteView::titleWidth() const {
  // Capped so a long title never widens the note past titleMaxWidth; the painted title is elided
  // instead.
  return std::min(QFontMetricsF(titleFont()).horizontalAdvance(QString::fromStdString(event_.title)),
                  titleMaxWidth);
}

double StartNoteView::detailWidth() const {
  return QFontMetricsF(detailFont()).horizontalAdvance(detailText());
}

QString StartNoteView::shownTitle() const {
  // Elides at the cap, whereas paintEvent elides at the width actually left.
  return QFontMetricsF(titleFont())
      .elidedText(QString::fromStdString(event_.title), Qt::ElideRight, titleMaxWidth);
}

QSize StartNoteView::sizeHint() const {
  // Follows the same left-to-right order as paintEvent: margin, title, gap, detail, gap, ring,
  // margin.
  double w = leading + titleWidth() + spacing + detailWidth() + spacing + CountdownRing::size + trailing;
  return QSize(int(std::ceil(w)), int(viewHeight));
}

void StartNoteView::resizeEvent(QResizeEvent*) {
  double x = width() - trailing - CountdownRing::size;
  close_->move(int(std::lround(x)), int(std::lround((height() - CountdownRing::size) / 2)));
}

void StartNoteView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath ground;
  ground.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  p.fillPath(ground, Theme::ink);

  // The title takes what the detail and the ring leave, up to 340 pt.
  double right = width() - trailing - CountdownRing::size - spacing;
  double detailW = detailWidth();
  // Clamped to between 0 and titleMaxWidth. In a view narrower than its size hint the title
  // shrinks first and can vanish entirely, while the detail keeps its full width.
  double titleW = std::clamp(right - detailW - spacing - leading, 0.0, titleMaxWidth);
  QRectF titleFrame(leading, 0, titleW, height());
  QFont tf = titleFont();
  p.setFont(tf);
  p.setPen(Qt::white);
  p.drawText(titleFrame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetricsF(tf).elidedText(QString::fromStdString(event_.title), Qt::ElideRight, titleW));

  QFont df = detailFont();
  QFontMetricsF dm(df);
  double x = titleFrame.right() + spacing;
  p.setFont(df);
  QString a = accent();
  if (!a.isEmpty()) {
    p.setPen(Theme::orange);
    p.drawText(QRectF(x, 0, dm.horizontalAdvance(a), height()), Qt::AlignLeft | Qt::AlignVCenter, a);
    // Moves past the accent, so the rest of the detail follows it in the plain detail colour.
    x += dm.horizontalAdvance(a);
  }
  QString r = rest();
  p.setPen(detailColour());
  p.drawText(QRectF(x, 0, dm.horizontalAdvance(r) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, r);
}

}  // namespace orvane
