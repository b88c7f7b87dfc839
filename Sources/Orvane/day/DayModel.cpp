#include "Orvane/day/DayModel.h"

#include <QPointer>
#include <algorithm>

#include "OrvaneCore/day/DayLayout.h"
#include "OrvaneCore/text/Text.h"

namespace orvane {

namespace {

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
  if (auto data = hiddenDefaults_.data(DefaultsKey::hiddenMeetings)) hidden_ = HiddenMeetings::decoded(*data);
}

DayModel::~DayModel() = default;

// Published fields.

void DayModel::setNow(Date now) {
  assign(now_, now, &DayModel::nowChanged);
}

void DayModel::setCalendar(Calendar calendar) {
  if (calendar.timeZoneID() == calendar_.timeZoneID()) return;
  calendar_ = std::move(calendar);
  store_.setTimeZone(calendar_.timeZoneID());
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
  assign(draftName_, std::move(name), &DayModel::draftNameChanged);
}

void DayModel::setSelectedID(std::optional<std::string> id) {
  assign(selectedID_, std::move(id), &DayModel::selectedIDChanged);
}

void DayModel::setSample(std::optional<std::vector<DayEvent>> sample) {
  assign(sample_, std::move(sample), &DayModel::sampleChanged);
}

void DayModel::setOpenPart(std::optional<DayPart> part) {
  assign(openPart_, part, &DayModel::openPartChanged);
}

void DayModel::setAccess(Access access) {
  assign(access_, access, &DayModel::accessChanged);
}

void DayModel::setEvents(std::vector<DayEvent> events) {
  assign(events_, std::move(events), &DayModel::eventsChanged);
}

void DayModel::setDraft(std::optional<Draft> draft) {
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
  std::vector<DayEvent> fetched;
  if (a == Access::granted) fetched = store_.events(today());
  if (a == Access::granted) {
    std::stable_sort(fetched.begin(), fetched.end(), [](const DayEvent& x, const DayEvent& y) {
      return x.start != y.start ? x.start < y.start : x.end < y.end;
    });
  }
  std::vector<DayEvent> visible = hidden_.visible(std::move(fetched), now_, calendar_);
  setAccess(a);
  setEvents(std::move(visible));
  if (selectedID_) {
    bool present =
        std::any_of(events_.begin(), events_.end(), [&](const DayEvent& e) { return e.id == *selectedID_; });
    if (!present) setSelectedID(std::nullopt);
  }
}

void DayModel::requestAccess() {
  QPointer<DayModel> self(this);
  store_.requestAccess([self](Access access) {
    if (!self) return;
    self->setAccess(access);
    self->reload();
  });
}

// Derived views.

DateInterval DayModel::today() const {
  // Asked for on every reload and layout, while `now` moves once a minute at most.
  if (!today_ || today_->first != now_) {
    Date start = calendar_.startOfDay(now_);
    today_.emplace(now_, DateInterval(start, calendar_.dateByAdding(Calendar::Component::day, 1, start)));
  }
  return today_->second;
}

std::vector<DateInterval> DayModel::occupied(const std::optional<std::string>& excluding) const {
  std::vector<DateInterval> result;
  result.reserve(events_.size());
  for (const DayEvent& e : events_)
    if (!excluding || e.id != *excluding) result.push_back(e.interval());
  return result;
}

std::optional<DayEvent> DayModel::selectedMeeting() const {
  if (!selectedID_) return std::nullopt;
  for (const DayEvent& e : events_)
    if (e.id == *selectedID_ && e.kind == DayEvent::Kind::meeting) return e;
  return std::nullopt;
}

DaySplit DayModel::split() const {
  return DayLayout::split(workHours_.span(now_, calendar_), workHours_.span(now_, displayEvents(), calendar_),
                          today(), now_, openPart_);
}

DaySplit DayModel::restingSplit() const {
  return DayLayout::split(workHours_.span(now_, calendar_), workHours_.span(now_, events_, calendar_),
                          today(), now_, std::nullopt);
}

std::vector<DayEvent> DayModel::displayEvents() const {
  if (!draft_) return sample_ ? *sample_ : events_;
  std::vector<DayEvent> result = events_;
  switch (draft_->kind) {
    case Draft::Kind::moving:
    case Draft::Kind::resizing:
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
  return result;
}

bool DayModel::showsLaterHint() const {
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
  bool known =
      id && std::any_of(events_.begin(), events_.end(), [&](const DayEvent& e) { return e.id == *id; });
  setSelectedID(known ? id : std::nullopt);
}

// Lookups.

std::optional<DayEvent> DayModel::block(const std::string& id) const {
  for (const DayEvent& e : events_)
    if (e.id == id && e.kind == DayEvent::Kind::block) return e;
  return std::nullopt;
}

DateInterval DayModel::dragBounds() const {
  return dragSpan_ ? *dragSpan_ : split().wide;
}

Result<DayEvent> DayModel::requestedBlock(const std::string& id) {
  reload();
  for (const DayEvent& e : events_) {
    if (e.id != id) continue;
    if (e.kind == DayEvent::Kind::block) return e;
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
        setDraftName("");
        setDraft(Draft::naming(d.interval));
        break;
      case Draft::Kind::moving:
      case Draft::Kind::resizing: {
        setDraft(std::nullopt);
        auto old = block(d.id);
        if (old && old->interval() == d.interval) break;
        auto saved = save([&] {
          store_.moveBlock(d.id, d.interval);
          return d.id;
        });
        if (saved.ok()) sendTrack(AnalyticsEvent::blockMoved(AnalyticsEvent::Source::panel));
        break;
      }
    }
  }
  setDragSpan(std::nullopt);
}

void DayModel::commitName() {
  if (!draft_ || draft_->kind != Draft::Kind::naming) return;
  DateInterval iv = draft_->interval;
  std::string name(Text::trimmed(draftName_, Text::Spaces::unicode));
  if (name.empty()) return;
  setDraft(std::nullopt);
  setDraftName("");
  auto saved = save([&] { return store_.addBlock(name, iv); });
  if (saved.ok()) sendTrack(AnalyticsEvent::blockAdded(AnalyticsEvent::Source::panel));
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
  if (selectedMeeting()) {
    hideSelected();
    return;
  }
  if (!selectedID_) return;
  auto b = block(*selectedID_);
  if (!b) return;
  setSelectedID(std::nullopt);
  try {
    store_.deleteBlock(b->id);
  } catch (const std::exception& error) {
    // Show the day as the calendar really holds it, then the failure.
    reload();
    fail(error);
    return;
  }
  sendTrack(AnalyticsEvent::blockDeleted(AnalyticsEvent::Source::panel));
  reload();
  show(Notice::removed(*b, now_ + undoSeconds), undoSeconds);
}

void DayModel::hideSelected() {
  auto m = selectedMeeting();
  if (!m) return;
  setSelectedID(std::nullopt);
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
  noticeWork_.reset();
  setNotice(std::move(notice));
  // The handle belongs to the model, so the work cannot run once the model is gone.
  noticeWork_ = scheduler_.after(seconds, [this] { setNotice(std::nullopt); });
}

Refusal DayModel::fail(const std::exception& error) {
  std::string message = error.what();
  show(Notice::failed(message), failedSeconds);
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
      return;
    case Notice::Kind::hid:
      noticeWork_.reset();
      setNotice(std::nullopt);
      hidden_.unhide(n.event);
      storeHidden();
      reload();
      return;
    case Notice::Kind::removed:
      noticeWork_.reset();
      setNotice(std::nullopt);
      (void)save([&] { return store_.addBlock(n.event.title, n.event.interval()); });
      return;
  }
}

// The save path.

Result<std::string> DayModel::save(const std::function<std::string()>& write) {
  try {
    std::string id = write();
    reload();
    auto plan = BlockRules::mergePlan(id, events_);
    if (!plan) return id;
    // Stretch the kept block before removing the others: a failure in between leaves an
    // overlap on the calendar, never a hole where booked time was.
    store_.moveBlock(plan->keepID, plan->interval);
    for (const std::string& gone : plan->deleteIDs) store_.deleteBlock(gone);
    reload();
    return plan->keepID;
  } catch (const std::exception& error) {
    reload();
    return fail(error);
  }
}

// Bridge requests.

DayModel::RequestResult DayModel::addRequested(const std::string& rawTitle, Date start, Date end) {
  std::string title(Text::trimmed(rawTitle, Text::Spaces::unicode));
  if (title.empty()) return Refusal::emptyTitle();
  reload();
  auto valid = BlockRules::validateRequest(start, end, std::nullopt, events_, today(), calendar_);
  if (!valid) return valid.refusal();
  DateInterval iv = valid.value();
  auto saved = save([&] { return store_.addBlock(title, iv); });
  if (!saved) return saved.refusal();
  RequestResult result = DayEvent(saved.value(), title, iv.start, iv.end(), DayEvent::Kind::block);
  if (auto b = block(saved.value())) result = *b;
  sendTrack(AnalyticsEvent::blockAdded(AnalyticsEvent::Source::ai));
  return result;
}

DayModel::RequestResult DayModel::moveRequested(const std::string& id, Date start, Date end) {
  auto b = requestedBlock(id);
  if (!b) return b.refusal();
  auto valid = BlockRules::validateRequest(start, end, id, events_, today(), calendar_);
  if (!valid) return valid.refusal();
  DateInterval iv = valid.value();
  auto saved = save([&] {
    store_.moveBlock(id, iv);
    return id;
  });
  if (!saved) return saved.refusal();
  RequestResult result = b.value();
  if (auto moved = block(saved.value())) result = *moved;
  sendTrack(AnalyticsEvent::blockMoved(AnalyticsEvent::Source::ai));
  return result;
}

DayModel::RequestResult DayModel::deleteRequested(const std::string& id) {
  auto b = requestedBlock(id);
  if (!b) return b.refusal();
  try {
    store_.deleteBlock(id);
  } catch (const std::exception& error) {
    reload();
    return fail(error);
  }
  sendTrack(AnalyticsEvent::blockDeleted(AnalyticsEvent::Source::ai));
  reload();
  return b.value();
}

void DayModel::sendTrack(const AnalyticsEvent& event) {
  emit track(event);
}

}  // namespace orvane
