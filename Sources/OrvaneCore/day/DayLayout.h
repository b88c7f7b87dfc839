#pragma once
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/day/DaySplit.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/ClockStyle.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// One bar of the thin line.
struct LineBar {
  std::string id;
  double x = 0;
  double width = 0;  // never negative
  TimeState state = TimeState::future;
  DayEvent::Kind kind = DayEvent::Kind::meeting;
  bool operator==(const LineBar&) const = default;
};

// One tile of the panel's timeline; overlapping tiles share the label of the first.
struct PanelItem {
  DayEvent event;
  std::optional<std::string> label;
  double textWidth = 0;  // room for the label, never negative; 0 without one
  double barX = 0;
  double barWidth = 0;  // never negative
  TimeState state = TimeState::future;
  bool operator==(const PanelItem&) const = default;
};

// The tag under the line: what runs now, or until when the user is free.
struct NowTag {
  std::string text;
  DateInterval section;  // the stretch of the day the tag centres on
  bool isFree = false;
  bool operator==(const NowTag&) const = default;
};

// An event inside a span, with its start `a` and end `b` clipped to the span.
struct VisibleEntry {
  DayEvent event;
  Date a;
  Date b;
  bool operator==(const VisibleEntry&) const = default;
};

struct NowAndNext {
  std::optional<DayEvent> current;
  std::optional<DayEvent> next;
  bool operator==(const NowAndNext&) const = default;
};

// Times to positions on an axis from x0 (the span's start) to x1 (its end), and the pieces
// of the line and the panel laid out on it.
namespace DayLayout {

// Not clamped: dates outside the span land outside x0...x1.
double x(Date of, DateInterval span, double x0, double x1);
Date date(double atX, DateInterval span, double x0, double x1);

// The events that overlap the span (touching is not enough), by start, then end, then
// their given order.
std::vector<VisibleEntry> visible(const std::vector<DayEvent>& events, DateInterval span);

std::vector<LineBar> lineBars(const std::vector<DayEvent>& events, DateInterval span, Date now, double x0,
                              double x1);
std::vector<LineBar> lineBars(const std::vector<DayEvent>& events, DateInterval span, Date now, double width);

// The tiles; the event with `activeID` (being edited) comes last, outside any shared label.
std::vector<PanelItem> panelItems(const std::vector<DayEvent>& events, DateInterval span, Date now, double x0,
                                  double x1, const std::optional<std::string>& activeID);

std::optional<double> nowX(DateInterval span, Date now, double x0, double x1);

// What runs now (a block before a meeting, then the earlier start) and what starts next
// (the earliest start, then a block before a meeting); the first in the list on ties.
NowAndNext nowAndNext(const std::vector<DayEvent>& events, Date now);

std::optional<NowTag> nowTag(const std::vector<DayEvent>& events, Date now, DateInterval span,
                             ClockStyle style, const Calendar& calendar);

// The tag's left edge: centred on the section, kept 4 points inside the screen.
double tagX(double sectionFrom, double to, double tagWidth, double screenWidth);

// The minutes of the span covered by at least one event.
int bookedMinutes(const std::vector<DayEvent>& events, DateInterval span);

// The span an hour longer, never past `dayEnd`; none when it already reaches it.
std::optional<DateInterval> laterSpan(DateInterval span, Date dayEnd);

// The edges of the working span that lie strictly inside the shown span, start first.
std::vector<Date> dayEdges(DateInterval work, DateInterval shown);

}  // namespace DayLayout

}  // namespace orvane
