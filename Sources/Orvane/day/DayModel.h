#pragma once
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Orvane/calendar/BlockStore.h"
#include "Orvane/day/BlockWriter.h"
#include "Orvane/day/Preferences.h"
#include "Orvane/day/Scheduler.h"
#include "OrvaneCore/day/BlockRules.h"
#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/day/DaySplit.h"
#include "OrvaneCore/day/HiddenMeetings.h"
#include "OrvaneCore/services/Analytics.h"
#include "OrvaneCore/time/Calendar.h"
#include "Platform/system/UserDefaults.h"

namespace orvane {

// The one state of the day that every window, menu and the local bridge share.
//
// A published field changes only when the new value differs from the stored one; it then emits
// its own ...Changed() signal and changed(), both after the value is stored, so listeners read
// the new value directly. All of it lives on the main thread.
class DayModel : public QObject {
  Q_OBJECT

 public:
  // The block being edited in the panel.
  struct Draft {
    enum class Kind { creating, naming, moving, resizing };
    Kind kind = Kind::creating;
    std::string id;  // moving and resizing: the block's id
    DateInterval interval;

    static Draft creating(DateInterval iv) { return {Kind::creating, {}, iv}; }
    static Draft naming(DateInterval iv) { return {Kind::naming, {}, iv}; }
    static Draft moving(std::string id, DateInterval iv) { return {Kind::moving, std::move(id), iv}; }
    static Draft resizing(std::string id, DateInterval iv) { return {Kind::resizing, std::move(id), iv}; }

    bool operator==(const Draft&) const = default;
  };

  // The timed notice at the panel's left.
  struct Notice {
    enum class Kind { removed, hid, failed };
    Kind kind = Kind::failed;
    DayEvent event;       // removed, hid
    Date until;           // removed, hid: the end of the chance to undo
    std::string message;  // failed

    static Notice removed(DayEvent event, Date until) { return {Kind::removed, std::move(event), until, {}}; }
    static Notice hid(DayEvent event, Date until) { return {Kind::hid, std::move(event), until, {}}; }
    static Notice failed(std::string message) { return {Kind::failed, {}, {}, std::move(message)}; }

    bool operator==(const Notice&) const = default;
  };

  // What the bridge's requests give: the block, or why it was refused.
  using RequestResult = Result<DayEvent>;

  // The store, the defaults and the scheduler must outlive the model. Without a scheduler
  // the model keeps Qt timers of its own. Creating the model reads no events.
  DayModel(BlockStore& store, Date now, WorkHours workHours, Preferences prefs, Calendar calendar,
           platform::UserDefaults& hiddenDefaults, Scheduler* scheduler = nullptr, QObject* parent = nullptr);
  ~DayModel() override;

  // The day's events as a value that never changes: a new day is a new value, handed over
  // whole by swapping the pointer, so the line, the panel and the bridge read the same value
  // without copying it.
  using Day = BlockStore::Day;

  // Published state.
  const std::vector<DayEvent>& events() const { return *events_; }
  Day sharedEvents() const { return events_; }
  Date now() const { return now_; }
  void setNow(Date now);
  // The system's time zone changed: the day, its times and `now`'s place in it follow the new
  // zone (reported as a change of `now`). Reload afterwards.
  void setCalendar(Calendar calendar);
  Access access() const { return access_; }
  const WorkHours& workHours() const { return workHours_; }
  void setWorkHours(WorkHours workHours);
  bool dark() const { return dark_; }
  void setDark(bool dark);
  const Preferences& prefs() const { return prefs_; }
  void setPrefs(Preferences prefs);
  const std::optional<Draft>& draft() const { return draft_; }
  const std::string& draftName() const { return draftName_; }
  void setDraftName(std::string name);
  const std::optional<std::string>& selectedID() const { return selectedID_; }
  void setSelectedID(std::optional<std::string> id);
  const std::optional<Notice>& notice() const { return notice_; }
  const std::optional<std::vector<DayEvent>>& sample() const { return sample_; }
  void setSample(std::optional<std::vector<DayEvent>> sample);
  std::optional<DayPart> openPart() const { return openPart_; }
  void setOpenPart(std::optional<DayPart> part);
  const std::optional<DateInterval>& dragSpan() const { return dragSpan_; }

  // Plain state.
  BlockStore& store() const { return store_; }
  const Calendar& calendar() const { return calendar_; }
  const HiddenMeetings& hidden() const { return hidden_; }

  // Reads the calendar store and publishes what changed.
  void reload();
  // Asks for the calendar permission; the answer is published and the day reloaded.
  void requestAccess();

  // Derived views, computed from the stored state on every read.
  DateInterval today() const;
  std::vector<DateInterval> occupied(const std::optional<std::string>& excluding) const;
  std::optional<DayEvent> selectedMeeting() const;
  DaySplit split() const;
  DaySplit restingSplit() const;
  // What the line and the panel show: the day, the sample day in its place, or the day with
  // the draft; the same value until one of them changes.
  Day displayed() const;
  const std::vector<DayEvent>& displayEvents() const { return *displayed(); }
  bool showsLaterHint() const;
  void select(const std::optional<std::string>& id);

  // Drafts in the panel.
  void cancelDraft();
  void beginDrag();
  void dragNew(Date anchor, Date current);
  void dragMove(const std::string& id, TimeInterval by);
  void dragResize(const std::string& id, BlockRules::Edge edge, Date to);
  // Whether the drag bounds grew by an hour.
  bool stretchDragLater();
  void endDrag();
  void commitName();
  void finishNaming();

  // Selection actions, notices and undo.
  void deleteSelected();
  void hideSelected();
  void undo();
  void dismissNotice();
  // A failure outside the calendar, told in the panel's notice as a failed write is.
  void showFailure(std::string message);

  // The local bridge's requests, sharing the panel's save path. Each answers once its write is
  // done: at once with a store that answers at once, else later on this thread.
  Pending<RequestResult> addRequested(const std::string& title, Date start, Date end);
  Pending<RequestResult> moveRequested(const std::string& id, Date start, Date end);
  Pending<RequestResult> deleteRequested(const std::string& id);

  // How long each notice shows.
  static constexpr TimeInterval undoSeconds = 5.0;
  static constexpr TimeInterval failedSeconds = 4.0;

 signals:
  // After any published field changed.
  void changed();
  void eventsChanged();
  void nowChanged();
  void accessChanged();
  void workHoursChanged();
  void darkChanged();
  void prefsChanged();
  void draftChanged();
  void draftNameChanged();
  void selectedIDChanged();
  void noticeChanged();
  void sampleChanged();
  void openPartChanged();
  void dragSpanChanged();
  // A usage event of the block operations and the panel.
  void track(const AnalyticsEvent& event);

 private:
  template <class T>
  void assign(T& field, T value, void (DayModel::*fieldChanged)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*fieldChanged)();
    emit changed();
  }
  void setAccess(Access access);
  void setEvents(Day events);
  void setDraft(std::optional<Draft> draft);
  void setNotice(std::optional<Notice> notice);
  void setDragSpan(std::optional<DateInterval> span);

  std::optional<DayEvent> block(const std::string& id) const;
  Result<DayEvent> requestedBlock(const std::string& id);
  DateInterval dragBounds() const;
  // Block writes and the save path: BlockWriter's.
  friend class BlockWriter;
  using Write = BlockWriter::Write;
  void queueWrite(Write write);
  Pending<Result<std::string>> save(Pending<WriteResult> written, std::string id = {});
  void show(Notice notice, TimeInterval seconds);
  Refusal fail(const std::string& message);
  void storeHidden();
  void sendTrack(const AnalyticsEvent& event);

  Day events_ = std::make_shared<const std::vector<DayEvent>>();
  // The store's last answer and what it was taken with: the same again changes nothing.
  Day fetched_;
  HiddenMeetings fetchedHidden_;
  DateInterval fetchedDay_;
  Day sampleDay_;
  // The day with the draft, made once for each draft (none: not made yet).
  mutable Day draftDay_;
  Date now_;
  Access access_;
  WorkHours workHours_;
  bool dark_ = false;
  Preferences prefs_;
  std::optional<Draft> draft_;
  std::string draftName_;
  std::optional<std::string> selectedID_;
  std::optional<Notice> notice_;
  std::optional<std::vector<DayEvent>> sample_;
  BlockStore& store_;
  Calendar calendar_;
  // The day of `now`, worked out once for each value of `now`.
  mutable std::optional<std::pair<Date, DateInterval>> today_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler& scheduler_;
  std::unique_ptr<ScheduledWork> noticeWork_;
  HiddenMeetings hidden_;
  platform::UserDefaults& hiddenDefaults_;
  std::optional<DayPart> openPart_;
  std::optional<DateInterval> dragSpan_;
  // Last: the writes' continuations go with it.
  std::unique_ptr<BlockWriter> writer_ = std::make_unique<BlockWriter>(*this);
};

}  // namespace orvane
