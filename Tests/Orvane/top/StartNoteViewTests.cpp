/*
 * Tests StartNoteView on its own. It checks the detail text for each note kind and clock style,
 * that a marked-up title stays literal, that a long title is cut with an ellipsis, and the size
 * hint. It then renders the note at 2× into a transparent canvas to find its colours. Last, it
 * checks that the close ring's image changes with the countdown.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPainter>

#include "Orvane/top/StartNoteView.h"
#include "Orvane/views/Theme.h"
#include "TestSupport/WallClock.h"
#include "ViewPixels.h"

namespace orvane {
namespace {

// The note painted off screen: dark ground, white title, orange lead, plain-text title.
TEST(StartNoteViewTest, TextsAndColours) {
  Calendar cal("Europe/Berlin");
  Date start = test::at(cal, 2025, 3, 10, 14, 30);
  Countdown countdown;
  DayEvent e("x", "<b>Review</b>", start, start + 1800, DayEvent::Kind::meeting);

  StartNoteView heads(e, NoteKind::headsUp, ClockStyle::twelve, countdown, false, {}, cal);
  // A heads-up shows the time left and the start; 14:30 in the twelve-hour style is 2:30 PM.
  EXPECT_EQ(heads.detailText(), "in 15 min · 2:30 PM");
  EXPECT_EQ(heads.shownTitle(), "<b>Review</b>");
  StartNoteView starts(e, NoteKind::start, ClockStyle::twentyFour, countdown, false, {}, cal);
  // A start note shows the end: 14:30 plus 1800 s is 15:00.
  EXPECT_EQ(starts.detailText(), "until 15:00");

  DayEvent longer("y", std::string(200, 'W'), start, start + 1800, DayEvent::Kind::block);
  StartNoteView cut(longer, NoteKind::start, ClockStyle::twentyFour, countdown, false, {}, cal);
  // 200 W's do not fit, so the title ends in U+2026.
  EXPECT_TRUE(cut.shownTitle().endsWith(QChar(0x2026)));
  EXPECT_EQ(cut.sizeHint().height(), 34);
  EXPECT_LE(cut.sizeHint().width(), 14 + 340 + 10 + 100 + 10 + 14 + 10);  // the detail is short

  QSize size = heads.sizeHint();
  heads.resize(size);
  test::Canvas canvas(size.width(), size.height(), 2, Qt::transparent);
  canvas.draw([&](QPainter& p) { heads.render(&p); });
  EXPECT_EQ(canvas.at(6, 6), Theme::ink);
  EXPECT_EQ(canvas.at(0.2, 0.2).alpha(), 0);  // rounded corner
  // Looks for a colour within a distance of 40 on a half-point grid across the text band, rows 10
  // to 24.
  auto finds = [&](double x0, double x1, const QColor& colour) {
    for (double x = x0; x < x1; x += 0.5)
      for (double y = 10; y < 24; y += 0.5)
        if (test::distance(canvas.at(x, y), colour) < 40) return true;
    return false;
  };
  EXPECT_TRUE(finds(14, 40, Qt::white));
  EXPECT_TRUE(finds(14, size.width() - 24, Theme::orange));
  // The first 14 pt are padding, so no orange appears there.
  EXPECT_FALSE(finds(0, 14, Theme::orange));

  // The ring follows the countdown.
  QAbstractButton* ring = heads.closeButton();
  EXPECT_EQ(ring->accessibleName(), "Close");
  // A 14 × 14 ring, 10 pt from the top and 10 pt from the right edge.
  EXPECT_EQ(ring->geometry(), QRect(size.width() - 24, 10, 14, 14));
  QImage full = ring->grab().toImage();
  countdown.setRemaining(0.25);
  // Setting the countdown redraws the ring, so its image differs.
  EXPECT_NE(ring->grab().toImage(), full);
}

}  // namespace
}  // namespace orvane
