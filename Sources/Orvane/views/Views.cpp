#include "Orvane/views/Views.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Orvane/views/Theme.h"

namespace orvane {

namespace {

// Our own line drawings for the three symbols the views show, drawn at a font size so that
// they sit beside text of that size. Strokes are about as heavy as a semibold face.
enum class Symbol { arrowRight, trash, eyeSlash };

double symbolWidth(Symbol s, double size) {
  switch (s) {
    case Symbol::arrowRight:
      return 1.0 * size;
    case Symbol::trash:
      return 0.86 * size;
    case Symbol::eyeSlash:
      return 1.25 * size;
  }
  return size;
}

void drawSymbol(QPainter& p, Symbol s, QPointF c, double size, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, size * 0.115, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  double cx = c.x(), cy = c.y();
  switch (s) {
    case Symbol::arrowRight: {
      double w = 0.92 * size, h = 0.78 * size;
      QPainterPath path;
      path.moveTo(cx - w / 2, cy);
      path.lineTo(cx + w / 2, cy);
      path.moveTo(cx + w / 2 - h / 2, cy - h / 2);
      path.lineTo(cx + w / 2, cy);
      path.lineTo(cx + w / 2 - h / 2, cy + h / 2);
      p.drawPath(path);
      break;
    }
    case Symbol::trash: {
      double w = 0.78 * size, h = 0.92 * size, top = cy - h / 2, lid = top + 0.18 * h;
      QPainterPath path;
      path.moveTo(cx - w / 2, lid);
      path.lineTo(cx + w / 2, lid);
      path.moveTo(cx - 0.18 * w, lid);
      path.lineTo(cx - 0.18 * w, top);
      path.lineTo(cx + 0.18 * w, top);
      path.lineTo(cx + 0.18 * w, lid);
      path.moveTo(cx - 0.38 * w, lid);
      path.lineTo(cx - 0.32 * w, top + h);
      path.lineTo(cx + 0.32 * w, top + h);
      path.lineTo(cx + 0.38 * w, lid);
      for (double dx : {-0.12 * w, 0.12 * w}) {
        path.moveTo(cx + dx, top + 0.36 * h);
        path.lineTo(cx + dx, top + 0.82 * h);
      }
      p.drawPath(path);
      break;
    }
    case Symbol::eyeSlash: {
      double w = 1.1 * size, h = 0.66 * size;
      QPainterPath eye;
      eye.moveTo(cx - w / 2, cy);
      eye.quadTo(cx, cy - h, cx + w / 2, cy);
      eye.quadTo(cx, cy + h, cx - w / 2, cy);
      p.drawPath(eye);
      p.setBrush(colour);
      p.drawEllipse(QPointF(cx, cy), 0.14 * size, 0.14 * size);
      p.drawLine(QPointF(cx - 0.42 * w, cy - 0.5 * size), QPointF(cx + 0.42 * w, cy + 0.5 * size));
      break;
    }
  }
  p.restore();
}

Symbol symbolFor(DayEvent::Kind kind) {
  return kind == DayEvent::Kind::block ? Symbol::trash : Symbol::eyeSlash;
}

// Draws `draw` (in opaque colours) into a layer over `bounds` and lays the layer down at
// `opacity`: a see-through shape without its overlaps showing twice. It is also how Qt draws
// such shapes quickly: it strokes and fills see-through colours on a slow path, many times
// slower than opaque ones. The layer sits on whole device pixels.
template <class Draw>
void inLayer(QPainter& p, const QRectF& bounds, double opacity, Draw draw) {
  // Everything between the painter's coordinates and the device's pixels: the world transform,
  // the device pixel ratio and the widget's offset inside its window.
  QTransform toDevice = p.deviceTransform();
  bool invertible = false;
  QTransform fromDevice = toDevice.inverted(&invertible);
  QRect pixels = toDevice.mapRect(bounds).toAlignedRect();
  if (!invertible || pixels.isEmpty()) return;
  QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter q(&layer);
    q.setRenderHint(QPainter::Antialiasing);
    q.setTransform(toDevice * QTransform::fromTranslate(-pixels.x(), -pixels.y()));
    draw(q);
  }
  p.save();
  // Device pixels one to one: no scaling, no smoothing.
  p.setWorldTransform(fromDevice * p.worldTransform());
  p.setOpacity(p.opacity() * opacity);
  p.drawImage(pixels.topLeft(), layer);
  p.restore();
}

QPen stroke(const QColor& colour, double width, Qt::PenCapStyle cap) {
  QPen pen(colour, width, Qt::SolidLine, cap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

// Strokes the outline of a rounded rectangle in dashes, clockwise from the end of the top-left
// corner. Drawn piece by piece, with the dash phase carried over, because Qt's rasteriser is
// many times slower on one long curved outline than on its short pieces.
void strokeDashedRoundedRect(QPainter& p, const QRectF& r, double radius, QPen pen, double on, double off) {
  double w = pen.widthF();
  radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  // Qt measures dashes and their offset in line widths.
  pen.setDashPattern({on / w, off / w});
  double travelled = 0;
  auto piece = [&](const QPainterPath& path, double length) {
    pen.setDashOffset(travelled / w);
    p.strokePath(path, pen);
    travelled += length;
  };
  auto line = [&](QPointF a, QPointF b) {
    QPainterPath path(a);
    path.lineTo(b);
    piece(path, std::hypot(b.x() - a.x(), b.y() - a.y()));
  };
  auto corner = [&](QPointF topLeft, double startAngle) {
    if (radius <= 0) return;
    QRectF box(topLeft, QSizeF(2 * radius, 2 * radius));
    QPainterPath path;
    path.arcMoveTo(box, startAngle);
    path.arcTo(box, startAngle, -90);
    piece(path, M_PI * radius / 2);
  };
  double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom(), d = 2 * radius;
  line({l + radius, t}, {rt - radius, t});
  corner({rt - d, t}, 90);
  line({rt, t + radius}, {rt, b - radius});
  corner({rt - d, b - d}, 0);
  line({rt - radius, b}, {l + radius, b});
  corner({l, b - d}, 270);
  line({l, b - radius}, {l, t + radius});
  corner({l, t}, 180);
}

}  // namespace

QPainterPath DottedLine::path(const QRectF& r) const {
  QPainterPath p;
  p.moveTo(r.center().x(), r.top());
  p.lineTo(r.center().x(), r.bottom());
  return p;
}

QPainterPath XMark::path(const QRectF& r) const {
  QPointF c = r.center();
  QPainterPath p;
  p.moveTo(c.x() - arm, c.y() - arm);
  p.lineTo(c.x() + arm, c.y() + arm);
  p.moveTo(c.x() + arm, c.y() - arm);
  p.lineTo(c.x() - arm, c.y() + arm);
  return p;
}

GuideTile::GuideTile(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GuideTile::paint(QPainter& p, const QRectF& frame) {
  constexpr double radius = 7, line = 1.2;
  // One shape with no overlaps: filled directly, at the exact opacity.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath ground;
  ground.addRoundedRect(frame, radius, radius);
  p.fillPath(ground, Theme::withOpacity(Theme::bone, 0.06));
  p.restore();
  // The border lies inside the shape: the path is inset by half the line width.
  inLayer(p, frame, 0.6, [&](QPainter& q) {
    strokeDashedRoundedRect(q, frame.adjusted(line / 2, line / 2, -line / 2, -line / 2), radius - line / 2,
                            stroke(Theme::bone, line, Qt::FlatCap), 4, 3);
  });
  QRectF arrow(frame.center() - QPointF(8, 8), QSizeF(16, 16));
  inLayer(p, arrow, 0.75,
          [&](QPainter& q) { drawSymbol(q, Symbol::arrowRight, frame.center(), 12, Theme::bone); });
}

void GuideTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect());
}

NowMark::NowMark(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(int(width), int(height));
}

void NowMark::paint(QPainter& p, const QRectF& frame) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  double r = std::min(frame.width(), frame.height()) / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(frame, r, r);
  p.fillPath(capsule, Theme::orange);
  p.restore();
}

void NowMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect());
}

CountdownRing::CountdownRing(double remaining, QWidget* parent) : QWidget(parent), remaining_(remaining) {
  setFixedSize(int(size), int(size));
}

void CountdownRing::setRemaining(double remaining) {
  if (remaining == remaining_) return;
  remaining_ = remaining;
  update();
}

void CountdownRing::paint(QPainter& p, const QRectF& frame, double remaining) {
  constexpr double line = 1.1;
  QRectF inner = frame.adjusted(1, 1, -1, -1);
  double side = std::min(inner.width(), inner.height());
  QRectF circle(inner.center().x() - side / 2, inner.center().y() - side / 2, side, side);
  QRectF reach = circle.adjusted(-line, -line, line, line) | inner;

  inLayer(p, reach, 0.15, [&](QPainter& q) {
    q.setPen(stroke(Theme::bone, line, Qt::FlatCap));
    q.setBrush(Qt::NoBrush);
    q.drawEllipse(circle);
  });
  double share = std::isnan(remaining) ? 0 : std::clamp(remaining, 0.0, 1.0);
  inLayer(p, reach, 0.7, [&](QPainter& q) {
    QPen pen = stroke(Theme::bone, line, Qt::RoundCap);
    if (share > 0) {
      // From twelve o'clock, clockwise (Qt counts angles counter-clockwise).
      QPainterPath arc;
      arc.arcMoveTo(circle, 90);
      arc.arcTo(circle, 90, -360 * share);
      q.strokePath(arc, pen);
    }
    q.strokePath(XMark{2}.path(inner), pen);
  });
}

void CountdownRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), remaining_);
}

CountdownClose::CountdownClose(Date until, double total, Date now, std::function<Date()> clock,
                               std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      until_(until),
      total_(total),
      now_(now),
      action_(std::move(action)),
      clock_(std::move(clock)) {
  setAccessibleName(QCoreApplication::translate("CountdownClose", "Close"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover, false);
  frames_.setInterval(1000 / 30);
  frames_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&frames_, &QTimer::timeout, this, [this] { frame(); });
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

double CountdownClose::remaining(Date until, double total, Date now, Date date) {
  double share = (until - std::max(date, now)) / total;
  // A zero total with nothing left is 0/0: nothing is shown.
  if (std::isnan(share)) return 0;
  return std::clamp(share, 0.0, 1.0);
}

void CountdownClose::setUntil(Date until) {
  until_ = until;
  restart();
}

void CountdownClose::setTotal(double total) {
  total_ = total;
  restart();
}

void CountdownClose::setNow(Date now) {
  now_ = now;
  restart();
}

QSize CountdownClose::sizeHint() const {
  return QSize(int(CountdownRing::size), int(CountdownRing::size));
}

void CountdownClose::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRectF r = rect();
  QRectF ring(r.center().x() - CountdownRing::size / 2, r.center().y() - CountdownRing::size / 2,
              CountdownRing::size, CountdownRing::size);
  CountdownRing::paint(p, ring, remaining());
}

void CountdownClose::showEvent(QShowEvent* e) {
  QAbstractButton::showEvent(e);
  restart();
}

void CountdownClose::hideEvent(QHideEvent* e) {
  QAbstractButton::hideEvent(e);
  frames_.stop();
}

void CountdownClose::frame() {
  update();
  // Once the later of the clock and `now` has reached the end the ring stays empty.
  if (std::max(date(), now_) >= until_) frames_.stop();
}

void CountdownClose::restart() {
  update();
  if (isVisible() && std::max(date(), now_) < until_) {
    if (!frames_.isActive()) frames_.start();
  } else {
    frames_.stop();
  }
}

SelectionActionLabel::SelectionActionLabel(DayEvent::Kind kind, QWidget* parent)
    : QWidget(parent), kind_(kind) {}

void SelectionActionLabel::setKind(DayEvent::Kind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  updateGeometry();
  update();
}

QString SelectionActionLabel::text(DayEvent::Kind kind) {
  return kind == DayEvent::Kind::block
             ? QCoreApplication::translate("SelectionActionLabel", "Delete")
             : QCoreApplication::translate("SelectionActionLabel", "Hide for today");
}

namespace {
constexpr double iconSize = 10.5, textSize = 12;
}

QSizeF SelectionActionLabel::naturalSize(DayEvent::Kind kind) {
  QFontMetricsF fm(Theme::font(textSize, QFont::DemiBold));
  double w = symbolWidth(symbolFor(kind), iconSize) + spacing + fm.horizontalAdvance(text(kind));
  return QSizeF(w, std::max(fm.height(), iconSize));
}

void SelectionActionLabel::paint(QPainter& p, const QRectF& frame, DayEvent::Kind kind,
                                 const QColor& colour) {
  Symbol symbol = symbolFor(kind);
  double iw = symbolWidth(symbol, iconSize);
  drawSymbol(p, symbol, QPointF(frame.left() + iw / 2, frame.center().y()), iconSize, colour);

  QFont font = Theme::font(textSize, QFont::DemiBold);
  QRectF textFrame(frame.left() + iw + spacing, frame.top(), std::max(0.0, frame.width() - iw - spacing),
                   frame.height());
  QString t = QFontMetricsF(font).elidedText(text(kind), Qt::ElideRight, textFrame.width());
  p.save();
  p.setFont(font);
  p.setPen(colour);
  p.drawText(textFrame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, t);
  p.restore();
}

QSize SelectionActionLabel::sizeHint() const {
  QSizeF s = naturalSize(kind_);
  return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

void SelectionActionLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), kind_, palette().color(foregroundRole()));
}

}  // namespace orvane
