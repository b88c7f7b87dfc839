// The calendar-folder store: series expanded on the worker pool, and the events of a window.
#include "Platform/calendar/EventStoreImpl.h"

namespace orvane::platform {

void EventStore::DayMaker::expandWindow() {
  if (!windowDue) return;
  windowDue = false;
  if (!window) window = today();
  // Only the expansion starts here: the day itself is made when it is asked for. A folder the
  // workers read comes with its day made for the window (its series expanded); the series of
  // the others left unexpanded go to the workers, and the day is made after them.
  std::vector<CalendarFolder*> stale;
  for (CalendarFolder* cal : calendarsFor(std::nullopt))
    if (!cal->hasDay(window->first, window->second)) stale.push_back(cal);
  if (std::vector<Expansion> later = unexpanded(stale, window->first, window->second); later.size() > kSeriesHere) {
    expandAway(std::move(later), window->first, window->second);
    return;
  }
  std::size_t series = 0;
  for (const CalendarFolder* cal : stale) series += cal->recurring.size();
  if (series <= kSeriesHere) return;
  dayDue = true;
  QMetaObject::invokeMethod(
      q, [this] { makeDay(); }, Qt::QueuedConnection);
}

Window EventStore::DayMaker::today() const {
  orvane::Calendar calendar(zoneID);
  Date start = calendar.startOfDay(q->now());
  return {start.seconds, calendar.dateByAdding(orvane::Calendar::Component::day, 1, start).seconds};
}

void EventStore::DayMaker::stopExpansion() {
  if (!expansion) return;
  expansion->cancelled = true;
  expansion->wait();
  expansion.reset();
}

// Expands these series for [from, to) in worker threads; their occurrences join the series'
// caches on the main thread, and the change is announced.
void EventStore::DayMaker::startExpansion(std::vector<Expansion> work, double from, double to) {
  expansion = std::make_unique<ScanJob>();
  ScanJob* running = expansion.get();
  auto shared = std::make_shared<std::vector<Expansion>>(std::move(work));
  icaltimezone* zone = local;
  impl()->pool.post([this, running, shared, from, to, zone] {
    impl()->pool.forEach(shared->size(), running->cancelled, [&](std::size_t i) {
      Expansion& e = (*shared)[i];
      e.expanded = std::make_unique<ics::Recurrence>();
      static_cast<ics::Rules&>(*e.expanded) = *e.series;
      ics::occurrences(*e.expanded, from, to, zone, e.problem);
    });
    if (!running->cancelled)
      QMetaObject::invokeMethod(
          q, [this, shared] { finishExpansion(*shared); }, Qt::QueuedConnection);
    running->finish();
  });
}

void EventStore::DayMaker::finishExpansion(std::vector<Expansion>& done) {
  if (expansion) expansion->wait();
  expansion.reset();
  for (Expansion& e : done) {
    if (!e.expanded) continue;
    ics::Recurrence& r = *e.series;
    r.cachedFrom = e.expanded->cachedFrom;
    r.cachedTo = e.expanded->cachedTo;
    r.cached = std::move(e.expanded->cached);
    r.gaveUp = e.expanded->gaveUp;
    if (!e.problem.empty()) logError("Calendar file " + fileOf(r) + ": " + e.problem);
  }
  // Days made without these series are made again.
  for (auto& [id, cal] : calendars)
    if (cal->day && !cal->day->complete) dropDay(cal.get());
  ++generation;
  announce();
  trimHeaps();
  // The window's answer is made in a step of its own before the store stops loading: taking
  // the results in and making thousands of events would keep the main thread too long at once,
  // and so would making them in the first request answered after the load.
  dayDue = true;
  QMetaObject::invokeMethod(
      q, [this] { makeDay(); }, Qt::QueuedConnection);
}

// One folder's day a step: the days of every folder, thousands of events, would keep the main
// thread too long at once.
void EventStore::DayMaker::makeDay() {
  if (!dayDue) return;
  if (window)
    for (CalendarFolder* cal : calendarsFor(std::nullopt))
      if (!cal->hasDay(window->first, window->second)) {
        daysFor(window->first, window->second, cal->id);
        QMetaObject::invokeMethod(
            q, [this] { makeDay(); }, Qt::QueuedConnection);
        return;
      }
  QMetaObject::invokeMethod(
      q, [this] { dayMade(); }, Qt::QueuedConnection);
}

// The change is told in a step of its own, still loading: its listeners take in the new day
// there, and a request held through the load is answered only after that, with little left
// to do.
void EventStore::DayMaker::dayMade() {
  if (!dayDue) return;
  coalesce.stop();
  emit q->changed();
  dayDue = false;
}

std::vector<CalendarFolder*> EventStore::DayMaker::calendarsFor(const std::optional<std::string>& filter) {
  std::vector<CalendarFolder*> wanted;
  for (auto& [id, cal] : calendars)
    if (!filter || *filter == id) wanted.push_back(cal.get());
  return wanted;
}

std::vector<Expansion> EventStore::DayMaker::unexpanded(const std::vector<CalendarFolder*>& wanted, double from,
                                                       double to) {
  std::vector<Expansion> later;
  for (CalendarFolder* cal : wanted)
    for (Ref r : cal->recurring) {
      const FileEntry& file = cal->files[r];
      for (std::uint32_t i = 0; i < file.eventCount(); ++i)
        if (Series* s = file.series(i); s && !expandedFor(*s->recurrence, from, to))
          later.push_back({s->recurrence, {}, {}});
    }
  return later;
}

void EventStore::DayMaker::expandAway(std::vector<Expansion> later, double from, double to) {
  if (!expansion && !later.empty()) startExpansion(std::move(later), from, to);
}

std::string EventStore::DayMaker::fileOf(const ics::Recurrence& series) const {
  for (const auto& [id, cal] : calendars)
    for (Ref r : cal->recurring)
      for (std::uint32_t i = 0; i < cal->files[r].eventCount(); ++i)
        if (Series* s = cal->files[r].series(i); s && s->recurrence.get() == &series)
          return id + "/" + std::string(cal->files.nameOf(r));
  return "(gone since)";
}

// Files kept unparsed whose events may fall in [from, to) are read now: small files of single
// events, as many as fall on the days asked for. A few are read here; more (a day of a large
// calendar: hundreds) by the workers, and meanwhile the store counts as loading.
void EventStore::DayMaker::readUnread(const std::vector<CalendarFolder*>& wanted, double from, double to) {
  for (CalendarFolder* cal : wanted) {
    sortIndex(cal);
    std::vector<std::string> due;
    auto first = std::lower_bound(cal->unread.begin(), cal->unread.end(), from - cal->unreadReach,
                                  [cal](Ref r, double t) { return cal->startOf(r) < t; });
    for (auto it = first; it != cal->unread.end() && cal->startOf(*it) < to; ++it)
      if (std::string_view name = cal->files.nameOf(*it);
          cal->files[*it].first.end > from && !cal->reading.count(std::string(name)))
        due.emplace_back(name);
    if (due.size() > kUnreadHere) {
      readAway(cal, std::move(due));
      continue;
    }
    for (const std::string& name : due) checkFile(cal, name, true);
  }
}

// Reads these files of the folder on the workers, all parsed, and places them at once. A file
// this thread reads again meanwhile keeps this thread's reading.
void EventStore::DayMaker::readAway(CalendarFolder* cal, std::vector<std::string> names) {
  std::vector<std::uint64_t> numbers;
  for (const std::string& name : names) {
    if (cal->scanning) cal->touchedWhileScanning.insert(name);
    numbers.push_back(cal->reading[name] = ++reads);
  }
  ++readingAway;
  auto work = std::make_shared<std::vector<ReadFile>>(names.size());
  auto outcomes = std::make_shared<std::vector<Outcome>>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) (*work)[i].name = std::move(names[i]);
  impl()->pool.post([this, facts = cal->facts(canonicalRoot, local), work, outcomes, numbers] {
    std::atomic<bool> never{false};
    impl()->pool.forEach(work->size(), never, [&](std::size_t i) {
      std::string name = (*work)[i].name;
      (*outcomes)[i] = readEntry(facts, name, nullptr, (*work)[i]);
    });
    QMetaObject::invokeMethod(
        q,
        [this, id = facts.id, path = facts.realPath, work, outcomes, numbers] {
          --readingAway;
          announce();
          CalendarFolder* cal = calendarOf(id);
          if (!cal || cal->realPath != path) return;
          std::vector<ReadFile> read;
          for (std::size_t i = 0; i < work->size(); ++i) {
            ReadFile& f = (*work)[i];
            auto it = cal->reading.find(f.name);
            if (it == cal->reading.end() || it->second != numbers[i]) continue;  // read again since
            cal->reading.erase(it);
            if ((*outcomes)[i] == Outcome::missing)
              removeFile(cal, f.name);
            else
              read.push_back(std::move(f));
          }
          placeFiles(cal, read);
          trimHeaps();
        },
        Qt::QueuedConnection);
  });
}

std::shared_ptr<const FolderDay> EventStore::DayMaker::dayOf(FolderContent& cal, const std::string& calendarID,
                                                         double from, double to, icaltimezone* local,
                                                         bool skipUnexpanded) {
  struct Made {
    Event event;
    Location where;
  };
  std::vector<Made> made;
  auto make = [&](Ref file, const Stored& ev, const Hash& id, double start, double end, ics::Target target) {
    Event e;
    e.id = Text::hex(id);
    e.calendarID = calendarID;
    e.title = cal.files.text(ev.title);
    e.start = Date(start);
    e.end = Date(end);
    e.allDay = ev.allDay;
    e.cancelled = ev.cancelled;
    e.declined = ev.declined;
    made.push_back({std::move(e), {calendarID, std::string(cal.files.nameOf(file)), std::move(target)}});
  };
  auto day = std::make_shared<FolderDay>();
  day->from = from;
  day->to = to;
  sortIndex(&cal);
  auto take = [&](Slot s) {
    const Stored& ev = cal.event(s);
    if (CalendarRules::overlaps(ev.start, ev.end, from, to)) make(s.file, ev, ev.id, ev.start, ev.end, {{}, -1, {}});
  };
  auto first = std::lower_bound(cal.byStart.begin(), cal.byStart.end(), CalendarRules::earliestIndexedStart(from),
                                [&cal](Slot s, double t) { return cal.startOf(s) < t; });
  for (auto it = first; it != cal.byStart.end() && cal.startOf(*it) < to; ++it) take(*it);
  for (const Slot& s : cal.longEvents) take(s);
  for (Ref r : cal.recurring) {
    FileEntry& file = cal.files[r];
    for (std::uint32_t i = 0; i < file.eventCount(); ++i) {
      const Stored& ev = file.event(i);
      if (!file.series(i)) continue;
      Series& series = *file.series(i);
      if (skipUnexpanded && !expandedFor(*series.recurrence, from, to)) {
        day->complete = false;
        continue;
      }
      std::string name(cal.files.nameOf(r));
      std::string problem;
      for (const ics::Occurrence& o : ics::occurrences(*series.recurrence, from, to, local, problem)) {
        make(r, ev, hashID(calendarID, name, series.uid, series.ordinal, o.key), o.start, o.end,
             {series.uid, series.ordinal, o.key});
        // Changed from an earlier occurrence on, by an override for this and future ones.
        if (o.range >= 0) {
          const ics::Range& range = series.recurrence->ranges[std::size_t(o.range)];
          made.back().event.title = range.title;
          made.back().event.cancelled = range.status == ics::Status::canceled;
        }
      }
      if (!problem.empty()) logError("Calendar file " + calendarID + "/" + name + ": " + problem);
    }
  }
  std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return earlier(a.event, b.event); });
  day->events.reserve(made.size());
  day->where.reserve(made.size());
  for (Made& m : made) {
    day->events.push_back(std::move(m.event));
    day->where.push_back(std::move(m.where));
  }
  return day;
}

const Location* EventStore::DayMaker::locate(const std::string& eventID) const {
  auto in = [&](const FolderDay& day) -> const Location* {
    for (std::size_t i = 0; i < day.events.size(); ++i)
      if (day.events[i].id == eventID) return &day.where[i];
    return nullptr;
  };
  for (const auto& [id, cal] : calendars)
    if (const Location* at = cal->day ? in(*cal->day) : nullptr) return at;
  if (auto at = located.find(eventID); at != located.end()) return &at->second;
  for (const auto& day : earlierDays)
    if (const Location* at = in(*day)) return at;
  return nullptr;
}

std::vector<CalendarFolder*> EventStore::DayMaker::daysFor(double from, double to,
                                                           const std::optional<std::string>& filter) {
  if (!filter) {
    window = {from, to};
    if (job) job->expandFor(*window);
  }
  if (located.size() > kMaxLocations) located.clear();
  // Only folders whose day for this window is not made yet are looked at; a folder read by
  // the workers comes with its day made.
  std::vector<CalendarFolder*> wanted = calendarsFor(filter);
  readUnread(wanted, from, to);
  std::vector<CalendarFolder*> stale;
  for (CalendarFolder* cal : wanted)
    if (!cal->hasDay(from, to)) stale.push_back(cal);
  // Series not yet expanded for this window: a few here, many by the workers (meanwhile
  // the answer lacks them and the store counts as loading).
  std::vector<Expansion> later = unexpanded(stale, from, to);
  bool away = later.size() > kSeriesHere;
  if (away) expandAway(std::move(later), from, to);
  for (CalendarFolder* cal : stale) cal->day = dayOf(*cal, cal->id, from, to, local, away);
  return wanted;
}

LastEventsAnswer::Answer EventStore::DayMaker::query(double from, double to,
                                                     const std::optional<std::string>& filter) {
  if (auto known = last.find(from, to, filter, generation)) return known;
  std::vector<CalendarFolder*> wanted = daysFor(from, to, filter);
  // One folder's day is the answer as it is.
  if (wanted.size() == 1) return last.keep(from, to, filter, generation, eventsOf(wanted.front()->day));
  std::vector<Event> out;
  std::size_t count = 0;
  for (CalendarFolder* cal : wanted) count += cal->day->events.size();
  out.reserve(count);
  for (CalendarFolder* cal : wanted) {
    auto middle = out.insert(out.end(), cal->day->events.begin(), cal->day->events.end());
    std::inplace_merge(out.begin(), middle, out.end(), earlier);
  }
  return last.keep(from, to, filter, generation, std::move(out));
}

}  // namespace orvane::platform
