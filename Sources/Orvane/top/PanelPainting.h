#pragma once
// What the panel's view and its timeline share in painting: text and its fonts.
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <string>

#include "Orvane/views/Theme.h"

namespace orvane::panel {

inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The system face with digits all of one width: the face of the time font at another size.
inline QFont monoDigits(double size, QFont::Weight weight) {
  QFont f = Theme::time();
  f.setPointSizeF(Theme::time().pointSizeF() * size / 11.5);
  f.setWeight(weight);
  return f;
}

inline QFont tracked(QFont f, double tracking) {
  f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return f;
}

// One line of plain text in a frame, cut with an ellipsis when it does not fit.
inline void text(QPainter& p, const QRectF& frame, const QString& s, const QFont& font, const QColor& colour,
                 Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(font);
  p.setPen(colour);
  QString shown = QFontMetricsF(font).elidedText(s, Qt::ElideRight, frame.width());
  p.drawText(frame, int(align) | Qt::TextSingleLine, shown);
}

// The block name, in the live field and in a snapshot's picture of it.
inline QFont nameFont() {
  return Theme::font(13, QFont::Medium);
}

}  // namespace orvane::panel
