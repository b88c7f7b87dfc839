// One blocks calendar: while the desktop calendar that holds the blocks has not joined, a block
// write waits for it and is refused in plain words when it does not come; "blocksCalendarID"
// moves only once EDS no longer lists that calendar.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "EdsPeer.h"
#include "EdsTestSupport.h"
#include "Orvane/calendar/CalendarStore.h"
#include "Platform/calendar/EdsStore.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/Clock.h"
#include "TestSupport/Files.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::EdsPeer;
using test::spinUntil;

// The sentence of a failed write, once it answered; the new block's id goes to `id`.
std::string errorOf(const Pending<WriteResult>& write, std::string* id = nullptr) {
  WriteResult written = test::answerOf(write, WriteResult::failed("no answer"));
  if (written && id) *id = written.id();
  return written ? "no error" : written.message();
}

class EdsBlocksCalendar : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_EDS();
    fs::create_directories(dir.path() / "calendars");
    test::writeFile(dir.path() / "access", "granted\n");
    platform::Clock clock = [] { return platform::currentDate(); };
    store = std::make_unique<CalendarStore>(
        defaults,
        std::make_unique<platform::EventStore>(clock, dir.path() / "calendars", dir.path() / "access",
                                               "Europe/Berlin"),
        clock, Calendar("Europe/Berlin"));
    auto desktop = std::make_unique<platform::EdsStore>(clock, "Europe/Berlin");
    eds = desktop.get();
    store->addSource(std::move(desktop), true);
    blocks = EdsPeer::addCalendar("Time blocks");
    defaults.set(CalendarStore::blocksCalendarKey, PropertyValue("eds-" + blocks));
  }
  void TearDown() override {
    // Other tests of this program share the session's EDS.
    for (int i = 0; i < 5; ++i) {
      std::string uid = EdsPeer::calendarNamed("Time blocks");
      if (uid.empty()) break;
      EdsPeer::removeCalendar(uid);
    }
  }

  std::string stored() { return defaults.string(CalendarStore::blocksCalendarKey).value_or(""); }
  bool folderCalendars() { return !fs::is_empty(dir.path() / "calendars"); }
  DateInterval soon() {
    Date now = platform::currentDate();
    return DateInterval(now + 3600, now + 7200);
  }

  test::TempDir dir;
  platform::UserDefaults defaults{"com.vantor", dir.path() / "config"};
  std::unique_ptr<CalendarStore> store;
  platform::EdsStore* eds = nullptr;
  std::string blocks;
};

TEST_F(EdsBlocksCalendar, AWriteWaitsForTheBlocksCalendarAndIsRefusedWhenItDoesNotJoin) {
  // EDS's calendars never join: the write is refused, and no other calendar takes their place.
  EXPECT_EQ(errorOf(store->addBlock("Focus", soon())), CalendarStore::unreachableMessage);
  EXPECT_EQ(stored(), "eds-" + blocks);
  EXPECT_FALSE(folderCalendars());
  std::vector<std::string> titles = EdsPeer::calendarTitles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Time blocks"), 1);

  // They join while the write waits: it lands there.
  QTimer::singleShot(300, [&] { eds->start(); });
  std::string id;
  EXPECT_EQ(errorOf(store->addBlock("Focus", soon()), &id), "no error");
  EXPECT_EQ(id.rfind("eds-" + blocks + "~", 0), 0u) << id;
  EXPECT_EQ(stored(), "eds-" + blocks);
  EXPECT_FALSE(folderCalendars());
}

// The bridge holds reads while the store is loading, so "done" has to mean the desktop's
// calendars joined and their events were read: never a partial day served as whole.
TEST_F(EdsBlocksCalendar, StillLoadingUntilTheDesktopCalendarsJoinedAndWereRead) {
  Date now = platform::currentDate();
  std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:loaded-1\r\n"
      "DTSTAMP:20240101T000000Z\r\nDTSTART:" +
      test::utcStamp(now + 600) + "\r\nDTEND:" + test::utcStamp(now + 1200) +
      "\r\nSUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  EdsPeer::import(blocks, ics);
  eds->start();
  EXPECT_TRUE(store->loading());
  ASSERT_TRUE(spinUntil([&] { return !store->loading(); }, 20000));
  std::vector<DayEvent> events = store->events(DateInterval(now, now + 3600));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const DayEvent& e) {
    return e.title == "Review";
  })) << "read by the time loading ends";
}

TEST_F(EdsBlocksCalendar, TheBlocksCalendarMovesOnlyWhenEdsNoLongerListsIt) {
  eds->start();
  ASSERT_TRUE(spinUntil([&] { return !store->loading(); }, 20000));
  ASSERT_EQ(errorOf(store->addBlock("Focus", soon())), "no error");
  EdsPeer::removeCalendar(blocks);
  ASSERT_TRUE(
      spinUntil([&] { return eds->presence(blocks) == platform::CalendarSource::Presence::gone; }, 10000));
  std::string id;
  EXPECT_EQ(errorOf(store->addBlock("Focus", soon()), &id), "no error");
  EXPECT_NE(stored(), "eds-" + blocks);
  EXPECT_FALSE(stored().empty());
}

// The calendar factory killed just before a block is booked: the blocks calendar is unreachable
// for a moment, never missing. The booking waits for it (or is refused in plain words), no second
// blocks calendar is made, and the blocks booked before are still blocks once it is back; the same
// for a blocks calendar found by its title (another program made it).
TEST_F(EdsBlocksCalendar, AKilledCalendarFactoryNeverMakesASecondBlocksCalendar) {
  for (bool storedID : {true, false}) {
    SCOPED_TRACE(storedID ? "found by the stored id" : "found by its title");
    if (!storedID) defaults.remove(CalendarStore::blocksCalendarKey);
    eds->start();
    ASSERT_TRUE(spinUntil(
        [&] {
          return !store->loading() && eds->presence(blocks) == platform::CalendarSource::Presence::here;
        },
        20000));
    std::string earlier;
    ASSERT_EQ(errorOf(store->addBlock("Earlier", soon()), &earlier), "no error");

    pid_t factory = test::edsSession().owner(test::EdsSession::calendarName);
    ASSERT_GT(factory, 0);
    ASSERT_EQ(kill(factory, SIGKILL), 0);
    spinUntil([] { return false; }, 100);
    std::string later;
    std::string answer = errorOf(store->addBlock("Later", soon()), &later);
    EXPECT_EQ(answer, "no error") << "booked once the factory is back";

    std::vector<std::string> titles = EdsPeer::calendarTitles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Time blocks"), 1) << ::testing::PrintToString(titles);
    EXPECT_FALSE(folderCalendars());
    EXPECT_EQ(stored(), storedID ? "eds-" + blocks : "");
    auto kindOf = [&](const std::string& id) {
      for (const DayEvent& e : store->events(DateInterval(soon().start - 3600, soon().end() + 3600)))
        if (e.id == id) return e.kind == DayEvent::Kind::block ? "block" : "meeting";
      return "missing";
    };
    EXPECT_TRUE(spinUntil([&] { return std::string(kindOf(earlier)) == "block"; }, 20000)) << kindOf(earlier);
    if (!later.empty()) {
      EXPECT_TRUE(spinUntil([&] { return std::string(kindOf(later)) == "block"; }, 20000));
    }
    EXPECT_EQ(EdsPeer::calendarNamed("Time blocks"), blocks);
  }
}

}  // namespace
}  // namespace orvane
