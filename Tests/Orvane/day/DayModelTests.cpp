#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <functional>

#include "DayModelFixture.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using Kind = DayEvent::Kind;
using test::DayModelTest;
using test::ids;

// State and derived views.

TEST_F(DayModelTest, StartsEmptyWithTheStoresAccess) {
  store.items = {meeting("m", 10, 0, 11, 0)};
  store.setAccess(Access::asking);
  make(at(10, 0));
  EXPECT_TRUE(model->events().empty());
  EXPECT_EQ(model->access(), Access::asking);
  EXPECT_EQ(model->now(), at(10, 0));
  EXPECT_FALSE(model->draft() || model->notice() || model->selectedID() || model->sample());
}

TEST_F(DayModelTest, ReloadPublishesOnlyRealChanges) {
  store.items = {meeting("m", 10, 0, 11, 0), block("b", "Focus", 12, 0, 13, 0)};
  make(at(10, 0));
  test::SignalLog log(*model);
  model->reload();
  EXPECT_EQ(log.names, (std::vector<std::string>{"events"}));
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{"m", "b"}));

  log.names.clear();
  auto shared = model->sharedEvents();
  model->reload();
  EXPECT_TRUE(log.names.empty());
  EXPECT_EQ(model->sharedEvents(), shared) << "an unchanged day is the same value";

  // A day handed out (to be written on another thread) never changes under its holder.
  store.items.pop_back();
  model->reload();
  EXPECT_EQ(ids(*shared), (std::vector<std::string>{"m", "b"}));
  EXPECT_EQ(ids(*model->sharedEvents()), (std::vector<std::string>{"m"}));
}

// A change of the system's zone moves the day to the new zone's midnight and reads it again.
TEST_F(DayModelTest, TheDayFollowsANewTimeZone) {
  store.items = {meeting("m", 10, 0, 11, 0)};
  make(at(10, 0));
  model->reload();
  DateInterval berlin = model->today();
  test::SignalLog log(*model);
  model->setCalendar(Calendar("America/New_York"));
  EXPECT_EQ(log.names, (std::vector<std::string>{"now"}));
  // 10:00 in Berlin is early morning in New York, on the same date: its midnight is later.
  EXPECT_EQ(model->today().start, Calendar("America/New_York").startOfDay(at(10, 0)));
  EXPECT_GT(model->today().start, berlin.start);
  EXPECT_EQ(model->calendar().timeZoneID(), "America/New_York");
  log.names.clear();
  model->setCalendar(Calendar("America/New_York"));
  EXPECT_TRUE(log.names.empty());
}

TEST_F(DayModelTest, ReloadSortsByStartThenEndStably) {
  store.items = {block("late", "x", 11, 0, 12, 0), meeting("long", 10, 0, 11, 30),
                 meeting("short", 10, 0, 10, 30),  meeting("twinA", 9, 0, 9, 30),
                 meeting("twinB", 9, 0, 9, 30),    meeting("yesterday", -2, 0, -1, 0)};
  make(at(10, 0));
  model->reload();
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{"twinA", "twinB", "short", "long", "late"}));
}

TEST_F(DayModelTest, LosingAccessEmptiesTheDayAndTheSelection) {
  store.items = {meeting("m", 10, 0, 11, 0)};
  make(at(10, 0));
  model->reload();
  model->select("m");
  ASSERT_EQ(model->selectedID(), "m");

  store.setAccess(Access::denied);
  test::SignalLog log(*model);
  model->reload();
  EXPECT_EQ(model->access(), Access::denied);
  EXPECT_TRUE(model->events().empty());
  EXPECT_FALSE(model->selectedID());
  EXPECT_EQ(log.names, (std::vector<std::string>{"access", "events", "selectedID"}));
}

TEST_F(DayModelTest, SelectionSurvivesWhileItsEventStays) {
  store.items = {meeting("m", 10, 0, 11, 0), meeting("n", 12, 0, 13, 0)};
  make(at(10, 0));
  model->reload();
  model->select("m");
  store.items.pop_back();
  model->reload();
  EXPECT_EQ(model->selectedID(), "m");

  test::SignalLog log(*model);
  model->select("nobody");
  EXPECT_FALSE(model->selectedID());
  model->select(std::nullopt);
  // Only the selection that changed the value is published.
  EXPECT_EQ(log.count("selectedID"), 1);
}

TEST_F(DayModelTest, HiddenMeetingStaysHiddenOnlyForItsDay) {
  store.items = {meeting("m", 10, 0, 11, 0), meeting("n", 12, 0, 13, 0)};
  make(at(10, 0));
  model->reload();
  model->select("m");
  model->hideSelected();
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{"n"}));

  // A second model reads the stored hide back.
  DayModel again(store, at(10, 30), WorkHours(), Preferences(ClockStyle::twentyFour), cal, defaults,
                 &scheduler);
  again.reload();
  EXPECT_EQ(ids(again.events()), (std::vector<std::string>{"n"}));

  // The next day the same stored hide hides nothing (the store keeps the same ids there).
  store.items = {meeting("m", 24 + 10, 0, 24 + 11, 0)};
  again.setNow(at(24 + 9, 0));
  again.reload();
  EXPECT_EQ(ids(again.events()), (std::vector<std::string>{"m"}));
}

TEST_F(DayModelTest, UnreadableHiddenMeetingsHideNothing) {
  defaults.set("hiddenMeetings", PropertyData{"{\"day\":\"x\",\"keys\":[]}"});
  store.items = {meeting("m", 10, 0, 11, 0)};
  make(at(10, 0));
  model->reload();
  EXPECT_EQ(model->events().size(), 1u);
}

TEST_F(DayModelTest, TodayFollowsTheCalendarDay) {
  // Berlin changes to summer time on 30 March 2025: that day is 23 hours long.
  make(test::at(cal, 2025, 3, 30, 12));
  EXPECT_EQ(model->today(), DateInterval(test::at(cal, 2025, 3, 30), test::at(cal, 2025, 3, 31)));
  EXPECT_EQ(model->today().duration, 23 * 3600.0);
}

TEST_F(DayModelTest, OccupiedAndSelectedMeeting) {
  store.items = {meeting("m", 10, 0, 11, 0), block("b", "Focus", 12, 0, 13, 0)};
  make(at(10, 0));
  model->reload();
  EXPECT_EQ(model->occupied(std::nullopt), (std::vector<DateInterval>{DateInterval(at(10, 0), at(11, 0)),
                                                                      DateInterval(at(12, 0), at(13, 0))}));
  EXPECT_EQ(model->occupied("b"), (std::vector<DateInterval>{DateInterval(at(10, 0), at(11, 0))}));

  model->select("b");
  EXPECT_FALSE(model->selectedMeeting());  // a selected block is not a selected meeting
  model->select("m");
  EXPECT_EQ(model->selectedMeeting()->id, "m");
}

TEST_F(DayModelTest, DisplayEventsShowSampleOrDraft) {
  store.items = {meeting("m", 10, 0, 11, 0), block("b", "Focus", 12, 0, 13, 0)};
  make(at(10, 0));
  model->reload();
  std::vector<DayEvent> sample = {block("s", "Sample", 14, 0, 15, 0)};
  model->setSample(sample);
  EXPECT_EQ(model->displayEvents(), sample);

  // During a draft the real events are used, the new block appended at the end.
  model->dragNew(at(9, 0), at(9, 30));
  model->setDraftName("Plan");
  EXPECT_EQ(model->displayEvents(),
            (std::vector<DayEvent>{model->events()[0], model->events()[1],
                                   DayEvent("draft", "Plan", at(9, 0), at(9, 30), Kind::block)}));

  // A moved block shows at its proposed place; a draft for a vanished block changes nothing.
  model->setSample(std::nullopt);
  model->dragMove("b", 3600);
  EXPECT_EQ(model->displayEvents()[1], DayEvent("b", "Focus", at(13, 0), at(14, 0), Kind::block));
  store.items.pop_back();
  model->reload();
  EXPECT_EQ(model->displayEvents(), model->events());
}

TEST_F(DayModelTest, SplitWidensForADraggedBlock) {
  store.items = {block("b", "Focus", 16, 0, 17, 0)};
  make(at(10, 0));
  model->reload();
  EXPECT_EQ(model->split(), DaySplit(DateInterval(at(9, 0), at(18, 0))));
  model->beginDrag();
  ASSERT_TRUE(model->stretchDragLater());  // bounds 09:00-19:00
  model->dragMove("b", 1.5 * 3600);        // 17:30-18:30
  EXPECT_EQ(model->split(), DaySplit(DateInterval(at(9, 0), at(19, 0))));
  // The resting split ignores drafts.
  EXPECT_EQ(model->restingSplit(), DaySplit(DateInterval(at(9, 0), at(18, 0))));

  // After work the day splits, evening open; the resting split always opens the evening.
  model->cancelDraft();
  model->setNow(at(19, 0));
  model->setOpenPart(DayPart::work);
  EXPECT_EQ(model->split().open, DayPart::work);
  EXPECT_EQ(model->restingSplit(), DaySplit(DateInterval(at(18, 0), at(24, 0)),
                                            DateInterval(at(9, 0), at(18, 0)), DayPart::afterWork));
}

TEST_F(DayModelTest, LaterHint) {
  make(at(10, 0));
  model->reload();
  model->beginDrag();  // bounds 09:00-18:00
  model->dragNew(at(16, 0), at(17, 0));
  EXPECT_FALSE(model->showsLaterHint());
  model->dragNew(at(16, 0), at(18, 0));  // touches the right end
  EXPECT_TRUE(model->showsLaterHint());
  while (model->stretchDragLater()) {
  }
  model->dragNew(at(16, 0), at(24, 0));
  EXPECT_FALSE(model->showsLaterHint());  // the bounds reach midnight
  model->cancelDraft();

  // A split day whose work part is open never hints.
  model->setNow(at(19, 0));
  model->setOpenPart(DayPart::work);
  model->beginDrag();
  model->dragNew(at(17, 0), at(18, 0));
  ASSERT_TRUE(model->draft());
  EXPECT_FALSE(model->showsLaterHint());
}

TEST_F(DayModelTest, FieldsPublishAfterStoringAndOnlyWhenTheValueDiffers) {
  make(at(10, 0));
  Preferences quiet = model->prefs();
  quiet.shareUsage = false;
  struct Row {
    const char* name;
    void (DayModel::*signal)();
    std::function<void(DayModel&)> assign;
    std::function<bool(const DayModel&)> holdsNew;
  };
  const std::vector<Row> rows = {
      {"now", &DayModel::nowChanged, [&](DayModel& m) { m.setNow(at(11, 0)); },
       [&](const DayModel& m) { return m.now() == at(11, 0); }},
      {"workHours", &DayModel::workHoursChanged, [](DayModel& m) { m.setWorkHours(WorkHours(480, 1020)); },
       [](const DayModel& m) { return m.workHours() == WorkHours(480, 1020); }},
      {"dark", &DayModel::darkChanged, [](DayModel& m) { m.setDark(true); },
       [](const DayModel& m) { return m.dark(); }},
      {"prefs", &DayModel::prefsChanged, [&](DayModel& m) { m.setPrefs(quiet); },
       [&](const DayModel& m) { return m.prefs() == quiet; }},
      {"draftName", &DayModel::draftNameChanged, [](DayModel& m) { m.setDraftName("Focus"); },
       [](const DayModel& m) { return m.draftName() == "Focus"; }},
      {"selectedID", &DayModel::selectedIDChanged, [](DayModel& m) { m.setSelectedID("m"); },
       [](const DayModel& m) { return m.selectedID() == "m"; }},
      {"sample", &DayModel::sampleChanged,
       [&](DayModel& m) { m.setSample(std::vector{meeting("s", 9, 0, 10, 0)}); },
       [](const DayModel& m) { return m.sample() && m.sample()->size() == 1; }},
      {"openPart", &DayModel::openPartChanged, [](DayModel& m) { m.setOpenPart(DayPart::work); },
       [](const DayModel& m) { return m.openPart() == DayPart::work; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QObject context;
    int fieldSignals = 0, changedSignals = 0;
    bool sawNew = false;
    QObject::connect(model.get(), row.signal, &context, [&] {
      ++fieldSignals;
      sawNew = row.holdsNew(*model);
    });
    QObject::connect(model.get(), &DayModel::changed, &context, [&] { ++changedSignals; });
    row.assign(*model);
    EXPECT_TRUE(sawNew);  // the listener reads the new value directly
    row.assign(*model);   // the same value again publishes nothing
    EXPECT_EQ(fieldSignals, 1);
    EXPECT_EQ(changedSignals, 1);
  }
}

TEST_F(DayModelTest, RequestAccessPublishesAndReloads) {
  store.items = {meeting("m", 10, 0, 11, 0)};
  store.setAccess(Access::granted);
  make(at(10, 0));
  test::SignalLog log(*model);
  model->requestAccess();
  // The unchanged permission publishes nothing; the reload brings the events.
  EXPECT_EQ(log.names, (std::vector<std::string>{"events"}));
  EXPECT_EQ(model->events().size(), 1u);
}

// A store that answers the permission request later, as the real prompt does.
class LateAnswerStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  Pending<Access> requestAccess() override {
    asked = true;
    return pending;
  }
  Pending<Access> pending;
  bool asked = false;
};

TEST_F(DayModelTest, PermissionAnswerAfterTheModelIsGoneDoesNothing) {
  LateAnswerStore late({}, Access::asking);
  auto m = std::make_unique<DayModel>(late, at(10, 0), WorkHours(), Preferences(ClockStyle::twelve), cal,
                                      defaults, &scheduler);
  m->requestAccess();
  ASSERT_TRUE(late.asked);
  m.reset();
  late.pending.resolve(Access::granted);  // must not touch the destroyed model
}

}  // namespace
}  // namespace orvane
