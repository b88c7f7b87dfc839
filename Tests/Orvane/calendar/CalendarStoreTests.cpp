/*
 * Tests CalendarStore over a folder-backed platform::EventStore seeded from the test data, and
 * over OtherSource, an in-memory source added beside it. Folders copies the calendars into a
 * temporary folder, can write a granted access record, and keeps the user defaults there. open()
 * builds a store whose clock, and the EventStore's, both return one fixed time. Tests read days
 * through events(), write blocks through addBlock, moveBlock and deleteBlock, and inspect files,
 * stored defaults and the fake source's write log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "Orvane/calendar/CalendarStore.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/DiskFull.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/Written.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using Kind = DayEvent::Kind;

const Calendar berlin("Europe/Berlin");

// at(15, 12) is the base plus 14 days and 11 hours; one hour is taken off each wall-clock hour to
// turn Berlin time into UTC.
Date at(int day, int hour, int minute = 0) {
  // March 2024 in Berlin is UTC+1.
  return Date(1709251200.0 + (day - 1) * 86400.0 + (hour - 1) * 3600.0 + minute * 60.0);
}
// Half-open, from midnight to the next midnight.
DateInterval dayOf(int day) {
  return DateInterval(at(day, 0), at(day + 1, 0));
}

// Leaves out the id, which the store generates, so expectations can name events by title and time
// alone.
struct Row {
  std::string title;
  Date start, end;
  Kind kind;
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << '"' << r.title << "\" " << r.start.seconds << "-" << r.end.seconds << " "
             << DayEvent::rawValue(r.kind);
  }
};

std::vector<Row> rows(const std::vector<DayEvent>& events) {
  std::vector<Row> out;
  for (const auto& e : events) out.push_back({e.title, e.start, e.end, e.kind});
  return out;
}

std::optional<DayEvent> find(const std::vector<DayEvent>& events, const std::string& title) {
  for (const auto& e : events)
    if (e.title == title) return e;
  return std::nullopt;
}

// The sentence of a failed write.
std::string errorOf(const std::function<Pending<WriteResult>()>& write) {
  // Returning "no error" on success makes a test that expects a message fail visibly, instead of
  // comparing against an empty string.
  WriteResult written = test::written(write());
  return written ? "no error" : written.message();
}

// The fixture calendars in a fresh folder, "now" on 15 March 2024 at noon in Berlin.
struct Folders {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  fs::path record = dir / "access";
  platform::UserDefaults defaults{"com.vantor", dir / "config"};

  explicit Folders(bool granted = true) {
    fs::copy(VANTOR_TEST_DATA "/Calendars", root, fs::copy_options::recursive);
    // Without this record the folder source starts undecided, as NothingWithoutAccess shows.
    if (granted) test::writeFile(record, "granted\n");
  }
  CalendarStore open(Date now = at(15, 12)) {
    // The event store and the calendar store get the same clock, so every read and every write
    // stamp sees one fixed time.
    platform::Clock clock = [now] { return now; };
    return CalendarStore(defaults,
                         std::make_unique<platform::EventStore>(clock, root, record, "Europe/Berlin"), clock,
                         berlin);
  }
};

TEST(CalendarStore, DayHoldsMeetingsAndBlocksWithoutAllDayCancelledOrDeclined) {
  Folders s;
  CalendarStore store = s.open();
  // Day 15 lists six events, and an event with an empty title is kept as a meeting.
  EXPECT_THAT(rows(store.events(dayOf(15))),
              UnorderedElementsAre(Row{"Weekly sync (later)", at(15, 10, 30), at(15, 11), Kind::meeting},
                                   Row{"Focus", at(15, 13), at(15, 14), Kind::block},
                                   Row{"Maybe", at(15, 15), at(15, 15, 30), Kind::meeting},
                                   Row{"", at(15, 17), at(15, 17, 45), Kind::meeting},
                                   Row{"Unanswered", at(15, 17), at(15, 17, 30), Kind::meeting},
                                   Row{"Lower case", at(15, 18), at(15, 18, 30), Kind::meeting}));
  EXPECT_THAT(rows(store.events(dayOf(8))), ::testing::IsEmpty());  // EXDATE
  EXPECT_THAT(rows(store.events(dayOf(22))),
              UnorderedElementsAre(Row{"Weekly sync", at(22, 10), at(22, 10, 30), Kind::meeting}));
}

TEST(CalendarStore, NothingWithoutAccess) {
  Folders s(false);
  CalendarStore store = s.open();
  EXPECT_EQ(store.access(), Access::asking);
  EXPECT_TRUE(store.events(dayOf(15)).empty());
}

TEST(CalendarStore, RequestAccessAsksOnlyWhileUndecided) {
  Folders s(false);
  CalendarStore store = s.open();
  std::optional<Access> got;
  store.requestAccess().then([&](Access a) { got = a; });
  // The answer arrives later, through the Qt event loop, which the loop below turns for up to 2 s.
  EXPECT_FALSE(got);
  QElapsedTimer t;
  t.start();
  while (!got && t.elapsed() < 2000) QCoreApplication::processEvents();
  EXPECT_EQ(got, Access::granted);
  EXPECT_EQ(store.events(dayOf(15)).size(), 6u);
  got.reset();
  store.requestAccess().then([&](Access a) { got = a; });
  // Once access is decided, a request answers before then returns.
  EXPECT_EQ(got, Access::granted);  // at once

  test::TempDir other;
  test::writeFile(other / "file", "x");
  platform::Clock never = [] { return Date(); };
  // The calendar root here is a plain file, and the request is answered as denied at once.
  CalendarStore denied(s.defaults,
                       std::make_unique<platform::EventStore>(never, other / "file", other / "access", "UTC"),
                       never, berlin);
  got.reset();
  denied.requestAccess().then([&](Access a) { got = a; });
  EXPECT_EQ(got, Access::denied);
  EXPECT_TRUE(denied.events(dayOf(15)).empty());
}

TEST(CalendarStore, BlocksCalendarByStoredIdThenByTitle) {
  Folders s;
  CalendarStore store = s.open();
  // An identifier that matches nothing falls back to the title, without being rewritten.
  s.defaults.set(CalendarStore::blocksCalendarKey, PropertyValue(std::string("gone")));
  EXPECT_EQ(find(store.events(dayOf(15)), "Focus")->kind, Kind::block);
  // The unmatched "gone" stays stored exactly as it was.
  EXPECT_EQ(s.defaults.string(CalendarStore::blocksCalendarKey), "gone");
  // The stored identifier wins over the title.
  s.defaults.set(CalendarStore::blocksCalendarKey, PropertyValue(std::string("lower")));
  auto day = store.events(dayOf(15));
  // The stored id "lower" names a calendar whose events become blocks, while Focus turns back into
  // a meeting.
  EXPECT_EQ(find(day, "Lower case")->kind, Kind::block);
  EXPECT_EQ(find(day, "Focus")->kind, Kind::meeting);
  // Without a stored identifier or a "Time blocks" title, every event is a meeting.
  s.defaults.remove(CalendarStore::blocksCalendarKey);
  // Removing the folder's display name takes away the "Time blocks" title that the fallback
  // matches.
  fs::remove(s.root / "blocks" / "displayname");
  for (const DayEvent& e : store.events(dayOf(15))) EXPECT_EQ(e.kind, Kind::meeting) << e.title;
}

TEST(CalendarStore, AddMoveAndDeleteBlocksOfToday) {
  Folders s;
  CalendarStore store = s.open();
  std::string id = test::written(store.addBlock("Write", DateInterval(at(15, 8), at(15, 9)))).id();
  // The new block reads back with the same id, title, times and kind.
  EXPECT_EQ(find(store.events(dayOf(15)), "Write"), DayEvent(id, "Write", at(15, 8), at(15, 9), Kind::block));
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root / "blocks"), fs::directory_iterator()), 4);

  test::written(store.moveBlock(id, DateInterval(at(15, 19), at(15, 20))));
  EXPECT_EQ(find(store.events(dayOf(15)), "Write"),
            DayEvent(id, "Write", at(15, 19), at(15, 20), Kind::block));
  test::written(store.deleteBlock(id));
  EXPECT_FALSE(find(store.events(dayOf(15)), "Write"));

  // Only today's blocks can be changed.
  std::string meeting = find(store.events(dayOf(15)), "Maybe")->id;
  std::string old = find(store.events(dayOf(14)), "Old block")->id;
  // A meeting, a block on day 14 and the block already deleted each give the same gone message,
  // for both move and delete.
  for (const std::string& other : {meeting, old, id}) {
    EXPECT_EQ(errorOf([&] { return store.moveBlock(other, dayOf(15)); }),
              "That block is gone from Calendar.");
    EXPECT_EQ(errorOf([&] { return store.deleteBlock(other); }), "That block is gone from Calendar.");
  }
  // The refused writes left day 14's block in place.
  EXPECT_TRUE(find(store.events(dayOf(14)), "Old block"));
}

// The stamps a write leaves in the file come from the store's clock, not the machine's.
TEST(CalendarStore, WritesStampTheStoresClock) {
  Folders s;
  Date now = at(15, 12, 30);
  platform::Clock clock = [&] { return now; };
  CalendarStore store(s.defaults,
                      std::make_unique<platform::EventStore>(clock, s.root, s.record, "Europe/Berlin"), clock,
                      berlin);
  auto written = [&] {
    for (const auto& entry : fs::directory_iterator(s.root / "blocks")) {
      std::string text = test::readFile(entry.path());
      if (text.find("SUMMARY:Write") != std::string::npos) return text;
    }
    return std::string();
  };
  std::string id = test::written(store.addBlock("Write", DateInterval(at(15, 8), at(15, 9)))).id();
  // 12:30 in Berlin is 11:30 UTC, which is the time written as the DTSTAMP.
  EXPECT_NE(written().find("DTSTAMP:20240315T113000Z"), std::string::npos) << written();
  now = at(15, 12, 45);
  test::written(store.moveBlock(id, DateInterval(at(15, 19), at(15, 20))));
  // The move stamps the file again with the clock's new time, 11:45 UTC.
  EXPECT_NE(written().find("DTSTAMP:20240315T114500Z"), std::string::npos) << written();
}

TEST(CalendarStore, MakesTheBlocksCalendarOnFirstWrite) {
  Folders s;
  fs::remove_all(s.root / "blocks");
  CalendarStore store = s.open();
  // A delete made while no blocks calendar exists fails without creating one.
  EXPECT_EQ(errorOf([&] { return store.deleteBlock("x"); }), "That block is gone from Calendar.");
  std::string a = test::written(store.addBlock("One", DateInterval(at(15, 8), at(15, 9)))).id();
  std::string b = test::written(store.addBlock("Two", DateInterval(at(15, 9), at(15, 10)))).id();
  std::optional<std::string> stored = s.defaults.string(CalendarStore::blocksCalendarKey);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(fs::is_directory(s.root / *stored));  // one new folder, reused
  EXPECT_EQ(test::readFile(s.root / *stored / "displayname"), "Time blocks");
  // The root holds the two fixture calendars plus the one new folder, which both adds used.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root), fs::directory_iterator()), 3);
  EXPECT_EQ(find(store.events(dayOf(15)), "Two")->kind, Kind::block);
  // Only the new folder's events are blocks.
  EXPECT_EQ(find(store.events(dayOf(15)), "Lower case")->kind, Kind::meeting);
  EXPECT_NE(a, b);
}

TEST(CalendarStore, FailedWritesCarryTheSentenceOfTheirCause) {
  Folders s;
  fs::remove_all(s.root / "blocks");
  CalendarStore store = s.open();
  std::string message;
  {
    test::DiskFull full;
    message = errorOf([&] { return store.addBlock("One", DateInterval(at(15, 8), at(15, 9))); });
  }
  // The failure to make the calendar carries its cause after the calendar sentence, and leaves no
  // folder and no stored key behind.
  EXPECT_EQ(message, "Couldn't make the \"Time blocks\" calendar. The disk is full.");
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root), fs::directory_iterator()), 2);
  EXPECT_FALSE(s.defaults.string(CalendarStore::blocksCalendarKey));

  // With space back, the same add succeeds.
  std::string id = test::written(store.addBlock("One", DateInterval(at(15, 8), at(15, 9)))).id();
  {
    test::DiskFull full;
    message = errorOf([&] { return store.moveBlock(id, DateInterval(at(15, 10), at(15, 11))); });
  }
  // A failed move reports just its cause, and the block keeps its 8:00 start.
  EXPECT_EQ(message, "The disk is full.");
  EXPECT_EQ(find(store.events(dayOf(15)), "One")->start, at(15, 8));
}

// A second source held in memory, as a desktop calendar service would hand its calendars over.
class OtherSource : public platform::CalendarSource {
 public:
  using Status = platform::CalendarSource::AuthorizationStatus;
  // Records every call it gets. writes logs each write by its unprefixed id, zones logs each time
  // zone set, and failWrites makes every write fail with its text. saveCalendar always fails, so
  // the store can never make a blocks calendar in this source.
  OtherSource() : CalendarSource([] { return Date(); }) {}
  Status status = Status::fullAccess;
  std::vector<Calendar> calendarList{{"c1", "Time blocks", true}};
  std::vector<Calendar> unreachable;
  std::vector<Event> items;
  std::optional<std::string> failWrites;
  std::vector<std::string> writes;
  std::vector<std::string> zones;

  std::string idPrefix() const override { return "other:"; }
  void setTimeZone(const std::string& zoneID) override { zones.push_back(zoneID); }
  Status authorizationStatus() const override { return status; }
  void requestFullAccess(std::function<void()> completion) override {
    status = Status::fullAccess;
    completion();
  }
  void reset() override {}
  std::vector<Calendar> calendars() override { return calendarList; }
  std::vector<Calendar> unreachableCalendars() override { return unreachable; }
  // The same half-open overlap as the store's, optionally limited to one calendar.
  std::vector<Event> events(DateInterval in, const std::optional<std::string>& calendarID) override {
    std::vector<Event> out;
    for (const Event& e : items)
      if (e.end > in.start && e.start < in.end() && (!calendarID || e.calendarID == *calendarID))
        out.push_back(e);
    return out;
  }
  Pending<platform::WriteResult> saveCalendar(const std::string& title) override {
    return platform::WriteResult::failed("No new calendars here: " + title);
  }
  Pending<platform::WriteResult> addEvent(const std::string& calendarID, const std::string& title,
                                          DateInterval in) override {
    if (failWrites) return platform::WriteResult::failed(*failWrites);
    // Ids count the items already held, so with five items the next id is "e5".
    std::string id = "e" + std::to_string(items.size());
    items.push_back({id, calendarID, title, in.start, in.end()});
    writes.push_back("add " + id);
    return platform::WriteResult::done(id);
  }
  Pending<platform::WriteResult> moveEvent(const std::string& id, DateInterval to) override {
    if (failWrites) return platform::WriteResult::failed(*failWrites);
    writes.push_back("move " + id);
    for (Event& e : items)
      if (e.id == id) e.start = to.start, e.end = to.end();
    return platform::WriteResult::done();
  }
  Pending<platform::WriteResult> removeEvent(const std::string& id) override {
    if (failWrites) return platform::WriteResult::failed(*failWrites);
    writes.push_back("remove " + id);
    std::erase_if(items, [&](const Event& e) { return e.id == id; });
    return platform::WriteResult::done();
  }
};

// The system's zone changing while running reaches every source, and one that joins later.
TEST(CalendarStore, AZoneChangeReachesEverySourceAndOneJoiningLater) {
  Folders s;
  CalendarStore store = s.open();
  auto first = std::make_unique<OtherSource>();
  OtherSource& there = *first;
  store.addSource(std::move(first));
  // Nothing reaches the source before a zone is set.
  EXPECT_TRUE(there.zones.empty());
  store.setTimeZone("Asia/Tokyo");
  EXPECT_EQ(there.zones, std::vector<std::string>{"Asia/Tokyo"});
  auto second = std::make_unique<OtherSource>();
  OtherSource& later = *second;
  store.addSource(std::move(second), true);
  // A source added after the change gets the current zone as it joins.
  EXPECT_EQ(later.zones, std::vector<std::string>{"Asia/Tokyo"});
}

// A "Time blocks" calendar found by its title whose service is restarting is not missing: a
// block write waits for it to come back instead of making a second one elsewhere.
TEST(CalendarStore, ABlocksCalendarThatCannotBeReachedRightNowIsWaitedForNotMadeAgain) {
  Folders s;
  fs::remove_all(s.root / "blocks");
  CalendarStore store = s.open();
  auto owned = std::make_unique<OtherSource>();
  OtherSource& other = *owned;
  // The only calendar, titled Time blocks, moves to the unreachable list.
  other.unreachable = std::move(other.calendarList);
  other.calendarList.clear();
  store.addSource(std::move(owned), true);
  Pending<WriteResult> added = store.addBlock("One", DateInterval(at(15, 8), at(15, 9)));
  // The add waits, rather than failing or making a folder calendar.
  EXPECT_FALSE(added.done());
  other.calendarList = std::move(other.unreachable);
  other.unreachable.clear();
  // Once the calendar is listed again, the waiting add lands there as the source's first event,
  // with the source's prefix.
  WriteResult written = test::answerOf(added, WriteResult::failed("no answer"));
  EXPECT_EQ(written.id(), "other:e0") << written.message();
  // The root still holds only the two fixture calendars.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root), fs::directory_iterator()), 2) << "no blocks folder";
  // A calendar found by its title is not stored as the blocks key.
  EXPECT_FALSE(s.defaults.string(CalendarStore::blocksCalendarKey));
}

TEST(CalendarStore, ShowsTheUnionOfItsSourcesWithIdsNamingTheirSource) {
  Folders s;
  CalendarStore store = s.open();
  auto owned = std::make_unique<OtherSource>();
  OtherSource& other = *owned;
  other.calendarList.push_back({"c2", "Team", false});
  other.items = {{"a", "c1", "Planning", at(15, 8), at(15, 9)},
                 {"b", "c2", "Team call", at(15, 9), at(15, 10)},
                 {"c", "c2", "Offsite", at(15, 0), at(16, 0), true},
                 {"d", "c2", "Dropped", at(15, 10), at(15, 11), false, true},
                 {"e", "c2", "Declined", at(15, 11), at(15, 12), false, false, true}};
  store.addSource(std::move(owned));
  int changes = 0;
  QObject::connect(&store, &CalendarStore::changed, [&] { ++changes; });
  emit other.changed();
  // The source's changed signal reaches the store's subscribers once.
  EXPECT_EQ(changes, 1);

  // The folders' "Time blocks" comes first; the other source's events are all meetings.
  std::vector<DayEvent> day = store.events(dayOf(15));
  // The folders' six events plus Planning and Team call; the three items with flags set are left
  // out.
  EXPECT_EQ(day.size(), 8u);
  EXPECT_EQ(find(day, "Focus")->kind, Kind::block);
  EXPECT_EQ(find(day, "Planning"), DayEvent("other:a", "Planning", at(15, 8), at(15, 9), Kind::meeting));
  EXPECT_EQ(find(day, "Team call")->id, "other:b");
  for (const char* hidden : {"Offsite", "Dropped", "Declined"}) EXPECT_FALSE(find(day, hidden)) << hidden;

  // The stored id picks the other source's calendar: writes go there, under their own ids.
  s.defaults.set(CalendarStore::blocksCalendarKey, PropertyValue(std::string("other:c1")));
  // Under the key "other:c1", which is the prefix plus the calendar id, Planning becomes a block
  // and the folders' Focus becomes a meeting.
  EXPECT_EQ(find(store.events(dayOf(15)), "Planning")->kind, Kind::block);
  EXPECT_EQ(find(store.events(dayOf(15)), "Focus")->kind, Kind::meeting);
  std::string id = test::written(store.addBlock("Write", DateInterval(at(15, 12), at(15, 13)))).id();
  // The source already held five items, so it named the new one e5, and the store added its
  // prefix.
  EXPECT_EQ(id, "other:e5");
  test::written(store.moveBlock(id, DateInterval(at(15, 14), at(15, 15))));
  test::written(store.deleteBlock("other:a"));
  // The source sees its own ids, without the prefix.
  EXPECT_EQ(other.writes, (std::vector<std::string>{"add e5", "move e5", "remove a"}));
  // Ids without the prefix, or of the other calendar, name no block.
  EXPECT_EQ(errorOf([&] { return store.deleteBlock("e5"); }), "That block is gone from Calendar.");
  // b belongs to c2, not to the blocks calendar.
  EXPECT_EQ(errorOf([&] { return store.deleteBlock("other:b"); }), "That block is gone from Calendar.");
  other.failWrites = "The calendar service is away.";
  // The source's failure text is passed through unchanged.
  EXPECT_EQ(errorOf([&] { return store.deleteBlock(id); }), "The calendar service is away.");

  // Either source's permission is enough to read; only granted sources are read.
  other.status = OtherSource::Status::denied;
  // The folders' grant alone keeps access granted.
  EXPECT_EQ(store.access(), Access::granted);
  // A denied source is no longer read.
  EXPECT_FALSE(find(store.events(dayOf(15)), "Team call"));
}

// The onboarding card tells where the first block went.
TEST(CalendarStore, SaysWhereBlocksAreSaved) {
  {
    Folders s;
    fs::remove_all(s.root / "blocks");
    CalendarStore store = s.open();
    // With no blocks calendar yet, the place stays unknown until the first add makes the folder
    // calendar.
    EXPECT_EQ(store.blocksPlace(), BlockStore::Place::unknown);
    test::written(store.addBlock("One", DateInterval(at(15, 8), at(15, 9))));
    EXPECT_EQ(store.blocksPlace(), BlockStore::Place::calendarFolder);
  }
  {
    // The desktop's calendars asked first hold a "Time blocks" calendar, found by its title.
    Folders s;
    fs::remove_all(s.root / "blocks");
    CalendarStore store = s.open();
    store.addSource(std::make_unique<OtherSource>(), true);
    // The other source's "Time blocks" is known before any write and stays the place after one.
    EXPECT_EQ(store.blocksPlace(), BlockStore::Place::desktopCalendars);
    test::written(store.addBlock("One", DateInterval(at(15, 8), at(15, 9))));
    EXPECT_EQ(store.blocksPlace(), BlockStore::Place::desktopCalendars);
  }
}

TEST(CalendarStore, AccessOfSeveralSources) {
  using S = OtherSource::Status;
  struct Case {
    bool foldersGranted;
    S other;
    Access expected;
  };
  for (const Case& c :
       {Case{false, S::notDetermined, Access::asking}, Case{false, S::denied, Access::asking},
        Case{false, S::fullAccess, Access::granted}, Case{true, S::denied, Access::granted}}) {
    Folders s(c.foldersGranted);
    CalendarStore store = s.open();
    auto other = std::make_unique<OtherSource>();
    other->status = c.other;
    OtherSource* o = other.get();
    store.addSource(std::move(other));
    EXPECT_EQ(store.access(), c.expected);
    // A request asks every undecided source and answers once all have.
    std::optional<Access> got;
    store.requestAccess().then([&](Access a) { got = a; });
    QElapsedTimer t;
    t.start();
    while (!got && t.elapsed() < 2000) QCoreApplication::processEvents();
    // Every case ends granted, because the request grants the undecided folder record, as in
    // RequestAccessAsksOnlyWhileUndecided.
    EXPECT_EQ(got, Access::granted);
    // Only an undecided source is asked; a denied one stays denied.
    EXPECT_EQ(o->status, c.other == S::notDetermined ? S::fullAccess : c.other);
  }
}

}  // namespace
}  // namespace orvane
