/*
 * Tests MemoryStore, the in-memory block store whose items vector the tests read and change
 * directly, and the text form of Access. Every write here is answered at once, so each result is
 * read straight from the returned Pending.
 */
#include <gtest/gtest.h>

#include "Orvane/calendar/BlockStore.h"

namespace orvane {
namespace {

using Kind = DayEvent::Kind;

// Every helper event has the title "t", and its times are plain seconds.
DayEvent ev(std::string id, double start, double end, Kind kind = Kind::meeting) {
  return DayEvent(std::move(id), "t", Date(start), Date(end), kind);
}

std::vector<std::string> ids(const std::vector<DayEvent>& events) {
  std::vector<std::string> out;
  for (const DayEvent& e : events) out.push_back(e.id);
  return out;
}

TEST(Access, RawValues) {
  for (Access a : {Access::asking, Access::granted, Access::denied})
    EXPECT_EQ(accessFromRawValue(rawValue(a)), a);
  EXPECT_EQ(rawValue(Access::granted), "granted");
  // Raw values are case-sensitive, and an unknown or empty one gives no Access.
  EXPECT_FALSE(accessFromRawValue("Granted"));
  EXPECT_FALSE(accessFromRawValue(""));
}

TEST(MemoryStore, EventsOverlappingInStoredOrder) {
  // Against 100–200, touchEnd ends at 100 and touchStart begins at 200, so both are out. in and
  // across are in, listed in stored order, and late is out.
  MemoryStore store({ev("late", 300, 400), ev("touchEnd", 0, 100), ev("in", 150, 160, Kind::block),
                     ev("touchStart", 200, 250), ev("across", 50, 500)},
                    Access::denied);
  // Touching an end is no overlap; the stored access is not consulted.
  EXPECT_EQ(ids(store.events(DateInterval(Date(100), Date(200)))),
            (std::vector<std::string>{"in", "across"}));
}

TEST(MemoryStore, AccessReportedAsIs) {
  MemoryStore store({}, Access::asking);
  std::optional<Access> got;
  store.requestAccess().then([&](Access a) { got = a; });
  // then ran before requestAccess returned, with the stored value unchanged.
  EXPECT_EQ(got, Access::asking);
  store.setAccess(Access::denied);
  EXPECT_EQ(store.access(), Access::denied);
}

TEST(MemoryStore, AddMoveDelete) {
  MemoryStore store({ev("x", 0, 10)});
  std::string a = store.addBlock("Focus", DateInterval(Date(100), Date(200))).result().id();
  std::string b = store.addBlock("Mail", DateInterval(Date(300), Date(400))).result().id();
  EXPECT_NE(a, b);
  ASSERT_EQ(store.items.size(), 3u);
  // A new block goes after the existing items and gets an id distinct from the others.
  EXPECT_EQ(store.items[1], DayEvent(a, "Focus", Date(100), Date(200), Kind::block));

  store.moveBlock(a, DateInterval(Date(500), Date(600)));
  EXPECT_EQ(store.items[1].start, Date(500));
  EXPECT_EQ(store.items[1].end, Date(600));
  // Either kind moves.
  store.moveBlock("x", DateInterval(Date(1), Date(2)));
  EXPECT_EQ(store.items[0].end, Date(2));

  // Moving a missing id fails, while deleting one succeeds.
  EXPECT_EQ(store.moveBlock("nope", DateInterval(Date(1), Date(2))).result().message(), "Not found");
  EXPECT_TRUE(store.deleteBlock("nope").result());  // no error, nothing changes
  EXPECT_EQ(store.items.size(), 3u);
  store.deleteBlock(a);
  EXPECT_EQ(ids(store.items), (std::vector<std::string>{"x", b}));
}

TEST(MemoryStore, DeleteRemovesEveryItemWithTheId) {
  MemoryStore store({ev("d", 0, 1), ev("k", 0, 1), ev("d", 2, 3)});
  // Every item with the id goes, not only the first.
  store.deleteBlock("d");
  EXPECT_EQ(ids(store.items), (std::vector<std::string>{"k"}));
}

TEST(MemoryStore, FailWritesFailsEveryWrite) {
  MemoryStore store({ev("x", 0, 10, Kind::block)});
  store.failWrites = "Disk on fire.";
  auto expectFails = [](const Pending<WriteResult>& write) {
    ASSERT_TRUE(write.done());
    EXPECT_FALSE(write.result());
    EXPECT_EQ(write.result().message(), "Disk on fire.");
  };
  expectFails(store.addBlock("a", DateInterval(Date(0), Date(1))));
  expectFails(store.moveBlock("x", DateInterval(Date(0), Date(1))));
  expectFails(store.deleteBlock("x"));
  // Every failed write left the items as they were.
  EXPECT_EQ(store.items, (std::vector<DayEvent>{ev("x", 0, 10, Kind::block)}));
}

}  // namespace
}  // namespace orvane
