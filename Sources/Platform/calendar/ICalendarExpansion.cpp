// Expanding the recurrences of iCalendar events: which rules can be expanded in bounded time,
// how libical steps through them, and the occurrences of one window.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>

#include "Platform/calendar/ICalendarDetail.h"

namespace orvane::platform::ics {
using namespace detail;

namespace {

// Expansion bounds: a rule that needs more steps, yields more occurrences in one window, or
// takes longer than this is given up (and logged by the caller) rather than hanging the day.
constexpr long kMaxSteps = 50000;
constexpr std::size_t kMaxPerWindow = 1000;
constexpr auto kMaxExpansionTime = std::chrono::milliseconds(200);

// The time this thread has run: on a busy machine a worker waits for a core far longer than
// it expands, and a wall clock would give up on series that are not costly at all.
std::chrono::nanoseconds threadTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool has(const short* by) {
  return by[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

std::size_t count(const short* by, std::size_t size) {
  std::size_t n = 0;
  while (n < size && by[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
  return n;
}

}  // namespace

// A daily or coarser rule whose hour, minute and second lists make more occurrences on one day
// than a day can show: it could never be shown on the day it falls on, so it is said at once,
// whichever day is looked at.
bool detail::tooDenseForADay(const icalrecurrencetype& r) {
  if (r.freq == ICAL_SECONDLY_RECURRENCE || r.freq == ICAL_MINUTELY_RECURRENCE ||
      r.freq == ICAL_HOURLY_RECURRENCE)
    return false;
  std::size_t perDay = std::max<std::size_t>(1, count(r.by_hour, ICAL_BY_HOUR_SIZE)) *
                       std::max<std::size_t>(1, count(r.by_minute, ICAL_BY_MINUTE_SIZE)) *
                       std::max<std::size_t>(1, count(r.by_second, ICAL_BY_SECOND_SIZE));
  return perDay > kMaxPerWindow;
}

std::optional<double> detail::countedReach(const icalrecurrencetype& r, const icaltimetype& start) {
  if (r.count <= 0 || r.interval <= 0 || r.rscale || has(r.by_year_day) || has(r.by_week_no) || has(r.by_set_pos) ||
      has(r.by_month))
    return std::nullopt;
  // Whether every month has each day the rule names: a weekday (every one, or up to its fourth
  // from either end) or a day of the month up to the 28th from either end.
  auto everyMonth = [&] {
    for (int i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
      if (std::abs(icalrecurrencetype_day_position(r.by_day[i])) > 4) return false;
    for (int i = 0; i < ICAL_BY_MONTHDAY_SIZE && r.by_month_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
      if (r.by_month_day[i] == 0 || std::abs(r.by_month_day[i]) > 28) return false;
    return !(has(r.by_day) && has(r.by_month_day)) && (has(r.by_day) || has(r.by_month_day) || start.day <= 28);
  };
  double days;
  switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
      if (has(r.by_day) || has(r.by_month_day)) return std::nullopt;
      days = 1;
      break;
    case ICAL_WEEKLY_RECURRENCE:
      if (has(r.by_month_day)) return std::nullopt;
      for (int i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        if (icalrecurrencetype_day_position(r.by_day[i]) != 0) return std::nullopt;
      days = 7;
      break;
    case ICAL_MONTHLY_RECURRENCE:
      if (!everyMonth()) return std::nullopt;
      days = 31;
      break;
    case ICAL_YEARLY_RECURRENCE:
      if (has(r.by_day) || has(r.by_month_day) || (start.month == 2 && start.day == 29)) return std::nullopt;
      days = 366;
      break;
    default:
      return std::nullopt;
  }
  // A period more: the first one may begin before the start, and the start may not count.
  return double(r.count + 1) * r.interval * days * kDay;
}

// Rules libical cannot expand in bounded time: a sub-daily frequency filtered by days or months
// makes a single step scan up to centuries; a month and day that never meet scan just as long.
bool detail::expandable(const icalrecurrencetype& r) {
  bool dayFilters = has(r.by_day) || has(r.by_month_day) || has(r.by_year_day) || has(r.by_week_no) ||
                    has(r.by_month) || has(r.by_set_pos);
  switch (r.freq) {
    case ICAL_SECONDLY_RECURRENCE:
      if (dayFilters || has(r.by_hour)) return false;
      break;
    case ICAL_MINUTELY_RECURRENCE:
    case ICAL_HOURLY_RECURRENCE:
      if (has(r.by_month_day) || has(r.by_year_day) || has(r.by_week_no) || has(r.by_month) ||
          has(r.by_set_pos))
        return false;
      break;
    case ICAL_NO_RECURRENCE:
      return false;
    default:
      break;
  }
  if (has(r.by_month) && has(r.by_month_day)) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool any = false;
    for (int i = 0; i < ICAL_BY_MONTH_SIZE && r.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX && !any; ++i) {
      int m = icalrecurrencetype_month_month(r.by_month[i]);
      if (m < 1 || m > 12) continue;
      for (int j = 0; j < ICAL_BY_MONTHDAY_SIZE && r.by_month_day[j] != ICAL_RECURRENCE_ARRAY_MAX; ++j)
        if (r.by_month_day[j] != 0 && std::abs(r.by_month_day[j]) <= days[m - 1]) any = true;
    }
    if (!any) return false;
  }
  return true;
}

namespace {

using std::chrono::sys_days;

long daysOf(int y, int m, int d) {
  return sys_days{std::chrono::year(y) / m / d}.time_since_epoch().count();
}

int weekdayOf(long day) {
  return int(std::chrono::weekday(sys_days{std::chrono::days(day)}).c_encoding());
}

// libical's last year of a rule.
constexpr int kLastYear = 2582;

// Whether `t` lies after `until`, as libical compares them: a date-time on the day of a date
// UNTIL lies after it.
bool after(const icaltimetype& t, const icaltimetype& until) {
  for (auto [a, b] : {std::pair{t.year, until.year}, {t.month, until.month}, {t.day, until.day}})
    if (a != b) return a > b;
  if (t.is_date || until.is_date) return !t.is_date;
  for (auto [a, b] : {std::pair{t.hour, until.hour}, {t.minute, until.minute}, {t.second, until.second}})
    if (a != b) return a > b;
  return false;
}

}  // namespace

std::optional<PlainSteps> detail::PlainSteps::of(const icalrecurrencetype& r, const icaltimetype& start) {
  if (r.rscale || r.interval < 1 || has(r.by_second) || has(r.by_minute) || has(r.by_hour) ||
      has(r.by_year_day) || has(r.by_week_no) || has(r.by_set_pos) || has(r.by_month) || !validTime(start) ||
      start.year < 1 || start.year > kLastYear)
    return std::nullopt;
  PlainSteps s;
  s.freq_ = r.freq;
  s.interval_ = r.interval;
  s.count_ = r.count;
  s.start_ = start;
  s.until_ = r.until;
  s.startDay_ = daysOf(start.year, start.month, start.day);
  std::size_t days = count(r.by_day, ICAL_BY_DAY_SIZE), monthDays = count(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
  switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
      if (days || monthDays) return std::nullopt;
      s.base_ = s.startDay_;
      break;
    case ICAL_WEEKLY_RECURRENCE: {
      if (monthDays) return std::nullopt;
      int weekStart = r.week_start == ICAL_NO_WEEKDAY ? 1 : int(r.week_start) - 1;
      s.base_ = s.startDay_ - (weekdayOf(s.startDay_) - weekStart + 7) % 7;
      for (std::size_t i = 0; i < days; ++i) {
        int weekday = int(icalrecurrencetype_day_day_of_week(r.by_day[i])) - 1;
        if (icalrecurrencetype_day_position(r.by_day[i]) != 0 || weekday < 0 || weekday > 6) return std::nullopt;
        s.weekdays_.push_back((weekday - weekStart + 7) % 7);
      }
      if (days == 0) s.weekdays_.push_back(int(s.startDay_ - s.base_));  // the start's weekday
      std::sort(s.weekdays_.begin(), s.weekdays_.end());
      s.weekdays_.erase(std::unique(s.weekdays_.begin(), s.weekdays_.end()), s.weekdays_.end());
      break;
    }
    case ICAL_MONTHLY_RECURRENCE:
      // Only days every month has.
      s.base_ = start.year * 12L + start.month - 1;
      if (days == 0 && monthDays <= 1) {
        s.monthDay_ = monthDays ? r.by_month_day[0] : start.day;
        if (s.monthDay_ < 1 || s.monthDay_ > 28) return std::nullopt;
      } else if (days == 1 && monthDays == 0) {
        s.weekday_ = int(icalrecurrencetype_day_day_of_week(r.by_day[0])) - 1;
        s.position_ = icalrecurrencetype_day_position(r.by_day[0]);
        if (s.position_ == 0 || std::abs(s.position_) > 4 || s.weekday_ < 0 || s.weekday_ > 6) return std::nullopt;
      } else {
        return std::nullopt;
      }
      break;
    case ICAL_YEARLY_RECURRENCE:
      if (days || monthDays || (start.month == 2 && start.day == 29)) return std::nullopt;
      s.base_ = start.year;
      break;
    default:
      return std::nullopt;
  }
  return s;
}

long detail::PlainSteps::dayOf(long period, std::size_t index) const {
  long step = period * interval_;
  switch (freq_) {
    case ICAL_DAILY_RECURRENCE:
      return base_ + step;
    case ICAL_WEEKLY_RECURRENCE:
      return base_ + 7 * step + weekdays_[index];
    case ICAL_MONTHLY_RECURRENCE: {
      long month = base_ + step;
      int y = int(month / 12), m = int(month % 12) + 1;
      if (y > kLastYear) return kPastTheEnd;
      if (position_ == 0) return daysOf(y, m, monthDay_);
      if (position_ > 0) {
        long first = daysOf(y, m, 1);
        return first + (weekday_ - weekdayOf(first) + 7) % 7 + 7 * (position_ - 1);
      }
      long last = sys_days{std::chrono::year(y) / m / std::chrono::last}.time_since_epoch().count();
      return last - (weekdayOf(last) - weekday_ + 7) % 7 - 7 * (-position_ - 1);
    }
    default: {
      long y = base_ + step;
      return y > kLastYear ? kPastTheEnd : daysOf(int(y), start_.month, start_.day);
    }
  }
}

void detail::PlainSteps::skipTo(const icaltimetype& day) {
  long to = daysOf(day.year, day.month, day.day);
  long units;  // whole days, weeks, months or years from the first period's start
  switch (freq_) {
    case ICAL_DAILY_RECURRENCE:
      units = to - base_;
      break;
    case ICAL_WEEKLY_RECURRENCE:
      units = (to - base_) / 7;
      break;
    case ICAL_MONTHLY_RECURRENCE:
      units = day.year * 12L + day.month - 1 - base_;
      break;
    default:
      units = day.year - base_;
      break;
  }
  period_ = std::max(0L, units / interval_);
  index_ = 0;
}

icaltimetype detail::PlainSteps::next() {
  std::size_t perPeriod = freq_ == ICAL_WEEKLY_RECURRENCE ? weekdays_.size() : 1;
  for (;;) {
    if (count_ > 0 && given_ >= count_) return icaltime_null_time();
    if (index_ >= perPeriod) {
      ++period_;
      index_ = 0;
    }
    static const long lastDay = daysOf(kLastYear, 12, 31);
    long day = dayOf(period_, index_++);
    if (day > lastDay) return icaltime_null_time();
    if (day < startDay_) continue;
    std::chrono::year_month_day date{sys_days{std::chrono::days(day)}};
    icaltimetype t = start_;
    t.year = int(date.year());
    t.month = int(unsigned(date.month()));
    t.day = int(unsigned(date.day()));
    if (!icaltime_is_null_time(until_) && after(t, until_)) return icaltime_null_time();
    ++given_;
    return t;
  }
}

namespace {

// ISO 8601 weeks, starting on `weekStart` (0 Sunday .. 6 Saturday): week 1 of a year is the
// one that holds its 4 January.
struct Weeks {
  int weekStart;

  std::chrono::sys_days firstWeek(int year) const {
    std::chrono::sys_days jan4{std::chrono::year(year) / 1 / 4};
    return jan4 - std::chrono::days((std::chrono::weekday(jan4).c_encoding() - weekStart + 7) % 7);
  }
  // Whether the day's week, counted in the year its week belongs to, is one of `numbers`
  // (negative ones count from that year's last week).
  bool holds(const icaltimetype& t, const short* numbers) const {
    std::chrono::sys_days day{std::chrono::year(t.year) / t.month / t.day};
    std::chrono::sys_days begins =
        day - std::chrono::days((std::chrono::weekday(day).c_encoding() - weekStart + 7) % 7);
    int year = int(std::chrono::year_month_day(begins + std::chrono::days(3)).year());
    int week = int((begins - firstWeek(year)).count() / 7) + 1;
    int weeks = int((firstWeek(year + 1) - firstWeek(year)).count() / 7);
    for (int i = 0; i < ICAL_BY_WEEKNO_SIZE && numbers[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
      if (numbers[i] == week || numbers[i] == week - weeks - 1) return true;
    return false;
  }
};

// How libical steps through a rule, and which of its steps are occurrences.
// Daily and coarser rules step on the calendar, in wall time without a zone: each occurrence is
// then the series' clock time on its own day, read in the zone for that day alone (libical would
// step a zoned time through its zone, so a time a gap moved forward stayed moved on later days).
// Their UNTIL is taken into the same wall time; a date UNTIL of a timed series ends with its day.
// A yearly rule by week numbers steps through its weeks and keeps the days of the weeks named:
// libical misplaces the last weeks of a year (negative BYWEEKNO).
struct Stepping {
  icalrecurrencetype rule;
  icaltimetype start;
  int firstYear = 0;
  std::optional<Weeks> weekNumbers;

  Stepping(const icalrecurrencetype& given, const icaltimetype& dtstart, icaltimezone* local)
      : rule(given), start(dtstart), firstYear(dtstart.year) {
    if (rule.freq < ICAL_DAILY_RECURRENCE || rule.freq == ICAL_NO_RECURRENCE) return;
    // A series in UTC steps as it is: UTC has no gaps.
    bool utcStart = !dtstart.is_date && icaltime_is_utc(dtstart);
    icaltimezone* zone = utcStart ? utc() : const_cast<icaltimezone*>(wallZone(dtstart, local));
    if (!utcStart) start.zone = nullptr;
    icaltimetype& until = rule.until;
    if (!icaltime_is_null_time(until)) {
      if (!until.is_date && (icaltime_is_utc(until) || until.zone)) {
        until = icaltime_convert_to_zone(until, zone);
        until.zone = start.zone;
      }
      if (dtstart.is_date && !until.is_date) {
        until.is_date = 1;
        until.hour = until.minute = until.second = 0;
      } else if (!dtstart.is_date && until.is_date) {
        until.is_date = 0;
        until.hour = 23;
        until.minute = until.second = 59;
        until.zone = start.zone;
      }
    }
    if (rule.freq == ICAL_YEARLY_RECURRENCE && has(rule.by_week_no) && !has(rule.by_year_day) &&
        !has(rule.by_month_day) && !has(rule.by_set_pos) && !anyPositioned(rule.by_day)) {
      int weekStart = rule.week_start == ICAL_NO_WEEKDAY ? 1 : int(rule.week_start) - 1;
      weekNumbers = Weeks{weekStart};
      if (!has(rule.by_day))  // the weekday of DTSTART, as the rule leaves it open
        rule.by_day[0] = short(icaltime_day_of_week(dtstart));
      rule.freq = ICAL_WEEKLY_RECURRENCE;
      rule.interval = 1;
      rule.count = 0;
      std::copy(std::begin(rule.by_week_no), std::end(rule.by_week_no), keptNumbers.begin());
      keptInterval = given.interval;
      rule.by_week_no[0] = ICAL_RECURRENCE_ARRAY_MAX;
    }
  }

  bool keeps(const icaltimetype& t) const {
    if (!weekNumbers) return true;
    if (keptInterval > 1 && (t.year - firstYear) % keptInterval != 0) return false;
    return weekNumbers->holds(t, keptNumbers.data());
  }

 private:
  static bool anyPositioned(const short* days) {
    for (int i = 0; i < ICAL_BY_DAY_SIZE && days[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
      if (icalrecurrencetype_day_position(days[i]) != 0) return true;
    return false;
  }
  std::array<short, ICAL_BY_WEEKNO_SIZE> keptNumbers{};
  int keptInterval = 1;
};

// The steps of a rule: plain ones by date arithmetic, every other by libical.
class Steps {
 public:
  explicit Steps(const Stepping& s)
      : plain_(s.weekNumbers ? std::nullopt : PlainSteps::of(s.rule, s.start)),
        libical_(plain_ ? nullptr : icalrecur_iterator_new(s.rule, s.start)) {}
  ~Steps() {
    if (libical_) icalrecur_iterator_free(libical_);
  }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;
  explicit operator bool() const { return plain_ || libical_; }
  void skipTo(const icaltimetype& start) {
    if (plain_)
      plain_->skipTo(start);
    else
      icalrecur_iterator_set_start(libical_, start);
  }
  icaltimetype next() { return plain_ ? plain_->next() : icalrecur_iterator_next(libical_); }

 private:
  std::optional<PlainSteps> plain_;
  icalrecur_iterator* libical_;
};

// Moves an occurrence as the last range at or before it says.
void follow(const Recurrence& r, Occurrence& o, icaltimezone* local) {
  auto at = std::upper_bound(r.ranges.begin(), r.ranges.end(), o.recurs,
                             [](double t, const Range& x) { return t < x.from; });
  if (at == r.ranges.begin()) return;
  const Range& range = *--at;
  icaltimetype wall = fromSeconds(o.recurs, r.dtstart, local);
  if (wall.is_date)
    icaltime_adjust(&wall, int(std::lround(range.shift / kDay)), 0, 0, 0);
  else
    icaltime_adjust(&wall, 0, 0, 0, int(std::lround(range.shift)));
  o.start = toSeconds(wall, local);
  o.end = o.start + range.duration;
  o.range = int(at - r.ranges.begin());
}

}  // namespace

const std::vector<Occurrence>& occurrences(Recurrence& r, double from, double to, icaltimezone* local,
                                           std::string& problem) {
  static const std::vector<Occurrence> none;
  if (r.gaveUp) return none;
  if (r.cachedFrom == from && r.cachedTo == to) return r.cached;
  r.cached.clear();
  r.cachedFrom = from;
  r.cachedTo = to;
  if (to <= r.firstStart || from >= r.lastEnd) return r.cached;

  std::map<std::string, Occurrence> found;
  // Occurrences a range may move into the window are looked for too.
  double lo = from - r.rangeReach, hi = to + r.rangeReach;
  auto consider = [&](const icaltimetype& t, double start, double end) {
    if (!overlaps(start, end, lo, hi)) return;
    std::string key = keyOf(t, local);
    if (r.excluded.count(key) ||
        (!t.is_date && !r.excludedDates.empty() && r.excludedDates.count(dateKey(t))))
      return;
    found.emplace(key, Occurrence{start, end, key, start});
  };
  consider(r.dtstart, r.startSeconds, r.startSeconds + r.duration);

  auto began = threadTime();
  bool tooMuch = false;
  for (const std::string& text : r.rules) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str());
    if (rule.freq == ICAL_NO_RECURRENCE) continue;
    if (!icaltime_is_null_time(rule.until) && toSeconds(rule.until, local) + r.duration < from - kDay)
      continue;
    Stepping stepping(rule, r.dtstart, local);
    Steps it(stepping);
    if (!it) continue;
    // Jump close to the window; libical does this correctly for daily and coarser rules only.
    double jumpTo = lo - r.duration - 2 * kDay;
    if (rule.count == 0 && rule.freq >= ICAL_DAILY_RECURRENCE && jumpTo > r.startSeconds) {
      icaltimetype start = fromSeconds(jumpTo, r.dtstart, local);
      start.zone = stepping.start.zone;
      if (r.dtstart.is_date) start.is_date = 1;
      it.skipTo(start);
    }
    int counted = 0;
    for (long steps = 1;; ++steps) {
      icaltimetype t = it.next();
      if (icaltime_is_null_time(t)) break;
      if (stepping.keeps(t)) {
        if (stepping.weekNumbers && rule.count > 0 && ++counted > rule.count) break;
        t.zone = r.dtstart.zone;
        // A counted rule is walked from its first occurrence. Steps ending two days before the
        // window whatever their zone (no offset reaches a day and a half) need no exact reading,
        // which costs most of a step.
        if (EventTimes::wallSeconds(t) + r.duration + 2 * kDay >= lo) {
          double s = toSeconds(t, local);
          if (s >= hi) break;
          consider(t, s,
                   r.nominal ? std::max(s, EventTimes::end(t, s, *r.nominal, wallZone(t, local)))
                             : s + r.duration);
        }
      } else if (EventTimes::wallSeconds(t) - 2 * kDay >= hi) {
        break;
      }
      if (steps > kMaxSteps || found.size() > kMaxPerWindow ||
          (steps % 256 == 0 && threadTime() - began > kMaxExpansionTime)) {
        tooMuch = true;
        break;
      }
    }
    if (tooMuch) break;
  }
  if (tooMuch) {
    r.gaveUp = true;
    problem = "recurrence too dense or too long to expand; the event is skipped";
    return none;
  }
  for (const Occurrence& o : r.rdates) {
    if (!overlaps(o.start, o.end, lo, hi) || r.excluded.count(o.key)) continue;
    found.emplace(o.key, o);
  }
  for (auto& [key, o] : found) {
    if (!r.ranges.empty()) follow(r, o, local);
    if (overlaps(o.start, o.end, from, to)) r.cached.push_back(o);
  }
  std::sort(r.cached.begin(), r.cached.end(),
            [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
  return r.cached;
}

}  // namespace orvane::platform::ics
