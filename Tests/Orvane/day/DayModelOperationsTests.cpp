/*
 * Drives DayModel over the fixture's in-memory store through four paths: drafts made by dragging
 * in the panel, deletes and hides with a timed notice and undo run by the fake scheduler,
 * same-named touching blocks merged on save, and the bridge's add, move and delete requests with
 * their refusals. PickyStore, SlowStore and CountingStore each override single store operations to
 * refuse them, hold them back or count them. Most cases call make and then reload before acting,
 * so the model's events start from store.items.
 */
#include <gtest/gtest.h>

#include "DayModelFixture.h"

namespace orvane {
namespace {

using Kind = DayEvent::Kind;
using Notice = DayModel::Notice;
using Source = AnalyticsEvent::Source;
using test::DayModelTest;
using test::ids;

// Drafts in the panel.

TEST_F(DayModelTest, NewBlockFromDragToName) {
  store.items = {meeting("m", 10, 0, 11, 0)};
  make(at(9, 0));
  model->reload();
  model->beginDrag();
  // Made after beginDrag, so the log counts only what the two drags publish.
  test::SignalLog log(*model);
  // Edges snap to the nearest quarter hour: 12:05 goes to 12:00, and both 12:55 and 12:58 go to
  // 13:00, so the second drag yields the same draft.
  model->dragNew(at(12, 5), at(12, 55));
  model->dragNew(at(12, 5), at(12, 58));  // snaps to the same place: nothing published
  EXPECT_EQ(log.count("draft"), 1);
  EXPECT_EQ(model->draft(), DayModel::Draft::creating(DateInterval(at(12, 0), at(13, 0))));

  // Ending the drag turns the creating draft into a naming draft over the same interval and drops
  // the drag bounds.
  model->endDrag();
  EXPECT_EQ(model->draft(), DayModel::Draft::naming(DateInterval(at(12, 0), at(13, 0))));
  EXPECT_EQ(model->draftName(), "");
  EXPECT_FALSE(model->dragSpan());

  model->setDraftName(" \n ");
  model->commitName();  // blank: nothing happens
  EXPECT_TRUE(model->draft());
  EXPECT_TRUE(store.items.size() == 1 && tracked.empty());

  // Leading spaces and the trailing newline are trimmed, so the saved title is "Deep work".
  model->setDraftName("  Deep work\n");
  model->commitName();
  EXPECT_FALSE(model->draft());
  EXPECT_EQ(model->draftName(), "");
  ASSERT_EQ(model->events().size(), 2u);
  // Events run in start order, so the 10:00 meeting is at index 0 and the new 12:00 block is at
  // index 1.
  EXPECT_EQ(model->events()[1].title, "Deep work");
  EXPECT_EQ(model->events()[1].interval(), DateInterval(at(12, 0), at(13, 0)));
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::blockAdded(Source::panel)}));
}

TEST_F(DayModelTest, DragOntoOccupiedTimeDropsANewDraftOnly) {
  store.items = {meeting("m", 10, 0, 11, 0), block("b", "Focus", 12, 0, 13, 0)};
  make(at(9, 0));
  model->reload();
  // 09:00-09:30 is free, so this creating draft stands.
  model->dragNew(at(9, 0), at(9, 30));
  ASSERT_TRUE(model->draft());
  model->dragNew(at(10, 30), at(10, 45));  // starts inside the meeting
  EXPECT_FALSE(model->draft());

  // Offset 0 starts a moving draft for "b" at its own place.
  model->dragMove("b", 0);
  model->dragNew(at(10, 30), at(10, 45));  // a move stays
  EXPECT_EQ(model->draft()->kind, DayModel::Draft::Kind::moving);
}

TEST_F(DayModelTest, FinishNamingCommitsOrCancels) {
  make(at(9, 0));
  model->reload();
  model->dragNew(at(14, 0), at(15, 0));
  model->endDrag();
  model->setDraftName("   ");
  // Unlike commitName, finishNaming with a blank name drops the draft instead of keeping it open.
  model->finishNaming();
  EXPECT_FALSE(model->draft());
  EXPECT_TRUE(store.items.empty());

  model->dragNew(at(14, 0), at(15, 0));
  model->endDrag();
  model->setDraftName("Write");
  model->finishNaming();
  EXPECT_EQ(ids(model->events()).size(), 1u);
  EXPECT_EQ(store.items[0].title, "Write");
}

TEST_F(DayModelTest, MoveAndResizeSaveOnlyRealChanges) {
  store.items = {block("b", "Focus", 12, 0, 13, 0)};
  make(at(9, 0));
  model->reload();

  model->beginDrag();
  model->dragMove("b", 0);
  // With no real change nothing is written and nothing is tracked.
  model->endDrag();  // back at its own place
  EXPECT_TRUE(tracked.empty());
  EXPECT_EQ(store.items[0].interval(), DateInterval(at(12, 0), at(13, 0)));

  model->beginDrag();
  // 37 minutes puts the start at 12:37, the nearest quarter is 12:30, and the one-hour length
  // carries the end to 13:30.
  model->dragMove("b", 37 * 60);  // start snaps to 12:30, length kept
  model->endDrag();
  EXPECT_EQ(store.items[0].interval(), DateInterval(at(12, 30), at(13, 30)));

  model->beginDrag();
  // 13:40 snaps to 13:45, and the resizing draft shows this before endDrag saves it.
  model->dragResize("b", BlockRules::Edge::end, at(13, 40));
  EXPECT_EQ(model->draft(), DayModel::Draft::resizing("b", DateInterval(at(12, 30), at(13, 45))));
  model->endDrag();
  EXPECT_EQ(store.items[0].interval(), DateInterval(at(12, 30), at(13, 45)));
  EXPECT_FALSE(model->draft() || model->dragSpan());
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::blockMoved(Source::panel),
                                                  AnalyticsEvent::blockMoved(Source::panel)}));

  model->dragMove("m-unknown", 60);  // no such block: nothing
  EXPECT_FALSE(model->draft());
}

TEST_F(DayModelTest, StretchDragLaterHourByHourToMidnight) {
  // WorkHours are in minutes: 540 is 09:00 and 1350 is 22:30, which set the drag bounds below.
  make(at(10, 0), WorkHours(540, 1350));  // work until 22:30
  model->reload();
  EXPECT_FALSE(model->stretchDragLater());  // no drag yet
  model->beginDrag();
  EXPECT_EQ(model->dragSpan(), DateInterval(at(9, 0), at(22, 30)));
  // Each stretch adds an hour to the end, 22:30 to 23:30, and the next is capped at 24:00.
  EXPECT_TRUE(model->stretchDragLater());
  EXPECT_EQ(model->dragSpan(), DateInterval(at(9, 0), at(23, 30)));
  model->beginDrag();  // later calls keep the bounds
  EXPECT_TRUE(model->stretchDragLater());
  EXPECT_EQ(model->dragSpan(), DateInterval(at(9, 0), at(24, 0)));
  // The end is already at midnight, so there is nothing left to stretch.
  EXPECT_FALSE(model->stretchDragLater());
  model->cancelDraft();
  EXPECT_FALSE(model->dragSpan());
}

// Delete, hide, notices and undo.

TEST_F(DayModelTest, DeleteThenUndoWithinFiveSeconds) {
  store.items = {block("b", "Focus", 12, 0, 13, 0)};
  make(at(11, 0));
  model->reload();
  model->select("b");
  model->deleteSelected();
  EXPECT_TRUE(store.items.empty());
  EXPECT_FALSE(model->selectedID());
  DayEvent gone = block("b", "Focus", 12, 0, 13, 0);
  // The removed notice expires five seconds after the model's time, at 11:00:05.
  EXPECT_EQ(model->notice(), Notice::removed(gone, at(11, 0) + 5));
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::blockDeleted(Source::panel)}));

  // 4.9 seconds is still inside the notice's five seconds, so the undo applies.
  scheduler.advance(4.9);
  model->undo();
  EXPECT_FALSE(model->notice());
  ASSERT_EQ(model->events().size(), 1u);
  EXPECT_NE(model->events()[0].id, "b");  // restored under a new id
  EXPECT_EQ(model->events()[0].title, "Focus");
  EXPECT_EQ(model->events()[0].interval(), gone.interval());
  EXPECT_EQ(tracked.size(), 1u);  // an undo is not tracked
  // The undo also cancels the notice's countdown, so no scheduled task is left.
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(DayModelTest, NoticeClearsAfterItsTimeAndANewOneRestartsTheCountdown) {
  store.items = {block("a", "A", 12, 0, 13, 0), block("b", "B", 14, 0, 15, 0)};
  make(at(11, 0));
  model->reload();
  model->select("a");
  model->deleteSelected();
  // The second delete replaces the notice and starts a new countdown, so it now ends at 3 + 5 = 8
  // seconds instead of 5.
  scheduler.advance(3);
  model->select("b");
  model->deleteSelected();
  EXPECT_EQ(model->notice()->event.id, "b");
  scheduler.advance(3);  // the first countdown would have ended here
  EXPECT_TRUE(model->notice());
  scheduler.advance(2);
  EXPECT_FALSE(model->notice());

  // Once the notice has expired there is nothing left to undo.
  model->undo();  // after the notice has gone: nothing
  EXPECT_TRUE(store.items.empty());
}

TEST_F(DayModelTest, DeletingASelectedMeetingHidesIt) {
  store.items = {meeting("m", 12, 0, 13, 0)};
  make(at(11, 0));
  model->reload();
  model->select("m");
  // A meeting is never written to the store: deleting it stores a key under "hiddenMeetings" in
  // the defaults, and undo removes that key again.
  model->deleteSelected();
  EXPECT_TRUE(model->events().empty());
  EXPECT_EQ(store.items.size(), 1u);  // the calendar is untouched
  EXPECT_EQ(model->notice(), Notice::hid(store.items[0], at(11, 0) + 5));
  ASSERT_TRUE(defaults.data("hiddenMeetings"));
  EXPECT_EQ(HiddenMeetings::decoded(*defaults.data("hiddenMeetings")).keys.size(), 1u);
  EXPECT_TRUE(tracked.empty());  // hiding is not tracked

  model->undo();
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{"m"}));
  EXPECT_TRUE(HiddenMeetings::decoded(*defaults.data("hiddenMeetings")).keys.empty());
  EXPECT_FALSE(model->notice());
}

TEST_F(DayModelTest, FailedDeleteShowsTheFailureAndTheRealDay) {
  store.items = {block("b", "Focus", 12, 0, 13, 0)};
  make(at(11, 0));
  model->reload();
  model->select("b");
  // From here every write to the store fails with this message.
  store.failWrites = "That block is gone from Calendar.";
  store.items.push_back(meeting("new", 14, 0, 15, 0));  // changed behind the model's back
  model->deleteSelected();
  EXPECT_EQ(model->notice(), Notice::failed("That block is gone from Calendar."));
  EXPECT_FALSE(model->selectedID());
  EXPECT_TRUE(tracked.empty());
  // After the failure the model reads the store again, so it shows "b", which was not removed, and
  // "new", which was added behind its back.
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{"b", "new"}));
  // A failure notice lasts four seconds: it is still there at 3.9 and gone at 4.0.
  scheduler.advance(3.9);
  EXPECT_TRUE(model->notice());
  scheduler.advance(0.1);
  EXPECT_FALSE(model->notice());
}

TEST_F(DayModelTest, DismissAndUndoOfAFailureDoNothingMore) {
  make(at(11, 0));
  model->reload();
  store.failWrites = "disk full";
  auto r = model->addRequested("Focus", at(12, 0), at(13, 0)).result();
  ASSERT_FALSE(r);
  // Undo has nothing to restore after a failure and leaves the failure notice in place.
  model->undo();
  EXPECT_EQ(model->notice(), Notice::failed("disk full"));
  model->dismissNotice();
  EXPECT_FALSE(model->notice());
  // Dismissing the notice also cancels its countdown.
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(DayModelTest, PendingNoticeDoesNotOutliveTheModel) {
  store.items = {block("b", "Focus", 12, 0, 13, 0)};
  make(at(11, 0));
  model->reload();
  model->select("b");
  model->deleteSelected();
  ASSERT_EQ(scheduler.pending(), 1u);
  model.reset();
  // Destroying the model cancels its pending countdown, so advancing afterwards runs nothing
  // against a freed model.
  EXPECT_EQ(scheduler.pending(), 0u);
  scheduler.advance(10);
}

// The save path: merging same-named blocks.

TEST_F(DayModelTest, AddMergesTouchingNamesakeUnderTheNewId) {
  store.items = {block("old", "focus", 9, 0, 10, 0), block("other", "Mail", 11, 0, 12, 0)};
  make(at(8, 0));
  // "Focus" 10-11 touches "focus" 9-10, and names match regardless of case, so the two join into
  // 09:00-11:00 under the new id and title; "Mail" also touches it but has another name and stays.
  auto r = model->addRequested("Focus", at(10, 0), at(11, 0)).result();
  ASSERT_TRUE(r);
  EXPECT_NE(r.value().id, "old");
  EXPECT_EQ(r.value().title, "Focus");
  EXPECT_EQ(r.value().interval(), DateInterval(at(9, 0), at(11, 0)));
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{r.value().id, "other"}));
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::blockAdded(Source::ai)}));
}

// Writes that fail one kind of operation only.
class PickyStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  // Each flag makes one kind of write fail; every other call goes through to the memory store.
  bool failMoves = false, failDeletes = false;
  Pending<WriteResult> moveBlock(const std::string& id, DateInterval to) override {
    if (failMoves) return WriteResult::failed("move refused");
    return MemoryStore::moveBlock(id, to);
  }
  Pending<WriteResult> deleteBlock(const std::string& id) override {
    if (failDeletes) return WriteResult::failed("delete refused");
    return MemoryStore::deleteBlock(id);
  }
};

TEST_F(DayModelTest, AFailedMergeNeverLosesBookedTime) {
  for (bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "stretch fails" : "delete fails");
    // Each pass uses its own store with one namesake, so one pass cannot affect the next.
    PickyStore picky({block("old", "focus", 9, 0, 10, 0)});
    picky.failMoves = moves;
    picky.failDeletes = !moves;
    DayModel m(picky, at(8, 0), WorkHours(), Preferences(ClockStyle::twentyFour), cal, defaults, &scheduler);
    auto r = m.addRequested("Focus", at(10, 0), at(11, 0)).result();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.refusal(), Refusal::failed(moves ? "move refused" : "delete refused"));
    EXPECT_EQ(m.notice(), Notice::failed(moves ? "move refused" : "delete refused"));
    // 09:00-10:00 is still booked either way; the new block stays written.
    ASSERT_EQ(m.events().size(), 2u);
    EXPECT_EQ(m.events()[0].start, at(9, 0));
    EXPECT_EQ(m.events()[1].end, at(11, 0));
  }
}

// A store that answers each write only when told, as a slow calendar does.
class SlowStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  // Each entry runs one queued write and resolves the Pending that was handed back for it; entries
  // run oldest first.
  std::vector<std::function<void()>> waiting;  // each does one write and answers it

  Pending<WriteResult> addBlock(const std::string& title, DateInterval in) override {
    return later([=, this] { return MemoryStore::addBlock(title, in); });
  }
  Pending<WriteResult> moveBlock(const std::string& id, DateInterval to) override {
    return later([=, this] { return MemoryStore::moveBlock(id, to); });
  }
  Pending<WriteResult> deleteBlock(const std::string& id) override {
    return later([=, this] { return MemoryStore::deleteBlock(id); });
  }
  bool answerOne() {
    if (waiting.empty()) return false;
    // The entry is taken out before it runs, because answering one write can lead the model to
    // send its next write, which appends to waiting.
    auto write = std::move(waiting.front());
    waiting.erase(waiting.begin());
    write();
    return true;
  }

 private:
  // The Pending handed back stays unresolved until answerOne runs the matching entry.
  Pending<WriteResult> later(std::function<Pending<WriteResult>()> write) {
    Pending<WriteResult> answer;
    waiting.push_back([write, answer] { answer.resolve(write().result()); });
    return answer;
  }
};

// The bridge and the panel may ask again before a slow calendar answered: each write starts from
// the day the one before left, so a booking never lands on one made a moment earlier.
TEST_F(DayModelTest, WritesAskedBeforeTheCalendarAnswersRunInTurn) {
  SlowStore slow({block("b", "Review", 14, 0, 15, 0)});
  auto m = std::make_unique<DayModel>(slow, at(8, 0), WorkHours(), Preferences(ClockStyle::twentyFour), cal,
                                      defaults, &scheduler);
  m->reload();
  auto first = m->addRequested("Focus", at(10, 0), at(11, 0));
  auto second = m->addRequested("Mail", at(10, 30), at(11, 30));
  m->select("b");
  m->deleteSelected();
  EXPECT_FALSE(first.done());
  // Only the first add reaches the store; the second add and the delete wait in the model until it
  // answers.
  EXPECT_EQ(slow.waiting.size(), 1u) << "the others wait for the first";

  ASSERT_TRUE(slow.answerOne());
  ASSERT_TRUE(first.done());
  ASSERT_TRUE(first.result());
  // Checked against the day the first add left behind, "Mail" 10:30-11:30 overlaps "Focus" 10-11
  // and is refused without a write.
  ASSERT_TRUE(second.done()) << "refused without a write";
  EXPECT_EQ(second.result().refusal(), Refusal::overlap("Focus"));
  // This answers the delete of "b", which went to the store only after the first add was answered.
  ASSERT_TRUE(slow.answerOne());
  EXPECT_EQ(ids(m->events()), (std::vector<std::string>{first.result().value().id}));
  EXPECT_EQ(m->notice()->kind, Notice::Kind::removed);

  // The model gone before its write answers: the answer finds nothing to do.
  auto orphan = m->addRequested("Late", at(16, 0), at(17, 0));
  m.reset();
  // The store still runs the write, which is why it holds Focus and Late, but with no model left
  // the orphan's Pending is never resolved.
  EXPECT_TRUE(slow.answerOne());
  EXPECT_FALSE(orphan.done());
  EXPECT_EQ(slow.items.size(), 2u);
}

TEST_F(DayModelTest, UndoRestoreMergesWithItsNamesake) {
  store.items = {block("a", "Plan", 9, 0, 10, 0), block("b", "plan", 10, 0, 11, 0)};
  make(at(8, 0));
  model->reload();
  model->select("b");
  // Undo writes "plan" 10-11 back, and because it touches "Plan" 9-10 the restore merges the two.
  model->deleteSelected();
  model->undo();
  ASSERT_EQ(model->events().size(), 1u);
  EXPECT_EQ(model->events()[0].interval(), DateInterval(at(9, 0), at(11, 0)));
  EXPECT_EQ(model->events()[0].title, "plan");  // the restored block is the one kept
}

// The bridge's requests.

// Counts the reads, to prove a refusal came before the calendar was asked.
class CountingStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  // Counts calls to events, so a refusal reached with zero reads was decided before the store was
  // asked.
  int reads = 0;
  std::vector<DayEvent> events(DateInterval in) override {
    ++reads;
    return MemoryStore::events(in);
  }
};

TEST_F(DayModelTest, AddRequestRefusalsInTheirOrder) {
  CountingStore counting({meeting("m", 12, 0, 13, 0, "Review")});
  DayModel m(counting, at(8, 0), WorkHours(), Preferences(ClockStyle::twentyFour), cal, defaults, &scheduler);
  // A blank title is refused first, even though the times are also wrong.
  auto blank = m.addRequested(" \t\n", at(12, 0), at(11, 0)).result();
  EXPECT_EQ(blank.refusal(), Refusal::emptyTitle());
  EXPECT_EQ(counting.reads, 0);

  struct Row {
    const char* name;
    Date start, end;
    Refusal want;
  } rows[] = {
      {"end before start beats the rest", at(12, 0), at(12, 0), Refusal::endBeforeStart()},
      {"too short after snapping", at(9, 0), at(9, 7), Refusal::tooShort()},
      {"outside today", at(23, 30), at(24, 30), Refusal::outsideToday()},
      {"overlap names the event", at(12, 30), at(13, 30), Refusal::overlap("Review")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = m.addRequested("Focus", r.start, r.end).result();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.refusal(), r.want);
  }
  EXPECT_FALSE(m.notice());  // refusals show no notice
  // Refused requests leave the store as it was, with only the meeting.
  EXPECT_EQ(counting.items.size(), 1u);

  auto ok = m.addRequested("Focus", at(9, 0), at(9, 10)).result();
  ASSERT_TRUE(ok);
  // 09:10 snaps to 09:15, which makes the block long enough.
  EXPECT_EQ(ok.value().interval(), DateInterval(at(9, 0), at(9, 15)));
}

TEST_F(DayModelTest, MoveRequest) {
  store.items = {meeting("m", 12, 0, 13, 0), block("b", "Focus", 9, 0, 10, 0)};
  make(at(8, 0));
  EXPECT_EQ(model->moveRequested("m", at(14, 0), at(15, 0)).result().refusal(), Refusal::notABlock());
  EXPECT_EQ(model->moveRequested("zz", at(14, 0), at(15, 0)).result().refusal(), Refusal::notFound());
  // The block does not clash with its own old place.
  auto r = model->moveRequested("b", at(9, 30), at(10, 30)).result();
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), block("b", "Focus", 9, 30, 10, 30));
  // 11:30-12:30 runs into meeting "m" at 12:00, and the refusal names it by its title.
  EXPECT_EQ(model->moveRequested("b", at(11, 30), at(12, 30)).result().refusal(),
            Refusal::overlap("Standup"));
  // Only the move that succeeded is tracked; refusals are not.
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::blockMoved(Source::ai)}));
}

TEST_F(DayModelTest, DeleteRequest) {
  store.items = {meeting("m", 12, 0, 13, 0), block("b", "Focus", 9, 0, 10, 0)};
  make(at(8, 0));
  EXPECT_EQ(model->deleteRequested("m").result().refusal(), Refusal::notABlock());
  auto r = model->deleteRequested("b").result();
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), block("b", "Focus", 9, 0, 10, 0));
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{"m"}));
  EXPECT_FALSE(model->notice());  // no undo through the bridge
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::blockDeleted(Source::ai)}));
  // After the delete the block is gone, so asking again finds nothing.
  EXPECT_EQ(model->deleteRequested("b").result().refusal(), Refusal::notFound());
}

TEST_F(DayModelTest, FailedBridgeWritesAreFailuresWithTheRealDay) {
  PickyStore picky({block("b", "Focus", 9, 0, 10, 0)});
  picky.failDeletes = true;
  DayModel m(picky, at(8, 0), WorkHours(), Preferences(ClockStyle::twentyFour), cal, defaults, &scheduler);
  m.reload();
  picky.items.push_back(meeting("late", 16, 0, 17, 0));
  auto r = m.deleteRequested("b").result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.refusal(), Refusal::failed("delete refused"));
  EXPECT_EQ(m.notice(), Notice::failed("delete refused"));
  // The failed bridge write still shows a failure notice and reads the day again, which brings in
  // "late".
  EXPECT_EQ(ids(m.events()), (std::vector<std::string>{"b", "late"}));

  picky.failMoves = true;
  auto moved = m.moveRequested("b", at(10, 0), at(11, 0)).result();
  EXPECT_EQ(moved.refusal(), Refusal::failed("move refused"));
  // The refused move leaves the stored block where it was.
  EXPECT_EQ(picky.items[0].interval(), DateInterval(at(9, 0), at(10, 0)));
}

}  // namespace
}  // namespace orvane
