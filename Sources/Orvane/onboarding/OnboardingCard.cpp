/*
 * Builds the onboarding card, a rounded panel whose child widgets are rebuilt from the onboarding
 * flow and the day model. OnboardingView listens to the flow, the model, the panel state and the
 * desktop shell. It condenses their state into a Shown snapshot and tears down and rebuilds its
 * content only when that snapshot differs. buildContent stacks the title, body, per-step controls
 * and footer. Their buttons call back into OnboardingFlow, whose change signal leads back to
 * refresh. CardText, StatusLine and ConnectedBadge are small painted widgets that size themselves
 * from font metrics and draw their symbols as paths.
 */
#include "Orvane/onboarding/OnboardingCard.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "Orvane/calendar/CalendarStore.h"
#include "Orvane/day/DayModel.h"
#include "Orvane/onboarding/OnboardingFlow.h"
#include "Orvane/views/Theme.h"
#include "Platform/desktop/DesktopShell.h"

namespace orvane {

namespace {

using Step = OnboardingStep;
using Client = Connector::Client;
using Style = HeaderButton::Style;

QSize ceilSize(QSizeF s) {
  return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

QPen roundPen(const QColor& colour, double width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Three points relative to the centre. For size 10 at (0, 0) the check runs (-3, 0) to (-0.8, 2.2)
// to (3, -2.2).
void drawCheck(QPainter& p, QPointF c, double size, const QPen& pen) {
  QPainterPath check;
  check.moveTo(c.x() - 0.3 * size, c.y());
  check.lineTo(c.x() - 0.08 * size, c.y() + 0.22 * size);
  check.lineTo(c.x() + 0.3 * size, c.y() - 0.22 * size);
  p.strokePath(check, pen);
}

// Our own line drawings of the card's symbols, in a square of `size` around `c`.
void drawSymbol(QPainter& p, StatusLine::Symbol symbol, QPointF c, double size, const QColor& colour,
                const QColor& inner) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // For size 12, r = 5.52 and the stroke is 1.44, leaving a small margin inside the square.
  double r = size * 0.46, line = size * 0.12;
  QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
  switch (symbol) {
    case StatusLine::Symbol::checkmarkCircleFill:
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(circle);
      drawCheck(p, c, size * 0.9, roundPen(inner, line * 1.1));
      break;
    case StatusLine::Symbol::exclamationmarkCircle:
      p.setPen(roundPen(colour, line * 0.8));
      p.setBrush(Qt::NoBrush);
      // The outline is inset by half its stroke so that the stroke's outer edge stays within
      // radius r.
      p.drawEllipse(circle.adjusted(line / 2, line / 2, -line / 2, -line / 2));
      // The exclamation mark puts its stem above the centre and its dot below. The info case
      // mirrors this, with the dot above and the stem below.
      p.drawLine(QPointF(c.x(), c.y() - 0.22 * size), QPointF(c.x(), c.y() + 0.06 * size));
      p.drawPoint(QPointF(c.x(), c.y() + 0.22 * size));
      break;
    case StatusLine::Symbol::arrowUpRight: {
      p.setPen(roundPen(colour, line));
      // A diagonal from lower-left to upper-right, with a right-angled head stroked at the
      // upper-right end.
      double a = 0.3 * size;
      p.drawLine(QPointF(c.x() - a, c.y() + a), QPointF(c.x() + a, c.y() - a));
      QPainterPath head;
      head.moveTo(c.x() - a * 0.4, c.y() - a);
      head.lineTo(c.x() + a, c.y() - a);
      head.lineTo(c.x() + a, c.y() + a * 0.4);
      p.strokePath(head, roundPen(colour, line));
      break;
    }
    case StatusLine::Symbol::infoCircle:
      p.setPen(roundPen(colour, line * 0.8));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(circle.adjusted(line / 2, line / 2, -line / 2, -line / 2));
      p.drawLine(QPointF(c.x(), c.y() - 0.02 * size), QPointF(c.x(), c.y() + 0.22 * size));
      p.drawPoint(QPointF(c.x(), c.y() - 0.2 * size));
      break;
  }
  p.restore();
}

// The tick before the title of a finished step: a filled circle in the success colour with the
// check cut out in the card's dark ink.
class TitleTick : public QWidget {
 public:
  static constexpr double size = 17;
  explicit TitleTick(QWidget* parent) : QWidget(parent) { setFixedSize(int(size), int(size)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    drawSymbol(p, StatusLine::Symbol::checkmarkCircleFill, QRectF(rect()).center(), size, Theme::ok,
               Theme::ink);
  }
};

QFont weighted(double size, QFont::Weight weight) {
  return Theme::font(size, weight);
}

HeaderButton* button(const QString& text, Style style, QWidget* parent, std::function<void()> action) {
  auto* b = new HeaderButton(text, style, parent);
  // Using b as the context object ends the connection when the button is destroyed. The action is
  // moved into the lambda.
  QObject::connect(b, &QAbstractButton::clicked, b, [action = std::move(action)] { action(); });
  return b;
}

QBoxLayout* bare(QBoxLayout* layout, int spacing) {
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

// CardText.

CardText::CardText(const QString& text, const QFont& font, const QColor& colour, double lineSpacing,
                   bool wraps, QWidget* parent)
    : QWidget(parent), text_(text), font_(font), colour_(colour), lineSpacing_(lineSpacing), wraps_(wraps) {
  // The text ignores the mouse, so clicks reach whatever lies under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Wrapping text takes the width its layout gives and gets its height from heightForWidth.
  // Non-wrapping text stays fixed at its natural size.
  QSizePolicy policy(wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setHeightForWidth(wraps);
  setSizePolicy(policy);
}

// Lays out every line and returns the sum of the line heights, plus lineSpacing between lines but
// not after the last. Three 17-pt lines with spacing 2 give 17 + 2 + 17 + 2 + 17 = 55. It draws
// only when both draw and p are set.
double CardText::layoutHeight(double width, bool draw, QPainter* p) const {
  QTextLayout layout(text_, font_);
  QTextOption option;
  option.setWrapMode(wraps_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  bool first = true;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Widths below 1 are raised to 1. Non-wrapping text gets 1e6-wide lines, so it never breaks.
    line.setLineWidth(wraps_ ? std::max(1.0, width) : 1e6);
    if (!first) y += lineSpacing_;
    line.setPosition(QPointF(0, y));
    y += line.height();
    first = false;
  }
  layout.endLayout();
  if (draw && p) {
    p->setPen(colour_);
    layout.draw(p, QPointF(0, 0));
  }
  return y;
}

int CardText::heightForWidth(int width) const {
  return int(std::ceil(layoutHeight(width, false, nullptr)));
}

QSize CardText::sizeHint() const {
  QFontMetricsF fm(font_);
  double natural = fm.horizontalAdvance(text_);
  // The natural width is the unwrapped advance, and the height is measured one point wider so that
  // the text still fits on one line.
  return ceilSize(QSizeF(natural, layoutHeight(natural + 1, false, nullptr)));
}

QSize CardText::minimumSizeHint() const {
  // Wrapping text may shrink to zero width. Its minimum height is its height at the current width,
  // or at the natural width before the first layout.
  return wraps_ ? QSize(0, heightForWidth(width() > 0 ? width() : sizeHint().width())) : sizeHint();
}

void CardText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Laying out at the widget's real width draws the same lines that heightForWidth measured.
  layoutHeight(width(), true, &p);
}

// StatusLine.

namespace {
constexpr double statusSymbol = 12, statusText = 12.5, statusSpacing = 6;
}

StatusLine::StatusLine(Symbol symbol, const QString& text, std::optional<bool> ok, QWidget* parent)
    : QWidget(parent), symbol_(symbol), text_(text), ok_(ok) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StatusLine::sizeHint() const {
  QFontMetricsF fm(weighted(statusText, QFont::Medium));
  // The width is symbol 12 + gap 6 + the text's advance, and the height is the taller of the
  // font's line and the symbol.
  return ceilSize(QSizeF(statusSymbol + statusSpacing + fm.horizontalAdvance(text_),
                         std::max(fm.height(), statusSymbol)));
}

void StatusLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Only ok == true draws in the success colour. false and no value both draw in faint bone. The
  // panel colour is the inner colour, which only the filled check uses.
  QColor colour = ok_.value_or(false) ? Theme::ok : Theme::withOpacity(Theme::bone, 0.7);
  drawSymbol(p, symbol_, QPointF(statusSymbol / 2, height() / 2.0), statusSymbol, colour, Theme::panel);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(weighted(statusText, QFont::Medium));
  p.setPen(Qt::white);
  p.drawText(QRectF(statusSymbol + statusSpacing, 0, width() - statusSymbol - statusSpacing, height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

// ConnectedBadge.

namespace {
constexpr double badgeSymbol = 11, badgeSpacing = 5, badgePadding = 13;
}

ConnectedBadge::ConnectedBadge(Client client, QWidget* parent)
    : QWidget(parent), text_(QStringLiteral("In ") + QString::fromUtf8(client.name())) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ConnectedBadge::sizeHint() const {
  QFontMetricsF fm(weighted(HeaderButton::fontSize, QFont::DemiBold));
  // The height matches HeaderButton, so the badge lines up with the buttons beside it in a
  // FlowRow.
  return ceilSize(QSizeF(2 * badgePadding + badgeSymbol + badgeSpacing + fm.horizontalAdvance(text_),
                         HeaderButton::height));
}

void ConnectedBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = rect();
  QPainterPath capsule;
  // A radius of half the height gives round ends.
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, Theme::withOpacity(Theme::ok, 0.13));
  // The check sits centred in its 11-pt slot after the left padding.
  drawCheck(p, QPointF(badgePadding + badgeSymbol / 2, r.center().y()), badgeSymbol,
            roundPen(Theme::ok, badgeSymbol * 0.16));
  p.setFont(weighted(HeaderButton::fontSize, QFont::DemiBold));
  p.setPen(Theme::ok);
  double x = badgePadding + badgeSymbol + badgeSpacing;
  p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             text_);
}

// OnboardingView.

OnboardingView::OnboardingView(OnboardingFlow& flow, DayModel& model, bool drawsShadow, QWidget* parent)
    : QWidget(parent), flow_(flow), model_(model), drawsShadow_(drawsShadow) {
  if (drawsShadow_) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // 22 % of 255 rounds to an alpha of 56.
    shadow->setColor(QColor(0, 0, 0, int(std::lround(0.22 * 255))));
    shadow->setBlurRadius(17);
    shadow->setOffset(0, 14);
    setGraphicsEffect(shadow);
  }
  // Every source triggers refresh. refresh itself drops the calls that change nothing on the card.
  QObject::connect(&flow_, &OnboardingFlow::changed, this, &OnboardingView::refresh);
  QObject::connect(&model_, &DayModel::changed, this, &OnboardingView::refresh);
  QObject::connect(&flow_.panel(), &PanelState::changed, this, &OnboardingView::refresh);
  QObject::connect(&platform::DesktopShell::instance(), &platform::DesktopShell::fallbackChanged, this,
                   &OnboardingView::refresh);
  refresh();
}

bool OnboardingView::done() const {
  // Done means the start step, or the block step once a block exists. It decides the tick and the
  // success-coloured title.
  return flow_.step() == Step::start || (flow_.step() == Step::block && flow_.madeBlock());
}

bool OnboardingView::pointing() const {
  // The tab shows only on the block step, and only when the flow gives an x for it.
  return flow_.step() == Step::block && flow_.caretX().has_value();
}

QString OnboardingView::title() const {
  if (flow_.step() == Step::block && flow_.madeBlock()) return QStringLiteral("Your first block");
  return QString::fromUtf8(flow_.step().title());
}

QString OnboardingView::body() const {
  switch (flow_.step()) {
    case Step::welcome:
      // With a sample, the welcome text says the line shows one.
      return model_.sample()
                 ? QStringLiteral(
                       "The line above is your day, shown here with a sample. Bring in your calendar "
                       "and make your first block.")
                 : QStringLiteral(
                       "The line above is your day. Make a block and connect your AI in a minute.");
    case Step::calendar:
      return QStringLiteral(
          "Vantor reads the calendars your desktop already keeps. Nothing leaves this computer.");
    case Step::block:
      if (flow_.madeBlock()) {
        // Once the block is made, the text names where it was saved. An unknown place falls
        // through to the generic sentence.
        switch (model_.store().blocksPlace()) {
          case BlockStore::Place::desktopCalendars:
            return QStringLiteral(
                "Saved in your desktop's calendars, under Time blocks. Don't want it? Press Delete.");
          case BlockStore::Place::calendarFolder:
            return QStringLiteral(
                "Saved in Vantor's calendar folder, under Time blocks. Don't want it? Press Delete.");
          case BlockStore::Place::unknown:
            break;
        }
        return QStringLiteral("Saved under Time blocks. Don't want it? Press Delete.");
      }
      // Naming a draft takes precedence over the dashed-gap hint.
      if (model_.draft() && model_.draft()->kind == DayModel::Draft::Kind::naming)
        return QStringLiteral("Type a name, then press Return.");
      if (flow_.panel().guideGap())
        return QStringLiteral("Drag across the dashed gap above. Type a name, then press Return.");
      return QStringLiteral("Drag across any free time in your day above. Type a name, then press Return.");
    case Step::claude:
      return QStringLiteral(
          "Ask Claude, Codex or any MCP app to block two hours for the launch post, and it lands on your "
          "line.");
    case Step::start:
      return QStringLiteral(
          "Move your pointer to the line at the top of the screen any time and your day drops down.");
  }
  return {};
}

OnboardingView::Shown OnboardingView::shown() const {
  // Gathers every value that affects what buildContent shows, so that comparing two snapshots
  // tells whether the card must change.
  Shown s;
  s.step = flow_.step();
  s.askedCalendar = flow_.askedCalendar();
  s.copied = flow_.copied();
  s.madeBlock = flow_.madeBlock();
  s.sample = model_.sample().has_value();
  s.naming = model_.draft() && model_.draft()->kind == DayModel::Draft::Kind::naming;
  s.gap = flow_.panel().guideGap().has_value();
  s.note = flow_.connectorNote();
  // The desktop note is only recorded on the welcome step, so fallback changes on other steps
  // leave the card alone.
  if (s.step == Step::welcome) s.desktopNote = platform::DesktopShell::instance().fallbackReason();
  s.installed = flow_.installed();
  s.connected = flow_.connected();
  s.caretX = flow_.caretX();
  s.access = int(model_.access());
  return s;
}

void OnboardingView::refresh() {
  // The clock, drags in the panel and the connect step's re-scan change the model and the flow
  // often without changing the card.
  Shown now = shown();
  // built_ starts empty, so the first call always builds.
  if (built_ == now) return;
  // It is stored before building, because buildContent reads built_->desktopNote.
  built_ = now;
  // The old contents may be running the click that led here: they go on the next turn.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = buildContent();
  double top = pointing() ? pointerRoom : 0;
  int inner = cardWidth - int(2 * padding);
  // A layout with height-for-width is asked at the inner width so that wrapped text gets its real
  // height. Otherwise the content's sizeHint is used.
  int contentHeight = content_->layout()->hasHeightForWidth() ? content_->layout()->totalHeightForWidth(inner)
                                                              : content_->sizeHint().height();
  content_->setGeometry(int(padding), int(top + padding), inner, contentHeight);
  content_->show();
  // The card is the tab room plus padding above and below the content.
  setFixedSize(cardWidth, int(std::ceil(top + 2 * padding + contentHeight)));
  update();
}

QSize OnboardingView::sizeHint() const {
  // This is the fixed size that refresh last set.
  return size();
}

QWidget* OnboardingView::buildContent() {
  auto* c = new QWidget(this);
  auto* v = bare(new QVBoxLayout(c), 0);
  Step step = flow_.step();

  if (step == Step::welcome) {
    v->addWidget(new Sunrise(c), 0, Qt::AlignLeft);
    v->addSpacing(14);
  }

  auto* titleRow = bare(new QHBoxLayout, 7);
  // The tick appears only for a finished step.
  if (done()) titleRow->addWidget(new TitleTick(c), 0, Qt::AlignVCenter);
  QFont titleFont = weighted(step == Step::welcome ? 19 : 17, QFont::DemiBold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  // A stretch factor of 1 gives the title the rest of the row beside the tick, so it wraps there.
  titleRow->addWidget(new CardText(title(), titleFont, done() ? Theme::ok : QColor(Qt::white), 0, true, c), 1,
                      Qt::AlignVCenter);
  v->addLayout(titleRow);

  if (step == Step::welcome) {
    v->addSpacing(3);
    v->addWidget(new CardText(QStringLiteral("Always know what's next."), weighted(13.5, QFont::Normal),
                              Theme::withOpacity(Theme::bone, 0.6), 0, true, c));
  }

  v->addSpacing(step == Step::welcome ? 12 : 6);
  v->addWidget(
      new CardText(body(), weighted(13.5, QFont::Normal), Theme::withOpacity(Theme::bone, 0.78), 2, true, c));
  // Non-empty only on the welcome step, since shown() records the note nowhere else.
  if (!built_->desktopNote.isEmpty()) {
    v->addSpacing(8);
    v->addWidget(new CardText(built_->desktopNote, weighted(12, QFont::Normal),
                              Theme::withOpacity(Theme::bone, 0.6), 0, true, c));
  }

  // Steps without controls get neither the block nor its spacing.
  if (QWidget* block = controls(c)) {
    v->addSpacing(12);
    v->addWidget(block);
  }

  v->addSpacing(16);
  v->addWidget(footer(c));
  return c;
}

// Only the calendar and claude steps have controls. The calendar step shows a status for granted
// or denied access, and only shows a waiting line once the user has asked.
QWidget* OnboardingView::controls(QWidget* parent) {
  switch (flow_.step()) {
    case Step::welcome:
    case Step::block:
    case Step::start:
      return nullptr;
    case Step::claude:
      return connectBlock(parent);
    case Step::calendar:
      break;
  }
  auto* w = new QWidget(parent);
  auto* row = bare(new QHBoxLayout(w), 12);
  switch (model_.access()) {
    case Access::granted:
      row->addWidget(new StatusLine(StatusLine::Symbol::checkmarkCircleFill,
                                    QStringLiteral("Connected. Your day is on the line above."), true, w));
      break;
    case Access::denied:
      row->addWidget(new StatusLine(StatusLine::Symbol::exclamationmarkCircle,
                                    QStringLiteral("Calendar access is off."), false, w));
      row->addWidget(button(QStringLiteral("Open Calendar Folder"), Style::filled, w,
                            [] { (void)CalendarAccess::openSettings(); }));
      break;
    case Access::asking:
      if (!flow_.askedCalendar()) {
        // Nothing is shown before the user asks, so the row widget built for it is deleted again.
        delete w;
        return nullptr;
      }
      row->addWidget(new StatusLine(StatusLine::Symbol::arrowUpRight,
                                    QStringLiteral("Looking for your calendars…"), std::nullopt, w));
      break;
  }
  // The stretch keeps the status and button packed at the left.
  row->addStretch(1);
  return w;
}

QWidget* OnboardingView::connectBlock(QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* v = bare(new QVBoxLayout(w), 8);
  // Without a Node path there are no client buttons, only an info line and a Get Node.js button.
  bool node = flow_.nodePath().has_value();
  if (!node)
    v->addWidget(new StatusLine(
                     StatusLine::Symbol::infoCircle,
                     QStringLiteral("Connecting needs Node.js, free from ") + nodeHost + QStringLiteral("."),
                     std::nullopt, w),
                 0, Qt::AlignLeft);

  auto* buttons = new QWidget(w);
  auto* row = new FlowRow(8, buttons);
  bool anyInstalled = false;
  if (node) {
    // Client buttons are added only for installed clients, in allCases order.
    for (Client::Value client : Client::allCases)
      if (flow_.installed().count(client)) {
        row->addWidget(clientButton(client, buttons));
        anyInstalled = true;
      }
  } else {
    row->addWidget(button(QStringLiteral("Get Node.js"), Style::filled, buttons,
                          [] { QDesktopServices::openUrl(QUrl(nodeSite)); }));
  }
  std::optional<QUrl> guide = flow_.guide();
  // After client buttons, the guide is a plain Other apps. With Node but no installed client, it
  // becomes the filled main action. Without Node it stays plain beside Get Node.js.
  HeaderButton* guideButton =
      button(anyInstalled ? QStringLiteral("Other apps") : QStringLiteral("Setup guide for any MCP app"),
             node && !anyInstalled ? Style::filled : Style::plain, buttons, [guide] {
               // The desktop's handler: the browser for a web page, the same for the shipped one.
               if (guide) QDesktopServices::openUrl(*guide);
             });
  // Only where the guide was left out of an install is there no page to open.
  guideButton->setEnabled(guide.has_value());
  row->addWidget(guideButton);
  v->addWidget(buttons);

  if (const std::optional<std::string>& note = flow_.connectorNote())
    v->addWidget(new CardText(QString::fromStdString(*note), weighted(12, QFont::Normal),
                              Theme::withOpacity(Theme::bone, 0.6), 0, true, w));
  return w;
}

QWidget* OnboardingView::clientButton(Client client, QWidget* parent) {
  // A connected client gets a non-clickable badge instead of a button.
  if (flow_.connected().count(client)) return new ConnectedBadge(client, parent);
  switch (Client::Value(client)) {
    case Client::claudeCode: {
      const QString copy = QStringLiteral("Copy Claude Code command");
      // After a copy the label reads Copied, while setWidthText keeps the width of the longer
      // label.
      HeaderButton* b = button(flow_.copied() ? QStringLiteral("Copied") : copy, Style::filled, parent,
                               [this] { flow_.copyClaudeCodeCommand(); });
      // "Copied" stands in the longer label's place: the next button stays under the pointer.
      b->setWidthText(copy);
      return b;
    }
    case Client::claudeDesktop:
      return button(QStringLiteral("Add to Claude Desktop"), Style::filled, parent,
                    [this] { flow_.addToClaudeDesktop(); });
    case Client::codex:
      return button(QStringLiteral("Add to Codex"), Style::filled, parent, [this] { flow_.addToCodex(); });
  }
  return nullptr;
}

QWidget* OnboardingView::footer(QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = bare(new QHBoxLayout(w), 14);
  Step step = flow_.step();
  // The dot index is the step's raw value.
  row->addWidget(new Dots(step.rawValue(), w), 0, Qt::AlignVCenter);
  // The expanding spacer pushes Back and the main button to the right edge.
  row->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // previous takes calendarGranted, so whether Back shows depends on calendar access as well as on
  // the step.
  if (step.previous(flow_.calendarGranted()))
    row->addWidget(button(QStringLiteral("Back"), Style::plain, w, [this] { flow_.back(); }), 0,
                   Qt::AlignVCenter);

  QString title = QStringLiteral("Next");
  Style style = Style::primary;
  std::function<void()> action = [this] { flow_.next(); };
  switch (step) {
    case Step::welcome:
      title = QStringLiteral("Get started");
      break;
    case Step::calendar:
      // On the calendar step, before anything has been asked, the main button requests access
      // instead of moving on.
      if (model_.access() == Access::asking && !flow_.askedCalendar()) {
        title = QStringLiteral("Allow calendar access");
        action = [this] { flow_.allowCalendar(); };
      } else if (flow_.skipping()) {
        title = QStringLiteral("Skip");
      }
      break;
    case Step::block:
      if (flow_.skipping()) {
        title = QStringLiteral("Skip");
        // A Skip on the block step is drawn filled rather than primary.
        style = Style::filled;
      }
      break;
    case Step::claude:
      if (flow_.skipping()) title = QStringLiteral("Skip for now");
      break;
    case Step::start:
      title = QStringLiteral("Start using Vantor");
      action = [this] { flow_.finish(); };
      break;
  }
  row->addWidget(button(title, style, w, std::move(action)), 0, Qt::AlignVCenter);
  return w;
}

void OnboardingView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // When the tab shows, the card starts pointerRoom lower and the space above holds the tab.
  double top = pointing() ? pointerRoom : 0;
  QRectF card(0, top, cardWidth, height() - top);
  QPainterPath shape;
  shape.addRoundedRect(card, radius, radius);
  p.fillPath(shape, Theme::panel);
  QPainterPath outline;
  // Insetting the outline by half a pixel, with the radius reduced to match, keeps the 1-pt stroke
  // inside the card's fill.
  outline.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  p.strokePath(outline, QPen(Theme::withOpacity(Theme::bone, 0.14), 1));
  if (pointing()) {
    // The tab's base reaches 1.5 pt into the card, over its outline.
    double x = *flow_.caretX() - Caret::width / 2;
    // The tab is centred on caretX and filled in the panel colour, so it covers the outline where
    // it joins the card.
    p.fillPath(Caret{}.path(QRectF(x, 0.5, Caret::width, Caret::height)), Theme::panel);
  }
}

}  // namespace orvane
