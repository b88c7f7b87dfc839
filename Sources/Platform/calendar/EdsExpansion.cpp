// The desktop-calendar store: series expanded on a worker thread.
#include "Platform/calendar/EdsStoreImpl.h"
#include "Platform/calendar/ICalendarFile.h"

namespace orvane::platform {

using namespace eds;

void EdsStore::SeriesExpander::read(Source& src, double from, double to, std::vector<Event>& out) {
  auto add = [&](Slot& slot) {
    if (!CalendarRules::overlaps(slot.start, slot.end, from, to)) return;
    if (!slot.made) slot.made = makeEvent(src, slot.comp, slot.start, slot.end, *slot.uid, slot.rid);
    out.push_back(*slot.made);
  };
  for (auto it = src.byStart.lower_bound(CalendarRules::earliestIndexedStart(from));
       it != src.byStart.end() && it->first < to; ++it)
    add(it->second);
  for (Slot& slot : src.longEvents) add(slot);
  // Series are expanded by a worker thread under the calendar folders' bounds; until it is
  // done they are left out, and the store says it is still loading.
  for (auto& [entry, bounds] : src.series) {
    if (bounds.last <= from || bounds.first >= to || entry->tooDense) continue;
    auto known = std::find_if(entry->expanded.begin(), entry->expanded.end(),
                              [&](const Expanded& x) { return x.from == from && x.to == to; });
    if (known != entry->expanded.end()) {
      if (!known->made) {
        known->made.emplace();
        for (auto [s, e] : known->spans)
          // A detached occurrence stands in for the one it replaces; it is read on its own.
          if (!entry->detached.count((long long)s))
            known->made->push_back(makeEvent(src, entry->master, s, e, *bounds.uid, (long long)s));
      }
      out.insert(out.end(), known->made->begin(), known->made->end());
      continue;
    }
    // Asked for again once the running batch is done; a batch is kept small so that writing
    // its series out is one short step of this thread.
    if (!expansion && jobs.size() < kSeriesPerBatch)
      jobs.push_back({src.uid, *bounds.uid, entry->version, seriesText(src, entry->master)});
    else
      moreToExpand = true;
  }
}

std::string EdsStore::SeriesExpander::seriesText(Source& src, ICalComponent* master) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vantor//Vantor//EN\r\n";
  std::string tzid = tzidOf(master, I_CAL_DTSTART_PROPERTY);
  if (auto z = src.zones.find(tzid); !tzid.empty() && z != src.zones.end())
    if (ICalComponent* definition = i_cal_timezone_get_component(z->second)) {
      gchar* zoneText = i_cal_component_as_ical_string(definition);
      text += str(zoneText);
      g_free(zoneText);
      g_object_unref(definition);
    }
  gchar* masterText = i_cal_component_as_ical_string(master);
  text += str(masterText);
  g_free(masterText);
  return text + "END:VCALENDAR\r\n";
}

// Expands what the last read found missing, one batch at a time; the next read after it is
// done asks for what is still missing.
void EdsStore::SeriesExpander::startExpansion(double from, double to) {
  if (jobs.empty() || expansion) {
    jobs.clear();
    return;
  }
  expansion = std::make_unique<Expansion>();
  Expansion* running = expansion.get();
  Weak weak = shared_from_this();
  std::thread worker([this, weak, running, work = std::move(jobs), from, to, zone = zoneID]() mutable {
    std::vector<JobResult> results = expand(std::move(work), from, to, zone, running->cancelled);
    if (running->cancelled) return;
    QMetaObject::invokeMethod(
        q,
        [weak, running, results = std::move(results), from, to]() mutable {
          if (auto self = weak.lock()) self->finishExpansion(running, results, from, to);
        },
        Qt::QueuedConnection);
  });
  running->thread = std::move(worker);
  jobs.clear();
}

std::vector<EdsStore::Impl::JobResult> EdsStore::SeriesExpander::expand(std::vector<Job> work, double from, double to,
                                                              const std::string& zoneID,
                                                              const std::atomic<bool>& cancelled) {
  icaltimezone* local = EventTimes::userZone(zoneID);
  std::vector<JobResult> out;
  for (Job& job : work) {
    if (cancelled) break;
    JobResult r{std::move(job.source), std::move(job.uid), job.version, {}, false, {}};
    std::optional<ics::File> file = ics::parse(job.text, local, r.problem);
    if (file)
      for (ics::Event& e : file->events) {
        if (!e.recurrence) continue;
        for (const ics::Occurrence& o : ics::occurrences(*e.recurrence, from, to, local, r.problem))
          r.spans.emplace_back(o.start, o.end);
        r.tooDense = e.recurrence->gaveUp;
        break;
      }
    out.push_back(std::move(r));
  }
  return out;
}

void EdsStore::SeriesExpander::finishExpansion(Expansion* running, std::vector<JobResult>& results, double from,
                                     double to) {
  if (expansion.get() != running) return;
  if (expansion->thread.joinable()) expansion->thread.join();
  expansion.reset();
  for (JobResult& r : results) {
    auto src = sources.find(r.source);
    if (src == sources.end()) continue;
    auto it = src->second->objects.find(r.uid);
    if (it == src->second->objects.end() || it->second.version != r.version || !it->second.master) continue;
    Entry& entry = it->second;
    if (entry.expanded.size() >= kWindowsKept) entry.expanded.pop_front();
    entry.expanded.push_back(Expanded{from, to, std::move(r.spans)});
    entry.tooDense = r.tooDense;
    if (!r.problem.empty())
      logOnce("Desktop calendar " + src->second->title + ", event \"" +
              str(i_cal_component_get_summary(entry.master)) + "\": " + r.problem);
  }
  touch();
}

void EdsStore::SeriesExpander::stopExpansion() {
  if (!expansion) return;
  expansion->cancelled = true;
  if (expansion->thread.joinable()) expansion->thread.join();
  expansion.reset();
}

}  // namespace orvane::platform
