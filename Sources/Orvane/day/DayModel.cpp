/*
 * Holds the shared state of the day and publishes each change with its signal and changed().
 * reload reads the store when access is granted, filters out hidden meetings, and publishes a new
 * day only when the store's answer, the hidden set or the day itself differ from the last fetch.
 * Panel drags build a Draft that displayed() overlays on the day. displayed() caches that result
 * in draftDay_ until the events, draft or draft name change. Ending a drag, naming a block,
 * deleting a block and undoing a removal each become a Write queued on BlockWriter. Notices clear
 * themselves through the scheduler, and undo reverses a hide or a removal.
 */
#include "Orvane/day/DayModel.h"

#include <algorithm>

#include "OrvaneCore/day/DayLayout.h"
#include "OrvaneCore/text/Text.h"
#include "Platform/system/PendingContext.h"

namespace orvane {

namespace {

// The id the unsaved block takes in the displayed day; showsLaterHint looks for this id when the
// draft is new.
constexpr const char* draftID = "draft";

}  // namespace

DayModel::DayModel(BlockStore& store, Date now, WorkHours workHours, Preferences prefs, Calendar calendar,
                   platform::UserDefaults& hiddenDefaults, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      now_(now),
      access_(store.access()),
      workHours_(workHours),
      prefs_(prefs),
      store_(store),
      calendar_(std::move(calendar)),
      ownScheduler_(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(scheduler ? *scheduler : *ownScheduler_),
      hiddenDefaults_(hiddenDefaults) {
  // Restores the meetings hidden earlier. Without stored data, hidden_ keeps its default value.
  if (auto data = hiddenDefaults_.data(DefaultsKey::hiddenMeetings)) hidden_ = HiddenMeetings::decoded(*data);
}

DayModel::~DayModel() = default;

// Published fields.

void DayModel::setNow(Date now) {
  assign(now_, now, &DayModel::nowChanged);
}

void DayModel::setCalendar(Calendar calendar) {
  // Only the time zone is compared, so a calendar in the same zone is ignored altogether.
  if (calendar.timeZoneID() == calendar_.timeZoneID()) return;
  calendar_ = std::move(calendar);
  store_.setTimeZone(calendar_.timeZoneID());
  // today_ is cached by the value of now alone, and the day's bounds depend on the zone, so the
  // cache is dropped.
  today_.reset();
  emit nowChanged();
  emit changed();
}

void DayModel::setWorkHours(WorkHours workHours) {
  assign(workHours_, workHours, &DayModel::workHoursChanged);
}

void DayModel::setDark(bool dark) {
  assign(dark_, dark, &DayModel::darkChanged);
}

void DayModel::setPrefs(Preferences prefs) {
  assign(prefs_, prefs, &DayModel::prefsChanged);
}

void DayModel::setDraftName(std::string name) {
  // draftDay_ contains the draft's name, so it is dropped before the name changes.
  draftDay_.reset();
  assign(draftName_, std::move(name), &DayModel::draftNameChanged);
}

void DayModel::setSelectedID(std::optional<std::string> id) {
  assign(selectedID_, std::move(id), &DayModel::selectedIDChanged);
}

void DayModel::setSample(std::optional<std::vector<DayEvent>> sample) {
  // sampleDay_ is rebuilt only when the sample differs, so displayed() keeps handing out the same
  // pointer for an equal sample.
  if (sample != sample_) sampleDay_ = sample ? std::make_shared<const std::vector<DayEvent>>(*sample) : nullptr;
  assign(sample_, std::move(sample), &DayModel::sampleChanged);
}

void DayModel::setOpenPart(std::optional<DayPart> part) {
  assign(openPart_, part, &DayModel::openPartChanged);
}

void DayModel::setAccess(Access access) {
  assign(access_, access, &DayModel::accessChanged);
}

void DayModel::setEvents(Day events) {
  // An equal day keeps its value, so holders can tell by the pointer that nothing changed.
  if (events == events_ || *events == *events_) return;
  // A new value, never a change to the old one: the bridge may be writing that one out.
  events_ = std::move(events);
  draftDay_.reset();
  emit eventsChanged();
  emit changed();
}

void DayModel::setDraft(std::optional<Draft> draft) {
  draftDay_.reset();
  assign(draft_, std::move(draft), &DayModel::draftChanged);
}

void DayModel::setNotice(std::optional<Notice> notice) {
  assign(notice_, std::move(notice), &DayModel::noticeChanged);
}

void DayModel::setDragSpan(std::optional<DateInterval> span) {
  assign(dragSpan_, span, &DayModel::dragSpanChanged);
}

// Reading the calendar.

void DayModel::reload() {
  Access a = store_.access();
  // Without access there is nothing to fetch, and the day published below is empty.
  Day fetched = a == Access::granted ? store_.day(today()) : nullptr;
  setAccess(a);
  // The store hands out the same value while nothing changed: a reload then costs nothing,
  // however large the day.
  if (!fetched || fetched != fetched_ || hidden_ != fetchedHidden_ || today() != fetchedDay_) {
    // Records the inputs of this fetch so that a later reload with the same ones publishes
    // nothing.
    fetched_ = fetched;
    fetchedHidden_ = hidden_;
    fetchedDay_ = today();
    // No fetch publishes an empty day. When hidesOn is true for now, a filtered copy is published.
    // Otherwise the store's own value goes out, keeping its pointer.
    if (!fetched)
      setEvents(std::make_shared<const std::vector<DayEvent>>());
    else if (hidden_.hidesOn(now_, calendar_))
      setEvents(std::make_shared<const std::vector<DayEvent>>(hidden_.visible(*fetched, now_, calendar_)));
    else
      setEvents(fetched);
  }
  // A selection whose event disappeared in the reload is cleared.
  if (selectedID_) {
    bool present = std::any_of(events().begin(), events().end(),
                               [&](const DayEvent& e) { return e.id == *selectedID_; });
    if (!present) setSelectedID(std::nullopt);
  }
}

void DayModel::requestAccess() {
  store_.requestAccess().then(this, [this](Access access) {
    setAccess(access);
    reload();
  });
}

// Derived views.

DateInterval DayModel::today() const {
  // Asked for on every reload and layout, while `now` moves once a minute at most.
  if (!today_ || today_->first != now_) {
    // For example, now at 14:30 gives 00:00 of that day up to the next day's start. The length
    // comes from the calendar, so it is not fixed at 24 hours.
    Date start = calendar_.startOfDay(now_);
    today_.emplace(now_, DateInterval(start, calendar_.dateByAdding(Calendar::Component::day, 1, start)));
  }
  return today_->second;
}

std::vector<DateInterval> DayModel::occupied(const std::optional<std::string>& excluding) const {
  std::vector<DateInterval> result;
  result.reserve(events().size());
  // Leaving out the block being dragged keeps it from colliding with itself.
  for (const DayEvent& e : events())
    if (!excluding || e.id != *excluding) result.push_back(e.interval());
  return result;
}

std::optional<DayEvent> DayModel::selectedMeeting() const {
  if (!selectedID_) return std::nullopt;
  for (const DayEvent& e : events())
    if (e.id == *selectedID_ && e.kind == DayEvent::Kind::meeting) return e;
  return std::nullopt;
}

DaySplit DayModel::split() const {
  // The open split measures work hours over the displayed day, draft or sample included;
  // restingSplit uses the stored events and no open part.
  return DayLayout::split(workHours_.span(now_, calendar_), workHours_.span(now_, *displayed(), calendar_),
                          today(), now_, openPart_);
}

DaySplit DayModel::restingSplit() const {
  return DayLayout::split(workHours_.span(now_, calendar_), workHours_.span(now_, events(), calendar_),
                          today(), now_, std::nullopt);
}

DayModel::Day DayModel::displayed() const {
  // Without a draft, the sample day replaces the events whenever it is set.
  if (!draft_) return sampleDay_ ? sampleDay_ : events_;
  if (draftDay_) return draftDay_;
  // The draft is laid over the stored events, not the sample.
  std::vector<DayEvent> result = events();
  switch (draft_->kind) {
    case Draft::Kind::moving:
    case Draft::Kind::resizing:
      // The dragged block is rebuilt with the draft's interval, so every other field except the
      // kind stays as it was.
      for (DayEvent& e : result)
        if (e.id == draft_->id)
          e = DayEvent(e.id, e.title, draft_->interval.start, draft_->interval.end(), DayEvent::Kind::block);
      break;
    case Draft::Kind::creating:
    case Draft::Kind::naming:
      result.emplace_back(draftID, draftName_, draft_->interval.start, draft_->interval.end(),
                          DayEvent::Kind::block);
      break;
  }
  // Kept until setEvents, setDraft or setDraftName drops it.
  draftDay_ = std::make_shared<const std::vector<DayEvent>>(std::move(result));
  return draftDay_;
}

bool DayModel::showsLaterHint() const {
  // True only when work is not the open part, the drag span ends before today ends, a draft exists
  // and its block reaches the span's end. For example, a span ending at 18:00 and a draft ending
  // at 18:00 give true.
  if (split().open == DayPart::work) return false;
  if (!dragSpan_) return false;
  if (!(dragSpan_->end() < today().end())) return false;
  if (!draft_) return false;
  bool existing = draft_->kind == Draft::Kind::moving || draft_->kind == Draft::Kind::resizing;
  std::string id = existing ? draft_->id : std::string(draftID);
  for (const DayEvent& e : displayEvents())
    if (e.id == id) return e.end >= dragSpan_->end();
  return false;
}

void DayModel::select(const std::optional<std::string>& id) {
  // Selecting an id that is not in the day clears the selection.
  bool known =
      id && std::any_of(events().begin(), events().end(), [&](const DayEvent& e) { return e.id == *id; });
  setSelectedID(known ? id : std::nullopt);
}

// Lookups.

std::optional<DayEvent> DayModel::block(const std::string& id) const {
  for (const DayEvent& e : events())
    if (e.id == id && e.kind == DayEvent::Kind::block) return e;
  return std::nullopt;
}

DateInterval DayModel::dragBounds() const {
  return dragSpan_ ? *dragSpan_ : split().wide;
}

Result<DayEvent> DayModel::requestedBlock(const std::string& id) {
  // Reloads so a bridge request looks up the calendar as it stands now.
  reload();
  for (const DayEvent& e : events()) {
    if (e.id != id) continue;
    if (e.kind == DayEvent::Kind::block) return e;
    // The first event with the id decides the answer, whether it is a block or not.
    return Refusal::notABlock();
  }
  return Refusal::notFound();
}

// Drafts.

void DayModel::cancelDraft() {
  setDraft(std::nullopt);
  setDraftName("");
  setDragSpan(std::nullopt);
}

void DayModel::beginDrag() {
  // An existing span is kept. Otherwise the bounds are fixed at the drag's start.
  setDragSpan(dragSpan_ ? *dragSpan_ : split().wide);
}

void DayModel::dragNew(Date anchor, Date current) {
  auto iv = BlockRules::newBlock(anchor, current, occupied(std::nullopt), dragBounds(), calendar_);
  if (iv) {
    setDraft(Draft::creating(*iv));
  } else if (draft_ && draft_->kind == Draft::Kind::creating) {
    setDraft(std::nullopt);
  }
}

void DayModel::dragMove(const std::string& id, TimeInterval by) {
  auto b = block(id);
  // An id that is not a block in the day is ignored.
  if (!b) return;
  DateInterval iv = BlockRules::move(b->interval(), by, occupied(id), dragBounds(), calendar_);
  setDraft(Draft::moving(id, iv));
}

void DayModel::dragResize(const std::string& id, BlockRules::Edge edge, Date to) {
  auto b = block(id);
  if (!b) return;
  DateInterval iv = BlockRules::resize(b->interval(), edge, to, occupied(id), dragBounds(), calendar_);
  setDraft(Draft::resizing(id, iv));
}

bool DayModel::stretchDragLater() {
  if (split().open == DayPart::work) return false;
  if (!dragSpan_) return false;
  auto later = DayLayout::laterSpan(*dragSpan_, today().end());
  if (!later) return false;
  setDragSpan(*later);
  return true;
}

void DayModel::endDrag() {
  if (draft_) {
    Draft d = *draft_;
    switch (d.kind) {
      case Draft::Kind::naming:
        break;
      case Draft::Kind::creating:
        // A new block moves on to naming with an empty name instead of being saved at once.
        setDraftName("");
        setDraft(Draft::naming(d.interval));
        break;
      case Draft::Kind::moving:
      case Draft::Kind::resizing: {
        // The draft is cleared before the write, so the day shows the stored interval until the
        // save's reload publishes the new one.
        setDraft(std::nullopt);
        auto old = block(d.id);
        // A drag that ends where it started writes nothing.
        if (old && old->interval() == d.interval) break;
        queueWrite([this, d](std::function<void()> finished) {
          save(store_.moveBlock(d.id, d.interval), d.id)
              .then([this, finished](const Result<std::string>& saved) {
                // Tracked only on success; save has already reported a failure through fail.
                if (saved.ok()) sendTrack(AnalyticsEvent::blockMoved(AnalyticsEvent::Source::panel));
                finished();
              });
        });
        break;
      }
    }
  }
  // The drag span is cleared in every case, with or without a draft.
  setDragSpan(std::nullopt);
}

void DayModel::commitName() {
  if (!draft_ || draft_->kind != Draft::Kind::naming) return;
  DateInterval iv = draft_->interval;
  std::string name(Text::trimmed(draftName_, Text::Spaces::unicode));
  // An empty name leaves the naming draft open.
  if (name.empty()) return;
  setDraft(std::nullopt);
  setDraftName("");
  queueWrite([this, name, iv](std::function<void()> finished) {
    save(store_.addBlock(name, iv)).then([this, finished](const Result<std::string>& saved) {
      if (saved.ok()) sendTrack(AnalyticsEvent::blockAdded(AnalyticsEvent::Source::panel));
      finished();
    });
  });
}

void DayModel::finishNaming() {
  if (!draft_ || draft_->kind != Draft::Kind::naming) return;
  if (!Text::trimmed(draftName_, Text::Spaces::unicode).empty())
    commitName();
  else
    cancelDraft();
}

// Selection actions.

void DayModel::deleteSelected() {
  // A selected meeting is hidden rather than deleted, since only blocks are written to the store.
  if (selectedMeeting()) {
    hideSelected();
    return;
  }
  if (!selectedID_) return;
  auto b = block(*selectedID_);
  if (!b) return;
  // Cleared before the write is queued, so the selection does not point at a block being removed.
  setSelectedID(std::nullopt);
  queueWrite([this, removed = *b](std::function<void()> finished) {
    store_.deleteBlock(removed.id).then(this, [this, removed, finished](const WriteResult& deleted) {
      // Show the day as the calendar really holds it, then the failure.
      reload();
      if (!deleted) {
        fail(deleted.message());
      } else {
        sendTrack(AnalyticsEvent::blockDeleted(AnalyticsEvent::Source::panel));
        // The notice carries the removed block for undo, which stays open until now plus
        // undoSeconds (5 seconds).
        show(Notice::removed(removed, now_ + undoSeconds), undoSeconds);
      }
      finished();
    });
  });
}

void DayModel::hideSelected() {
  auto m = selectedMeeting();
  if (!m) return;
  setSelectedID(std::nullopt);
  // Hides, saves the set to defaults, then reloads so the day drops the meeting.
  hidden_.hide(*m, now_, calendar_);
  storeHidden();
  reload();
  show(Notice::hid(*m, now_ + undoSeconds), undoSeconds);
}

void DayModel::storeHidden() {
  hiddenDefaults_.set(DefaultsKey::hiddenMeetings, PropertyData{hidden_.encoded()});
}

// Notices.

void DayModel::show(Notice notice, TimeInterval seconds) {
  // Drops the previous notice's timer so it cannot clear the new notice early.
  noticeWork_.reset();
  setNotice(std::move(notice));
  // The handle belongs to the model, so the work cannot run once the model is gone.
  noticeWork_ = scheduler_.after(seconds, [this] { setNotice(std::nullopt); });
}

Refusal DayModel::fail(const std::string& message) {
  show(Notice::failed(message), failedSeconds);
  // Shows the failure and hands back a refusal, so callers can pass the same message on.
  return Refusal::failed(message);
}

void DayModel::showFailure(std::string message) {
  show(Notice::failed(std::move(message)), failedSeconds);
}

void DayModel::dismissNotice() {
  noticeWork_.reset();
  setNotice(std::nullopt);
}

void DayModel::undo() {
  if (!notice_) return;
  Notice n = *notice_;
  switch (n.kind) {
    case Notice::Kind::failed:
      // A failure notice has nothing to undo, so it stays until its timer ends.
      return;
    case Notice::Kind::hid:
      noticeWork_.reset();
      setNotice(std::nullopt);
      // Unhides, saves the set, and reloads so the meeting returns to the day.
      hidden_.unhide(n.event);
      storeHidden();
      reload();
      return;
    case Notice::Kind::removed:
      noticeWork_.reset();
      setNotice(std::nullopt);
      // The removal is undone by adding the block again through save, with its title and interval;
      // it may fold into touching blocks like any new block.
      queueWrite([this, event = n.event](std::function<void()> finished) {
        save(store_.addBlock(event.title, event.interval())).then([finished](const auto&) { finished(); });
      });
      return;
  }
}

// The save path and the bridge's requests (BlockWriter).

void DayModel::queueWrite(Write write) {
  // Each of these forwards to writer_, which the model owns and destroys with itself.
  writer_->queueWrite(std::move(write));
}

Pending<Result<std::string>> DayModel::save(Pending<WriteResult> written, std::string id) {
  return writer_->save(std::move(written), std::move(id));
}

Pending<DayModel::RequestResult> DayModel::addRequested(const std::string& title, Date start, Date end) {
  return writer_->addRequested(title, start, end);
}

Pending<DayModel::RequestResult> DayModel::moveRequested(const std::string& id, Date start, Date end) {
  return writer_->moveRequested(id, start, end);
}

Pending<DayModel::RequestResult> DayModel::deleteRequested(const std::string& id) {
  return writer_->deleteRequested(id);
}

void DayModel::sendTrack(const AnalyticsEvent& event) {
  // Listeners of track receive the event; the model keeps nothing of it.
  emit track(event);
}

}  // namespace orvane
