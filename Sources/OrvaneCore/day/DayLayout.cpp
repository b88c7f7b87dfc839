#include "OrvaneCore/day/DayLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::DayLayout {
namespace {

TimeState stateAt(const DayEvent& e, Date now) {
  return e.state(now);
}

// A visible event by its index in the caller's list, clipped to the span.
struct Clipped {
  std::size_t index;
  Date a;
  Date b;
};

std::vector<Clipped> clipped(const std::vector<DayEvent>& events, DateInterval span) {
  Date spanEnd = span.end();
  std::vector<Clipped> out;
  out.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const DayEvent& e = events[i];
    if (e.end > span.start && e.start < spanEnd) {
      out.push_back({i, std::max(e.start, span.start), std::min(e.end, spanEnd)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [&](const Clipped& l, const Clipped& r) {
    const DayEvent& a = events[l.index];
    const DayEvent& b = events[r.index];
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  return out;
}

int kindRank(const DayEvent& e) {
  return e.kind == DayEvent::Kind::block ? 0 : 1;
}

}  // namespace

double x(Date of, DateInterval span, double x0, double x1) {
  if (!(span.duration > 0)) return x0;
  return x0 + (x1 - x0) * ((of - span.start) / span.duration);
}

Date date(double atX, DateInterval span, double x0, double x1) {
  if (!(x0 < x1)) return span.start;
  return span.start + span.duration * ((atX - x0) / (x1 - x0));
}

std::vector<VisibleEntry> visible(const std::vector<DayEvent>& events, DateInterval span) {
  std::vector<VisibleEntry> out;
  for (const Clipped& c : clipped(events, span)) out.push_back({events[c.index], c.a, c.b});
  return out;
}

std::vector<LineBar> lineBars(const std::vector<DayEvent>& events, DateInterval span, Date now, double x0,
                              double x1) {
  std::vector<LineBar> out;
  std::vector<Clipped> entries = clipped(events, span);
  out.reserve(entries.size());
  for (const Clipped& c : entries) {
    const DayEvent& e = events[c.index];
    double xa = x(c.a, span, x0, x1);
    double xb = x(c.b, span, x0, x1);
    out.push_back({e.id, xa + 1, std::max(xb - xa - 2, 0.0), stateAt(e, now), e.kind});
  }
  return out;
}

std::vector<LineBar> lineBars(const std::vector<DayEvent>& events, DateInterval span, Date now,
                              double width) {
  return lineBars(events, span, now, 0, width);
}

std::vector<PanelItem> panelItems(const std::vector<DayEvent>& events, DateInterval span, Date now, double x0,
                                  double x1, const std::optional<std::string>& activeID) {
  std::vector<Clipped> entries = clipped(events, span);
  std::vector<Clipped> others;
  others.reserve(entries.size());
  std::optional<Clipped> active;
  for (const Clipped& c : entries) {
    if (activeID && events[c.index].id == *activeID) {
      if (!active) active = c;
    } else {
      others.push_back(c);
    }
  }

  auto tile = [&](const Clipped& c) {
    const DayEvent& e = events[c.index];
    double xa = x(c.a, span, x0, x1);
    double xb = x(c.b, span, x0, x1);
    return PanelItem{e, std::nullopt, 0, xa + 2, std::max(xb - xa - 4, 0.0), stateAt(e, now)};
  };
  auto textWidth = [&](Date a, Date limit) {
    return std::max(x(limit, span, x0, x1) - x(a, span, x0, x1) - 10, 0.0);
  };

  std::vector<PanelItem> out;
  out.reserve(entries.size());
  // Clusters: runs of tiles whose starts fall before the running end of the run.
  std::size_t first = 0;
  while (first < others.size()) {
    Date runningEnd = others[first].b;
    std::size_t next = first + 1;
    while (next < others.size() && others[next].a < runningEnd) {
      runningEnd = std::max(runningEnd, others[next].b);
      ++next;
    }
    Date limit = next < others.size() ? others[next].a : span.end();
    std::string label = events[others[first].index].title;
    for (std::size_t i = first + 1; i < next; ++i) label += ", " + events[others[i].index].title;
    PanelItem head = tile(others[first]);
    head.label = std::move(label);
    head.textWidth = textWidth(others[first].a, limit);
    out.push_back(std::move(head));
    for (std::size_t i = first + 1; i < next; ++i) out.push_back(tile(others[i]));
    first = next;
  }

  if (active) {
    Date limit = span.end();
    for (const Clipped& c : others) {
      if (!(c.a < active->b)) {
        limit = c.a;
        break;
      }
    }
    PanelItem item = tile(*active);
    item.label = events[active->index].title;
    item.textWidth = textWidth(active->a, limit);
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<double> nowX(DateInterval span, Date now, double x0, double x1) {
  if (span.start <= now && now < span.end()) return x(now, span, x0, x1);
  return std::nullopt;
}

NowAndNext nowAndNext(const std::vector<DayEvent>& events, Date now) {
  const DayEvent* current = nullptr;
  const DayEvent* next = nullptr;
  for (const DayEvent& e : events) {
    if (e.start <= now && now < e.end) {
      if (!current || kindRank(e) < kindRank(*current) ||
          (kindRank(e) == kindRank(*current) && e.start < current->start)) {
        current = &e;
      }
    } else if (e.start > now) {
      if (!next || e.start < next->start || (e.start == next->start && kindRank(e) < kindRank(*next))) {
        next = &e;
      }
    }
  }
  NowAndNext out;
  if (current) out.current = *current;
  if (next) out.next = *next;
  return out;
}

std::optional<NowTag> nowTag(const std::vector<DayEvent>& events, Date now, DateInterval span,
                             ClockStyle style, const Calendar& calendar) {
  Date spanEnd = span.end();
  if (now < span.start || !(now < spanEnd)) return std::nullopt;
  NowAndNext nn = nowAndNext(events, now);
  if (nn.current) {
    const DayEvent& c = *nn.current;
    Date from = std::max(span.start, c.start);
    Date to = std::max(from, std::min(spanEnd, c.end));
    return NowTag{c.title + " \u00b7 until " + Format::time(c.end, style, calendar), DateInterval(from, to),
                  false};
  }
  if (nn.next && nn.next->start < spanEnd) {
    Date from = span.start;
    for (const DayEvent& e : events) {
      if (e.end <= now) from = std::max(from, e.end);
    }
    return NowTag{"Free until " + Format::time(nn.next->start, style, calendar),
                  DateInterval(from, nn.next->start), true};
  }
  return std::nullopt;
}

double tagX(double sectionFrom, double to, double tagWidth, double screenWidth) {
  double c = (sectionFrom + to) * 0.5 - 0.5 * tagWidth;
  c = std::max(c, 4.0);
  return std::min(c, screenWidth - 4 - tagWidth);
}

int bookedMinutes(const std::vector<DayEvent>& events, DateInterval span) {
  Date cursor = span.start;
  TimeInterval total = 0;
  for (const Clipped& c : clipped(events, span)) {
    Date begin = std::max(cursor, c.a);
    if (c.b > begin) {
      total += c.b - begin;
      cursor = c.b;
    }
  }
  // A span can hold no more minutes than an int counts; keep the conversion defined.
  double minutes = std::min(std::round(total / 60), double(std::numeric_limits<int>::max()));
  return int(minutes);
}

std::optional<DateInterval> laterSpan(DateInterval span, Date dayEnd) {
  if (span.end() < dayEnd) return DateInterval(span.start, std::min(span.end() + 3600, dayEnd));
  return std::nullopt;
}

std::vector<Date> dayEdges(DateInterval work, DateInterval shown) {
  std::vector<Date> out;
  if (work.start > shown.start) out.push_back(work.start);
  if (work.end() < shown.end()) out.push_back(work.end());
  return out;
}

}  // namespace orvane::DayLayout
