#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/DiskFull.h"
#include "TestSupport/Files.h"
#include "TestSupport/NoSpareDescriptor.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"
#include "TestSupport/Written.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Event = CalendarSource::Event;
using Status = CalendarSource::AuthorizationStatus;

using test::utc;
using test::written;

// A March 2024 day in Berlin (UTC+1 until the 31st).
DateInterval berlinDay(int day) {
  return DateInterval(utc(2024, 3, day - 1, 23), utc(2024, 3, day, 23));
}

// The program's clock as the tests set it: a day none of the calendars' single events fall on.
Date testNow() {
  return utc(2025, 6, 2, 8);
}

std::string slurp(const fs::path& p) {
  return test::readFile(p);
}

struct Calendars {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  fs::path record = dir / "access";

  Calendars() {
    fs::copy(VANTOR_TEST_DATA "/Calendars", root, fs::copy_options::recursive);
    test::writeFile(record, "granted\n");
  }
  std::unique_ptr<EventStore> open() const {
    auto store = std::make_unique<EventStore>(testNow, root, record, "Europe/Berlin");
    return store;
  }
};

struct Row {
  std::string title;
  Date start, end;
  bool allDay = false;
  bool cancelled = false;
  bool declined = false;
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << '"' << r.title << "\" " << r.start.seconds << "-" << r.end.seconds
             << (r.allDay ? " all-day" : "") << (r.cancelled ? " cancelled" : "")
             << (r.declined ? " declined" : "");
  }
};

Row row(const Event& e) {
  return {e.title, e.start, e.end, e.allDay, e.cancelled, e.declined};
}

std::vector<Row> rows(const std::vector<Event>& events) {
  std::vector<Row> out;
  for (const auto& e : events) out.push_back(row(e));
  return out;
}

std::optional<Event> find(const std::vector<Event>& events, const std::string& title) {
  for (const auto& e : events)
    if (e.title == title) return e;
  return std::nullopt;
}

// Runs the event loop until `changed` was emitted `count` times or the time is up.
int waitForChanges(EventStore& store, int count, int ms = 3000) {
  int seen = 0;
  QEventLoop loop;
  auto c = QObject::connect(&store, &EventStore::changed, &loop, [&] {
    if (++seen >= count) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(c);
  return seen;
}

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(EventStore, ReadsEveryKindOfEventOfTheDay) {
  Calendars c;
  auto store = c.open();
  std::vector<Event> day = store->events(berlinDay(15));
  // Corrupt, truncated, extensionless, temporary and unbounded files add nothing; the rest loads.
  EXPECT_THAT(rows(day), UnorderedElementsAre(
                             Row{"Conference", utc(2024, 3, 14, 23), utc(2024, 3, 15, 23), true},
                             Row{"Dentist", utc(2024, 3, 15, 7, 30), utc(2024, 3, 15, 8)},
                             Row{"Standup (moved)", utc(2024, 3, 15, 10), utc(2024, 3, 15, 10, 30)},
                             Row{"Review", utc(2024, 3, 15, 10), utc(2024, 3, 15, 11)},
                             Row{"Called off", utc(2024, 3, 15, 12), utc(2024, 3, 15, 13), false, true},
                             // Declined by the user: listed in upper case, the owner file in mixed case.
                             Row{"Budget", utc(2024, 3, 15, 12), utc(2024, 3, 15, 13), false, false, true},
                             Row{"Lunch walk", utc(2024, 3, 15, 13), utc(2024, 3, 15, 14)},
                             // Tentative; the owner file names the user with "mailto:".
                             Row{"Maybe", utc(2024, 3, 15, 14), utc(2024, 3, 15, 14, 30)},
                             Row{"", utc(2024, 3, 15, 16), utc(2024, 3, 15, 16, 45)},
                             Row{"Caf\xEF\xBF\xBD", utc(2024, 3, 15, 17), utc(2024, 3, 15, 17, 30)},
                             Row{"Late call", utc(2024, 3, 15, 22, 30), utc(2024, 3, 15, 22, 50)}));
  EXPECT_EQ(find(day, "Dentist")->calendarID, "home");
}

TEST(EventStore, ExpandsRecurrencesWithExclusionsAndOverrides) {
  Calendars c;
  auto store = c.open();
  auto standups = [&](int day) {
    std::vector<Row> out;
    for (const auto& e : store->events(berlinDay(day)))
      if (e.title.rfind("Standup", 0) == 0) out.push_back(row(e));
    return out;
  };
  EXPECT_THAT(standups(10), IsEmpty());  // before the first
  EXPECT_THAT(standups(11), ElementsAre(Row{"Standup", utc(2024, 3, 11, 8, 30), utc(2024, 3, 11, 9)}));
  // Cancelled through an override whose RECURRENCE-ID is written in UTC.
  EXPECT_THAT(standups(13),
              ElementsAre(Row{"Standup", utc(2024, 3, 13, 8, 30), utc(2024, 3, 13, 9), false, true}));
  EXPECT_THAT(standups(14), IsEmpty());  // EXDATE
  EXPECT_THAT(standups(15),
              ElementsAre(Row{"Standup (moved)", utc(2024, 3, 15, 10), utc(2024, 3, 15, 10, 30)}));
  // Past the change to summer time the wall-clock time stays.
  // An extra date of a weekly series.
  EXPECT_THAT(rows(store->events(berlinDay(16))),
              ::testing::Contains(Row{"Late call", utc(2024, 3, 16, 6), utc(2024, 3, 16, 6, 20)}));
  EXPECT_THAT(rows(store->events(DateInterval(utc(2024, 4, 2, 0), utc(2024, 4, 2, 12)))),
              ::testing::Contains(Row{"Standup", utc(2024, 4, 2, 7, 30), utc(2024, 4, 2, 8)}));
}

TEST(EventStore, OccurrenceIdsAreDistinctStableAndPathFree) {
  Calendars c;
  std::vector<std::string> first;
  {
    auto store = c.open();
    for (int day = 11; day <= 16; ++day)
      for (const auto& e : store->events(berlinDay(day))) first.push_back(e.id);
  }
  std::vector<std::string> again;
  auto store = c.open();
  for (int day = 11; day <= 16; ++day)
    for (const auto& e : store->events(berlinDay(day))) again.push_back(e.id);
  EXPECT_EQ(first, again);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());
  for (const auto& id : first) {
    EXPECT_EQ(id.find('/'), std::string::npos);
    EXPECT_FALSE(id.empty());
  }
}

TEST(EventStore, CalendarsFromFolders) {
  Calendars c;
  auto store = c.open();
  auto calendars = store->calendars();
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[0].id, "home");
  EXPECT_EQ(calendars[0].title, "home");
  EXPECT_EQ(calendars[1].id, "work");
  EXPECT_EQ(calendars[1].title, "Work");
  EXPECT_TRUE(calendars[1].writable);
  // A filter by calendar.
  EXPECT_THAT(rows(store->events(berlinDay(15), "home")),
              ElementsAre(Row{"Dentist", utc(2024, 3, 15, 7, 30), utc(2024, 3, 15, 8)}));
}

TEST(EventStore, SkipsWhatItMustNotReadAndKeepsTheRest) {
  Calendars c;
  test::TempDir outside;
  test::writeFile(outside / "secret.ics", slurp(c.root / "home" / "dentist.ics"));
  fs::create_directory(outside / "cal");
  test::writeFile(outside / "cal" / "x.ics", slurp(c.root / "home" / "dentist.ics"));
  fs::create_symlink(outside / "secret.ics", c.root / "work" / "escape.ics");
  fs::create_symlink(outside / "cal", c.root / "escaped");
  fs::create_symlink("../home/dentist.ics", c.root / "work" / "inside.ics");
  {
    // Many events in one file, past the size limit.
    std::ofstream big(c.root / "work" / "huge.ics");
    big << "BEGIN:VCALENDAR\nVERSION:2.0\n";
    for (int i = 0; big.tellp() < (5 << 20); ++i)
      big << "BEGIN:VEVENT\nUID:h" << i << "\nDTSTART:20240315T100000Z\nSUMMARY:Huge\nEND:VEVENT\n";
    big << "END:VCALENDAR\n";
  }
  auto store = c.open();
  auto day = store->events(berlinDay(15));
  EXPECT_FALSE(find(day, "Huge"));
  int dentists = 0;
  for (const auto& e : day) dentists += e.title == "Dentist";
  EXPECT_EQ(dentists, 2);  // its own and the link inside the root; not the one outside
  EXPECT_EQ(store->calendars().size(), 2u);
  EXPECT_TRUE(find(day, "Late call"));
}

TEST(EventStore, WritesANewEventToAFreshFile) {
  Calendars c;
  auto store = c.open();
  const std::string title = "Focus; with, commas\nand a line";
  WriteResult added =
      written(store->addEvent("home", title, DateInterval(utc(2024, 3, 15, 13), utc(2024, 3, 15, 14))));
  ASSERT_TRUE(added) << added.message();
  EXPECT_FALSE(added.id().empty());
  EXPECT_EQ(written(store->addEvent("gone", title, berlinDay(15))).message(), "The calendar is gone.");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(c.root / "home")) files.push_back(entry.path().filename());
  ASSERT_EQ(files.size(), 2u);
  std::string name = files[0] == "dentist.ics" ? files[1].string() : files[0].string();
  EXPECT_THAT(name,
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.ics"));
  // A fresh store reads it back the same.
  auto again = c.open();
  auto home = again->events(berlinDay(15), "home");
  ASSERT_EQ(home.size(), 2u);
  // Read titles are one line: the line break is a space.
  EXPECT_EQ(home[1].title, "Focus; with, commas and a line");
  EXPECT_EQ(home[1].id, added.id());
  EXPECT_EQ(home[1].start, utc(2024, 3, 15, 13));
  EXPECT_EQ(home[1].end, utc(2024, 3, 15, 14));
}

// Writes do their disk work (fsync) away from the calling thread and answer through the event
// loop; writes asked before the one before answered still run in the order asked, each on the
// file as the one before left it. A store gone before its write answered answers nothing and
// leaves no half-written file.
TEST(EventStore, WritesAnswerLaterInTheOrderAsked) {
  Calendars c;
  auto store = c.open();
  Event review = *find(store->events(berlinDay(15)), "Review");
  Pending<WriteResult> added = store->addEvent("home", "Focus", berlinDay(15));
  EXPECT_FALSE(added.done()) << "the disk work runs on a worker";
  Pending<WriteResult> moved =
      store->moveEvent(review.id, DateInterval(utc(2024, 3, 15, 15), utc(2024, 3, 15, 16)));
  Pending<WriteResult> removed = store->removeEvent(review.id);
  EXPECT_TRUE(written(removed)) << written(removed).message();
  EXPECT_TRUE(written(moved)) << written(moved).message();
  EXPECT_TRUE(written(added)) << written(added).message();
  auto day = store->events(berlinDay(15));
  EXPECT_FALSE(find(day, "Review"));
  EXPECT_TRUE(find(day, "Focus"));

  Pending<WriteResult> last = store->addEvent("home", "Left behind", berlinDay(15));
  store.reset();
  test::spinUntil([] { return false; }, 200);
  EXPECT_FALSE(last.done());
  for (const auto& entry : fs::directory_iterator(c.root / "home"))
    EXPECT_THAT(slurp(entry.path()), ::testing::HasSubstr("END:VCALENDAR")) << entry.path();
}

TEST(EventStore, MovingASingleEventKeepsItsFileZoneAndOtherProperties) {
  Calendars c;
  auto store = c.open();
  auto day = store->events(berlinDay(15));
  Event review = *find(day, "Review");
  ASSERT_TRUE(
      written(store->moveEvent(review.id, DateInterval(utc(2024, 3, 15, 15), utc(2024, 3, 15, 15, 30)))));
  std::string text = slurp(c.root / "work" / "zoned.ics");
  EXPECT_THAT(text, ::testing::HasSubstr("DTSTART;TZID=Example/Fixed:20240315T200000"));
  EXPECT_THAT(text, ::testing::HasSubstr("DTEND;TZID=Example/Fixed:20240315T203000"));
  EXPECT_THAT(text, ::testing::HasSubstr("TZNAME:FIX"));
  EXPECT_THAT(text, ::testing::HasSubstr("UID:zoned@example.org"));
  auto moved = find(store->events(berlinDay(15)), "Review");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->id, review.id);
  EXPECT_EQ(moved->start, utc(2024, 3, 15, 15));

  // DURATION stays a duration.
  Event late = *find(day, "Late call");
  ASSERT_TRUE(written(store->moveEvent(late.id, DateInterval(utc(2024, 3, 15, 20), utc(2024, 3, 15, 21)))));
  EXPECT_THAT(slurp(c.root / "work" / "late.ics"), ::testing::HasSubstr("DURATION:PT1H"));
}

TEST(EventStore, WritesTouchOnlyThisOccurrence) {
  Calendars c;
  auto store = c.open();
  std::string id16 = find(store->events(berlinDay(16)), "Standup")->id;
  ASSERT_TRUE(written(store->moveEvent(id16, DateInterval(utc(2024, 3, 16, 12), utc(2024, 3, 16, 12, 15)))));

  auto check = [&](EventStore& s) {
    auto moved = find(s.events(berlinDay(16)), "Standup");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, id16);  // the override keeps the occurrence's id
    EXPECT_EQ(moved->start, utc(2024, 3, 16, 12));
    EXPECT_EQ(find(s.events(berlinDay(17)), "Standup")->start, utc(2024, 3, 17, 8, 30));
  };
  check(*store);
  auto fresh = c.open();
  check(*fresh);
  std::string text = slurp(c.root / "work" / "standup.ics");
  EXPECT_THAT(text, ::testing::HasSubstr("RECURRENCE-ID;TZID=Europe/Berlin:20240316T093000"));
  EXPECT_THAT(text, ::testing::HasSubstr("X-FIXTURE-KEEP:yes"));
  EXPECT_THAT(text, ::testing::HasSubstr("DESCRIPTION:Keep it short"));

  // Deleting one occurrence (generated, or an override) leaves the others.
  ASSERT_TRUE(written(store->removeEvent(find(store->events(berlinDay(18)), "Standup")->id)));
  ASSERT_TRUE(written(store->removeEvent(find(store->events(berlinDay(15)), "Standup (moved)")->id)));
  for (int day : {15, 18}) EXPECT_FALSE(find(store->events(berlinDay(day)), "Standup")) << day;
  EXPECT_FALSE(find(store->events(berlinDay(15)), "Standup (moved)"));
  EXPECT_TRUE(find(store->events(berlinDay(19)), "Standup"));
  EXPECT_TRUE(find(c.open()->events(berlinDay(16)), "Standup"));
  EXPECT_FALSE(find(c.open()->events(berlinDay(18)), "Standup"));

  // Deleting a single event removes its file.
  std::string dentist = find(store->events(berlinDay(15)), "Dentist")->id;
  ASSERT_TRUE(written(store->removeEvent(dentist)));
  EXPECT_FALSE(fs::exists(c.root / "home" / "dentist.ics"));
  EXPECT_FALSE(find(store->events(berlinDay(15)), "Dentist"));
  // Its id now names nothing.
  EXPECT_EQ(written(store->removeEvent(dentist)).message(), "The event is gone.");
  EXPECT_EQ(written(store->moveEvent("never-listed", berlinDay(15))).message(), "The event is gone.");
}

TEST(EventStore, AFailedWriteLeavesTheFileAndSaysWhy) {
  Calendars c;
  auto store = c.open();
  std::string review = find(store->events(berlinDay(15)), "Review")->id;
  std::string before = slurp(c.root / "work" / "zoned.ics");
  DateInterval later(utc(2024, 3, 15, 15), utc(2024, 3, 15, 16));

  std::string message;
  {
    test::DiskFull full(16);
    message = written(store->moveEvent(review, later)).message();
  }
  EXPECT_EQ(message, "The disk is full.");
  EXPECT_EQ(slurp(c.root / "work" / "zoned.ics"), before);
  for (const auto& entry : fs::directory_iterator(c.root / "work"))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp") && entry.path().filename() != "draft.ics.tmp")
        << entry.path();

  if (geteuid() != 0) {
    fs::permissions(c.root / "work", fs::perms::owner_read | fs::perms::owner_exec);
    message = written(store->moveEvent(review, later)).message();
    fs::permissions(c.root / "work", fs::perms::owner_all);
    EXPECT_EQ(message, "The calendar folder is read-only.");
    EXPECT_EQ(slurp(c.root / "work" / "zoned.ics"), before);
  }
}

TEST(EventStore, PermissionFollowsTheRequestAndTheRoot) {
  test::TempDir dir;
  EventStore store(testNow, dir / "data" / "calendars", dir / "data" / "access", "UTC");
  EXPECT_EQ(store.authorizationStatus(), Status::notDetermined);
  bool called = false;
  store.requestFullAccess([&] { called = true; });
  EXPECT_FALSE(called);  // later, from the event loop
  settle(50);
  EXPECT_TRUE(called);
  EXPECT_EQ(store.authorizationStatus(), Status::fullAccess);
  EXPECT_TRUE(fs::is_directory(dir / "data" / "calendars"));
  // Recorded: a new store sees it.
  EXPECT_EQ(
      EventStore(testNow, dir / "data" / "calendars", dir / "data" / "access", "UTC").authorizationStatus(),
      Status::fullAccess);

  // A root that is not a folder cannot be used.
  test::writeFile(dir / "file", "x");
  EventStore blocked(testNow, dir / "file", dir / "data" / "access", "UTC");
  EXPECT_EQ(blocked.authorizationStatus(), Status::denied);
  EventStore refused(testNow, dir / "file" / "calendars", dir / "other-access", "UTC");
  refused.requestFullAccess({});
  EXPECT_EQ(refused.authorizationStatus(), Status::denied);
}

// Root reads every folder: for as long as it lives, the test runs as the unprivileged user
// 65534, who owns `dir` (but for the paths in `othersOwn`, which stay root's), keeping the saved
// id to come back.
class AsUnprivileged {
 public:
  explicit AsUnprivileged(const fs::path& dir, const std::vector<fs::path>& othersOwn = {})
      : root_(::geteuid() == 0) {
    if (!root_) return;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (std::find(othersOwn.begin(), othersOwn.end(), e.path()) == othersOwn.end()) {
        EXPECT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
      }
    }
    EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(::setresgid(65534, 65534, 0), 0);
    EXPECT_EQ(::setresuid(65534, 65534, 0), 0);
  }
  ~AsUnprivileged() {
    if (!root_) return;
    EXPECT_EQ(::setresuid(0, 0, 0), 0);
    EXPECT_EQ(::setresgid(0, 0, 0), 0);
  }

 private:
  bool root_;
};

// A permission changed from outside shows at the very next call, with no event handled in
// between: on the root, on any folder on the way to it or to the access record, or the record
// itself; also where the way goes through a symbolic link.
TEST(EventStore, PermissionChangesShowAtTheNextCall) {
  test::TempDir dir;
  fs::path data = dir / "data", root = data / "calendars", record = data / "access";
  fs::create_directories(root);
  test::writeFile(record, "granted\n");
  fs::create_directory_symlink(data, dir / "link");
  AsUnprivileged nobody(dir.path());
  auto rename = [](const fs::path& from, const fs::path& to) {
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
  };
  auto mode = [](const fs::path& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0); };
  struct Case {
    const char* change;
    std::function<void()> make, undo;
    Status then;
  } cases[] = {
      {"root closed", [&] { mode(root, 0500); }, [&] { mode(root, 0700); }, Status::denied},
      {"folder above closed", [&] { mode(data, 0600); }, [&] { mode(data, 0700); }, Status::denied},
      {"folder further up closed", [&] { mode(dir.path(), 0600); }, [&] { mode(dir.path(), 0700); },
       Status::denied},
      {"root replaced by a file",
       [&] {
         rename(root, data / "moved");
         test::writeFile(root, "x");
       },
       [&] {
         fs::remove(root);
         rename(data / "moved", root);
       },
       Status::denied},
      {"record removed", [&] { fs::remove(record); }, [&] { test::writeFile(record, "granted\n"); },
       Status::notDetermined},
      {"folder above moved away", [&] { rename(data, dir / "gone"); }, [&] { rename(dir / "gone", data); },
       Status::notDetermined},
  };
  EventStore store(testNow, root, record, "UTC");
  EventStore throughLink(testNow, dir / "link" / "calendars", dir / "link" / "access", "UTC");
  for (EventStore* s : {&store, &throughLink}) {
    ASSERT_EQ(s->authorizationStatus(), Status::fullAccess);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.change);
      c.make();
      EXPECT_EQ(s->authorizationStatus(), c.then);
      EXPECT_EQ(s->authorizationStatus(), c.then);
      c.undo();
      EXPECT_EQ(s->authorizationStatus(), Status::fullAccess);
    }
  }
}

// What Vantor makes for the user (the calendars folder and those above it that were missing,
// the access record, a calendar folder, its title, an event file) is the user's alone, whatever
// the umask; a file the user made keeps its own mode through a move. Run as an unprivileged user.
TEST(EventStore, WhatItMakesIsTheUsersAlone) {
  test::TempDir dir;
  fs::path root = dir / "data" / "vantor" / "calendars", record = dir / "data" / "vantor" / "access";
  fs::create_directories(dir / "data");
  fs::permissions(dir / "data", fs::perms(0755));
  AsUnprivileged nobody(dir.path());
  mode_t umaskBefore = ::umask(022);
  auto modeOf = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  {
    EventStore store(testNow, root, record, "Europe/Berlin");
    bool done = false;
    store.requestFullAccess([&] { done = true; });
    settle(20);
    ASSERT_TRUE(done);
    ASSERT_EQ(store.authorizationStatus(), Status::fullAccess);
    WriteResult calendar = written(store.saveCalendar("Time blocks"));
    ASSERT_TRUE(calendar) << calendar.message();
    ASSERT_TRUE(written(store.addEvent(calendar.id(), "Focus", berlinDay(15))));
    fs::path folder = root / calendar.id();
    test::writeFile(folder / "mine.ics", slurp(VANTOR_TEST_DATA "/Calendars/home/dentist.ics"), 0644);
    std::optional<Event> mine = find(store.events(berlinDay(15)), "Dentist");
    ASSERT_TRUE(mine);
    ASSERT_TRUE(written(store.moveEvent(mine->id, DateInterval(utc(2024, 3, 15, 6), utc(2024, 3, 15, 7)))));

    struct Case {
      fs::path path;
      mode_t mode;
    } cases[] = {
        {dir / "data", 0755},  // not made here: left as it was
        {dir / "data" / "vantor", 0700},
        {root, 0700},
        {record, 0600},
        {folder, 0700},
        {folder / EventStore::displayNameFile, 0600},
        {folder / "mine.ics", 0644},
    };
    for (const Case& c : cases) EXPECT_EQ(modeOf(c.path), c.mode) << c.path;
    int events = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".ics" || e.path().filename() == "mine.ics") continue;
      ++events;
      EXPECT_EQ(modeOf(e.path()), 0600u) << e.path();
    }
    EXPECT_EQ(events, 1);
  }
  ::umask(umaskBefore);
}

// A write the folder refuses, at the temporary file (a folder closed to writes) or at the
// rename (a sticky folder, where only a file's owner replaces it), answers with the user's
// sentence and leaves the file as it was, with no temporary behind. Run as an unprivileged user.
TEST(EventStore, AWriteTheFolderRefusesSaysWhyAndLeavesNothing) {
  struct Case {
    const char* refusal;
    fs::perms folderMode;
    bool othersFile;  // the folder and the event's file stay another user's
  } cases[] = {
      {"closed folder", fs::perms(0555), false},
      {"sticky folder, another's file", fs::perms(01777), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.refusal);
    if (k.othersFile && ::geteuid() != 0) continue;  // only root can hand the file to another
    Calendars c;
    fs::path work = c.root / "work", zoned = work / "zoned.ics";
    std::string before = slurp(zoned);
    fs::permissions(work, k.folderMode);
    {
      AsUnprivileged nobody(c.dir.path(),
                            k.othersFile ? std::vector<fs::path>{work, zoned} : std::vector<fs::path>{});
      auto store = c.open();
      std::optional<Event> review = find(store->events(berlinDay(15)), "Review");
      ASSERT_TRUE(review);
      WriteResult moved =
          written(store->moveEvent(review->id, DateInterval(utc(2024, 3, 15, 15), utc(2024, 3, 15, 16))));
      EXPECT_EQ(moved.message(), "The calendar folder is read-only.");
      EXPECT_EQ(slurp(zoned), before);
      for (const auto& entry : fs::directory_iterator(work))
        EXPECT_FALSE(isTemporaryName(entry.path().filename().string())) << entry.path();
    }
    fs::permissions(work, fs::perms::owner_all);
  }
}

TEST(EventStore, ReportsChangesOnceForABurstAndWatchesNewCalendars) {
  Calendars c;
  auto store = c.open();
  ASSERT_EQ(store->events(berlinDay(15)).size(), 11u);
  std::string dentist = slurp(c.root / "home" / "dentist.ics");

  // Several files at once: one notification.
  for (int i = 0; i < 5; ++i) {
    std::string text = dentist;
    text.replace(text.find("dentist@"), 8, "copy" + std::to_string(i) + "@");
    std::ofstream(c.root / "home" / ("copy" + std::to_string(i) + ".ics")) << text;
  }
  EXPECT_EQ(waitForChanges(*store, 1), 1);
  settle(300);
  EXPECT_EQ(waitForChanges(*store, 1, 300), 0);
  EXPECT_EQ(store->events(berlinDay(15)).size(), 16u);

  // A calendar folder made now is watched from then on.
  fs::create_directory(c.root / "later");
  EXPECT_EQ(waitForChanges(*store, 1), 1);
  test::writeFile(c.root / "later" / "a.ics", dentist);
  EXPECT_EQ(waitForChanges(*store, 1), 1);
  std::string edited = dentist;
  edited.replace(edited.find("SUMMARY:Dentist"), 15, "SUMMARY:Dentist again");
  {
    std::ofstream inPlace(c.root / "later" / "a.ics", std::ios::trunc);
    inPlace << edited;
  }
  EXPECT_EQ(waitForChanges(*store, 1), 1);
  EXPECT_TRUE(find(store->events(berlinDay(15)), "Dentist again"));

  // Metadata files too.
  test::writeFile(c.root / "later" / EventStore::displayNameFile, "Later on");
  EXPECT_EQ(waitForChanges(*store, 1), 1);
  EXPECT_EQ(store->calendars()[1].title, "Later on");
}

TEST(EventStore, SeesChangesWithoutTheEventLoop) {
  Calendars c;
  auto store = c.open();
  ASSERT_TRUE(find(store->events(berlinDay(15)), "Dentist"));
  fs::remove(c.root / "home" / "dentist.ics");
  EXPECT_FALSE(find(store->events(berlinDay(15)), "Dentist"));
  fs::remove_all(c.root / "work");
  EXPECT_THAT(store->events(berlinDay(15)), IsEmpty());
  EXPECT_EQ(store->calendars().size(), 1u);
}

// Runs the event loop until the store has read everything, or the time is up.
bool settled(EventStore& store, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (store.loading() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !store.loading();
}

// A folder too large to read on the spot is read by worker threads: the store answers at once
// with what it has, counts as loading meanwhile, and announces the rest. Many series to expand
// for a new window go the same way. An edit made while the workers read is not lost to them.
TEST(EventStore, ReadsLargeFoldersInWorkersAndAnnouncesTheResult) {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  fs::create_directories(root / "big");
  test::writeFile(dir / "access", "granted\n");
  auto single = [](int i, const std::string& title) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:s" + std::to_string(i) +
           "\r\nDTSTART:20240315T" + (i % 2 ? "09" : "10") +
           "0000Z\r\nDTEND:20240315T110000Z\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  const int singles = 400, series = 40;
  for (int i = 0; i < singles; ++i)
    test::writeFile(root / "big" / ("s" + std::to_string(i) + ".ics"), single(i, "S"));
  // Every other series is at 08:00 in a zone its file defines, at +05:00 all year.
  const std::string plus5 =
      "BEGIN:VTIMEZONE\r\nTZID:Test/Plus5\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  for (int i = 0; i < series; ++i)
    test::writeFile(root / "big" / ("r" + std::to_string(i) + ".ics"),
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + (i % 2 ? plus5 : "") +
                        "BEGIN:VEVENT\r\nUID:r" + std::to_string(i) +
                        "\r\nDTSTART;TZID=" + (i % 2 ? "Test/Plus5" : "Europe/Berlin") +
                        ":20230102T080000\r\nDURATION:PT30M\r\n"
                        "RRULE:FREQ=DAILY\r\nSUMMARY:R\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");

  EventStore store(testNow, root, dir / "access", "Europe/Berlin");
  int announced = 0;
  QObject::connect(&store, &EventStore::changed, [&] { ++announced; });
  EXPECT_TRUE(store.loading());  // started on creation, with access granted
  EXPECT_LE(store.events(berlinDay(15)).size(), std::size_t(singles));
  test::writeFile(root / "big" / "s7.ics", single(7, "Edited while loading"));
  ASSERT_TRUE(settled(store));

  // The series came later, for this day's window.
  std::vector<Event> day = store.events(berlinDay(15));
  if (store.loading()) {
    ASSERT_TRUE(settled(store));
    day = store.events(berlinDay(15));
  }
  EXPECT_EQ(day.size(), std::size_t(singles + series));
  for (Date at : {utc(2024, 3, 15, 7), utc(2024, 3, 15, 3)})
    EXPECT_EQ(std::count_if(day.begin(), day.end(),
                            [&](const Event& e) { return e.title == "R" && e.start == at; }),
              series / 2);
  EXPECT_TRUE(find(day, "Edited while loading"));
  EXPECT_GE(waitForChanges(store, 1, 500) + announced, 1);

  // Read, the day is one value, handed out again while nothing changed.
  auto shared = store.sharedEvents(berlinDay(15));
  EXPECT_EQ(*shared, day);
  EXPECT_EQ(store.sharedEvents(berlinDay(15)), shared);

  // After the load a changed file is seen at the next call, and gone ones are gone; the value
  // handed out before stays as it was.
  test::writeFile(root / "big" / "s8.ics", single(8, "Edited later"));
  fs::remove(root / "big" / "s9.ics");
  day = store.events(berlinDay(15));
  EXPECT_TRUE(find(day, "Edited later"));
  EXPECT_EQ(day.size(), std::size_t(singles + series - 1));
  EXPECT_NE(store.sharedEvents(berlinDay(15)), shared);
  EXPECT_EQ(shared->size(), std::size_t(singles + series));
  // Only the edited and the removed file differ between the two.
  std::vector<Event> before = *shared;
  std::erase_if(before, [&](const Event& e) { return !std::count(day.begin(), day.end(), e); });
  EXPECT_EQ(before.size(), day.size() - 1);
  // Their writes find the events the workers read.
  EXPECT_TRUE(written(store.removeEvent(find(day, "Edited later")->id)));
  EXPECT_FALSE(fs::exists(root / "big" / "s8.ics"));
}

// A large folder read by the workers leaves its files' access times as they were, and reads the
// files of other users in it too (which may not be opened so). Run as an unprivileged user.
TEST(EventStore, ALargeFolderIsReadWithoutTouchingItsFilesAccessTimes) {
  test::TempDir dir;
  fs::path folder = dir / "calendars" / "big";
  fs::create_directories(folder);
  test::writeFile(dir / "access", "granted\n");
  const int files = 250;  // more than a folder read on the spot holds
  std::vector<fs::path> others;
  for (int i = 0; i < files; ++i) {
    fs::path file = folder / ("e" + std::to_string(i) + ".ics");
    test::writeFile(file,
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:e" +
                        std::to_string(i) +
                        "\r\nDTSTART:20240315T090000Z\r\nDTEND:20240315T100000Z\r\nSUMMARY:E\r\n"
                        "END:VEVENT\r\nEND:VCALENDAR\r\n",
                    0644);
    // Read last: an access time older than the change, which a plain read would move.
    timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    if (i % 2) others.push_back(file);
  }
  AsUnprivileged nobody(dir.path(), others);
  EventStore store(testNow, dir / "calendars", dir / "access", "Europe/Berlin");
  ASSERT_TRUE(settled(store));
  // Read first for the clock's day, they are read whole once this day asks for them.
  store.events(berlinDay(15));
  ASSERT_TRUE(settled(store));
  EXPECT_EQ(store.events(berlinDay(15)).size(), std::size_t(files));
  for (int i = 0; i < files; i += 2) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / ("e" + std::to_string(i) + ".ics")).c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << i;
  }
}

// A large file (thousands of events) is read by the workers, at start and after every change:
// meanwhile the store answers at once with what it held before, whole, and announces the new
// content once it is in. A small change is still seen at the very next call.
TEST(EventStore, ReadsALargeChangedFileInWorkersAndAnswersWithTheOldMeanwhile) {
  Calendars c;
  auto many = [](const std::string& title, int count) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n";
    for (int i = 0; i < count; ++i)
      text += "BEGIN:VEVENT\r\nUID:m" + std::to_string(i) + "\r\nDTSTART:20240315T" +
              std::to_string(10 + i % 10) + "0000Z\r\nDURATION:PT30M\r\nSUMMARY:" + title +
              "\r\nEND:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
  };
  auto titled = [](const std::vector<Event>& day, const std::string& title) {
    return std::count_if(day.begin(), day.end(), [&](const Event& e) { return e.title == title; });
  };
  constexpr int kCount = 3000;  // about 300 KiB
  test::writeFile(c.root / "work" / "many.ics", many("Before", kCount));
  auto store = c.open();
  ASSERT_TRUE(settled(*store));
  std::vector<Event> day = store->events(berlinDay(15));
  if (!titled(day, "Before")) {
    ASSERT_GE(waitForChanges(*store, 1), 1);
    day = store->events(berlinDay(15));
  }
  ASSERT_EQ(titled(day, "Before"), kCount);
  EXPECT_TRUE(find(day, "Late call"));

  test::writeFile(c.root / "work" / "many.ics", many("After", kCount));
  test::writeFile(c.root / "home" / "small.ics", many("Small", 1));
  settle(50);  // the watcher's report arrives
  day = store->events(berlinDay(15));
  EXPECT_EQ(titled(day, "Small"), 1);
  EXPECT_EQ(titled(day, "Before"), kCount);  // the old content, whole, while the workers read
  EXPECT_EQ(titled(day, "After"), 0);
  ASSERT_GE(waitForChanges(*store, 1), 1);
  day = store->events(berlinDay(15));
  EXPECT_EQ(titled(day, "Before"), 0);
  EXPECT_EQ(titled(day, "After"), kCount);
  EXPECT_TRUE(find(day, "Late call"));
  // Its events can be written like any others.
  ASSERT_TRUE(written(store->removeEvent(find(day, "After")->id)));
  EXPECT_EQ(titled(store->events(berlinDay(15)), "After"), kCount - 1);
}

// Files the workers leave unparsed, their events all away from the day asked for, are read for
// the days they touch, also a file whose events lie days apart, and not after they are gone.
TEST(EventStore, FilesLeftUnparsedAreReadForTheDaysTheyTouch) {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  fs::create_directories(root / "big");
  test::writeFile(dir / "access", "granted\n");
  auto event = [](const std::string& title, int day, int hour) {
    char at[32];
    std::snprintf(at, sizeof at, "202403%02dT%02d0000Z", day, hour);
    return "BEGIN:VEVENT\r\nUID:" + title + "\r\nDTSTART:" + at + "\r\nDTEND:" + at + "\r\nSUMMARY:" + title +
           "\r\nEND:VEVENT\r\n";
  };
  auto file = [&](const std::string& name, const std::string& events) {
    test::writeFile(root / "big" / (name + ".ics"),
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + events + "END:VCALENDAR\r\n");
  };
  // Enough for the workers to read the folder, all on the day asked for first.
  for (int i = 0; i < 300; ++i) file("e" + std::to_string(i), event("on 15", 15, 9));
  // Far enough from the 15th to be left unparsed (a zone may move a time by days).
  file("near", event("near", 24, 10));
  file("apart", event("apart early", 23, 10) + event("apart late", 31, 10));
  file("gone", event("gone", 24, 11));
  file("later", event("later", 31, 8));
  EventStore store(testNow, root, dir / "access", "Europe/Berlin");
  store.events(berlinDay(15));  // the day the workers read the folder for
  ASSERT_TRUE(settled(store));
  EXPECT_EQ(store.events(berlinDay(15)).size(), 300u);
  fs::remove(root / "big" / "gone.ics");
  struct Case {
    int day;
    std::vector<std::string> titles;
  } cases[] = {{31, {"later", "apart late"}}, {24, {"near"}}, {23, {"apart early"}}, {27, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    std::vector<std::string> titles;
    for (const Event& e : store.events(berlinDay(c.day))) titles.push_back(e.title);
    EXPECT_EQ(titles, c.titles);
  }
}

// A new day asked for (at midnight) needs many files left unparsed read: the workers read
// them, and meanwhile the store counts as loading. Once they are in the day is whole, with a
// file rewritten meanwhile as it is now, not as the workers read it before.
TEST(EventStore, ANewDayComesWholeWithAFileChangedMeanwhile) {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  fs::create_directories(root / "big");
  test::writeFile(dir / "access", "granted\n");
  auto file = [&](const std::string& name, int day, const std::string& title, const std::string& rule = "") {
    char at[32];
    std::snprintf(at, sizeof at, "202403%02dT100000Z", day);
    test::writeFile(root / "big" / (name + ".ics"),
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:" + name +
                        "\r\nDTSTART:" + at + "\r\nDTEND:" + at + "\r\n" + rule + "SUMMARY:" + title +
                        "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  };
  for (int i = 0; i < 300; ++i) file("a" + std::to_string(i), 15, "on 15");
  for (int i = 0; i < 60; ++i) file("b" + std::to_string(i), 25, "on 25");
  for (int i = 0; i < 10; ++i) file("r" + std::to_string(i), 1, "daily", "RRULE:FREQ=DAILY\r\n");
  EventStore store(testNow, root, dir / "access", "Europe/Berlin");
  store.events(berlinDay(15));
  ASSERT_TRUE(settled(store));
  ASSERT_EQ(store.events(berlinDay(15)).size(), 310u);

  std::map<std::string, int> whole{{"on 25", 59}, {"daily", 10}, {"rewritten", 1}};
  auto count = [](const std::vector<Event>& day) {
    std::map<std::string, int> n;
    for (const Event& e : day) ++n[e.title];
    return n;
  };
  store.events(berlinDay(25));
  EXPECT_TRUE(store.loading());
  // Rewritten once the workers have read it, before their reading is taken in.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  file("b7", 25, "rewritten");
  for (int round = 0; round < 1000 && store.loading(); ++round) {
    std::vector<Event> day = store.events(berlinDay(25));
    if (!store.loading()) {
      EXPECT_EQ(count(day), whole);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_TRUE(settled(store));
  EXPECT_EQ(count(store.events(berlinDay(25))), whole);
}

// Without a watcher (no file descriptor is left for it here, as when the per-user inotify limit
// is reached) a large folder is read again whole by the workers: files gone since are gone, the
// rest kept, new ones read.
TEST(EventStore, WithoutAWatcherALargeFolderIsReadAgainWhole) {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  fs::create_directories(root / "big");
  test::writeFile(dir / "access", "granted\n");
  auto file = [&](const std::string& name) {
    test::writeFile(root / "big" / (name + ".ics"),
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:" + name +
                        "\r\nDTSTART:20240315T090000Z\r\nDTEND:20240315T100000Z\r\nSUMMARY:" + name +
                        "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  };
  std::set<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = "e" + std::to_string(1000 + i);
    file(name);
    expected.insert(name);
  }
  auto noDescriptor = std::make_unique<test::NoSpareDescriptor>();
  EventStore store(testNow, root, dir / "access", "Europe/Berlin");
  noDescriptor.reset();
  ASSERT_FALSE(store.watched());

  // Each read starts a fresh look, which answers once done: the day comes to hold what the
  // folder holds.
  auto reaches = [&](const std::set<std::string>& want) {
    std::set<std::string> got;
    for (int round = 0; round < 40 && got != want; ++round) {
      got.clear();
      for (const Event& e : store.events(berlinDay(15))) got.insert(e.title);
      if (got != want) waitForChanges(store, 1, 500);
    }
    EXPECT_EQ(got, want);
  };
  reaches(expected);
  // The first and last names, a run in the middle, and new names before, among and after them.
  for (const char* name : {"e1000", "e1150", "e1151", "e1152", "e1299"}) {
    fs::remove(root / "big" / (std::string(name) + ".ics"));
    expected.erase(name);
  }
  for (const char* name : {"a", "e1150x", "z"}) {
    file(name);
    expected.insert(name);
  }
  reaches(expected);
  // Many changed and new at once (they join in one pass): each shows once, under its new title.
  auto retitled = [&](const std::string& name, const std::string& title) {
    test::writeFile(root / "big" / (name + ".ics"),
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:" + name +
                        "\r\nDTSTART:20240315T110000Z\r\nDTEND:20240315T120000Z\r\nSUMMARY:" + title +
                        "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  };
  for (int i = 0; i < 200; ++i) {
    std::string name = "e" + std::to_string(1001 + i);
    if (!expected.erase(name)) continue;
    retitled(name, name + " moved");
    expected.insert(name + " moved");
  }
  for (int i = 0; i < 100; ++i) {
    file("n" + std::to_string(i));
    expected.insert("n" + std::to_string(i));
  }
  reaches(expected);
  EXPECT_EQ(store.events(berlinDay(15)).size(), expected.size());
}

// Files come and go by the hundred and are rewritten over and over: every event left keeps its
// title, its id and the file it is written to, also one reached through a link.
TEST(EventStore, KeepsTitlesIdsAndFilesWhileManyComeAndGo) {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  fs::path big = root / "big";
  fs::create_directories(big);
  test::writeFile(dir / "access", "granted\n");
  auto write = [&](const fs::path& path, const std::string& uid, const std::string& title) {
    test::writeFile(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
                              "\r\nDTSTART:20240315T090000Z\r\nDTEND:20240315T100000Z\r\nSUMMARY:" + title +
                              "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  };
  auto title = [](int i, int round) {
    return "A title long enough to need room of its own, number " + std::to_string(i) + " round " +
           std::to_string(round);
  };
  const int files = 300;
  for (int i = 0; i < files; ++i)
    write(big / ("event-file-" + std::to_string(i) + ".ics"), std::to_string(i), title(i, 0));
  write(big / ".target.ics", "linked", "Reached through a link");
  fs::create_symlink(".target.ics", big / "linked.ics");
  // A FIFO where a file should be holds up neither the workers nor what they ask the disk for.
  ASSERT_EQ(::mkfifo((big / "stuck.ics").c_str(), 0600), 0);

  EventStore store(testNow, root, dir / "access", "Europe/Berlin");
  store.events(berlinDay(15));  // the day the files are read for
  ASSERT_TRUE(settled(store));
  std::map<std::string, std::string> idOf;  // title -> id
  for (const Event& e : store.events(berlinDay(15))) idOf[e.title] = e.id;
  ASSERT_EQ(idOf.size(), std::size_t(files + 1));

  // Most go; some of the rest are rewritten three times, each time read in between.
  std::map<std::string, std::string> expected{{"Reached through a link", idOf["Reached through a link"]}};
  for (int i = 0; i < files; ++i)
    if (i % 10) fs::remove(big / ("event-file-" + std::to_string(i) + ".ics"));
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < files; i += 20)
      write(big / ("event-file-" + std::to_string(i) + ".ics"), std::to_string(i), title(i, round));
    store.events(berlinDay(15));
  }
  for (int i = 0; i < files; i += 10) {
    std::string t = title(i, i % 20 ? 0 : 3);
    expected[t] = i % 20 ? idOf[t] : idOf[title(i, 0)];  // the id follows the file, not the title
  }
  std::map<std::string, std::string> got;
  std::vector<Event> day = store.events(berlinDay(15));
  for (const Event& e : day) got[e.title] = e.id;
  EXPECT_EQ(got, expected);

  // The linked event is written where the link leads; the link stays.
  ASSERT_TRUE(written(store.moveEvent(expected["Reached through a link"], berlinDay(16))));
  EXPECT_TRUE(fs::is_symlink(big / "linked.ics"));
  EXPECT_THAT(slurp(big / ".target.ics"), ::testing::HasSubstr("DTSTART:20240315T230000Z"));
  EXPECT_TRUE(find(store.events(berlinDay(16)), "Reached through a link"));
}

// Dates and floating times are the user's wall time: when the zone changes while running they
// move to the new one, in a folder read on the spot and in one the workers read, series too;
// times in a named zone stay.
TEST(EventStore, AllDayAndFloatingEventsMoveWithTheZone) {
  test::TempDir dir;
  fs::path root = dir / "calendars";
  test::writeFile(dir / "access", "granted\n");
  auto event = [](const std::string& uid, const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\n" +
           lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  for (const char* folder : {"few", "many"}) {
    fs::create_directories(root / folder);
    test::writeFile(root / folder / "floating.ics",
                    event("f", "DTSTART:20240315T090000\r\nDTEND:20240315T100000\r\nSUMMARY:Floating\r\n"));
    test::writeFile(root / folder / "allday.ics",
                    event("a", "DTSTART;VALUE=DATE:20240315\r\nSUMMARY:All day\r\n"));
    test::writeFile(root / folder / "series.ics",
                    event("s",
                          "DTSTART:20240301T080000\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY\r\n"
                          "SUMMARY:Series\r\n"));
    test::writeFile(root / folder / "zoned.ics",
                    event("z",
                          "DTSTART;TZID=Europe/Berlin:20240315T120000\r\n"
                          "DTEND;TZID=Europe/Berlin:20240315T130000\r\nSUMMARY:Zoned\r\n"));
  }
  // Too many files to read on the spot: the workers read this one.
  for (int i = 0; i < 300; ++i)
    test::writeFile(root / "many" / ("old" + std::to_string(i) + ".ics"),
                    event("o" + std::to_string(i), "DTSTART:20200101T090000Z\r\nSUMMARY:Old\r\n"));

  EventStore store(testNow, root, dir / "access", "Europe/Berlin");
  ASSERT_TRUE(settled(store));
  // Polled: a folder the workers read again answers with what it held until they are done.
  auto placed = [](EventStore& in, const std::string& calendar, DateInterval day,
                   const std::vector<Row>& expected) {
    QElapsedTimer t;
    t.start();
    std::vector<Row> got = rows(in.events(day, calendar));
    while (got != expected && t.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      got = rows(in.events(day, calendar));
    }
    return got;
  };
  const std::vector<Row> inBerlin{{"All day", utc(2024, 3, 14, 23), utc(2024, 3, 15, 23), true},
                                  {"Series", utc(2024, 3, 15, 7), utc(2024, 3, 15, 7, 30)},
                                  {"Floating", utc(2024, 3, 15, 8), utc(2024, 3, 15, 9)},
                                  {"Zoned", utc(2024, 3, 15, 11), utc(2024, 3, 15, 12)}};
  for (const char* folder : {"few", "many"})
    EXPECT_EQ(placed(store, folder, berlinDay(15), inBerlin), inBerlin) << folder;

  int announced = 0;
  QObject::connect(&store, &EventStore::changed, [&] { ++announced; });
  store.setTimeZone("America/New_York");
  // New York is at UTC-4 since March 10th.
  const DateInterval newYorkDay(utc(2024, 3, 15, 4), utc(2024, 3, 16, 4));
  const std::vector<Row> inNewYork{{"All day", utc(2024, 3, 15, 4), utc(2024, 3, 16, 4), true},
                                   {"Zoned", utc(2024, 3, 15, 11), utc(2024, 3, 15, 12)},
                                   {"Series", utc(2024, 3, 15, 12), utc(2024, 3, 15, 12, 30)},
                                   {"Floating", utc(2024, 3, 15, 13), utc(2024, 3, 15, 14)}};
  for (const char* folder : {"few", "many"})
    EXPECT_EQ(placed(store, folder, newYorkDay, inNewYork), inNewYork) << folder;
  EXPECT_GE(announced + waitForChanges(store, 1, 500), 1);

  // Changed while the workers still read the folder in the old zone.
  EventStore early(testNow, root, dir / "access", "Europe/Berlin");
  EXPECT_TRUE(early.loading());
  early.setTimeZone("America/New_York");
  for (const char* folder : {"few", "many"})
    EXPECT_EQ(placed(early, folder, newYorkDay, inNewYork), inNewYork) << folder;
}

}  // namespace
}  // namespace orvane::platform
