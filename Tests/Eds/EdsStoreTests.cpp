// The desktop's calendar store layer against a real EDS: its own expansion, the filters' raw
// material, writes of one occurrence seen by another client, and changes made elsewhere.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "EdsPeer.h"
#include "EdsTestSupport.h"
#include "Platform/calendar/EdsStore.h"
#include "TestSupport/Spin.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

// What a write answered, once it has; a failure when it never does.
platform::WriteResult written(const Pending<platform::WriteResult>& write) {
  return test::answerOf(write, platform::WriteResult::failed("no answer"));
}

using platform::EdsStore;
using test::EdsPeer;
using test::spinUntil;

double utc(int y, int mo, int d, int h = 0, int mi = 0) { return test::utc(y, mo, d, h, mi).seconds; }

const char* berlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// A zone only this calendar defines (three hours east of UTC, no daylight time).
const char* office =
    "BEGIN:VTIMEZONE\r\nTZID:Office Time\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
    "DTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

std::string calendar(const std::string& body) {
  return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nMETHOD:PUBLISH\r\n") + berlin + office +
         body + "END:VCALENDAR\r\n";
}

// Wednesdays 10:00-11:00 Berlin from 2 December 2026; 9 December left out; 16 December moved
// to 14:00-15:00.
const char* weekly =
    "BEGIN:VEVENT\r\nUID:weekly-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Standup\r\n"
    "DTSTART;TZID=Europe/Berlin:20261202T100000\r\nDTEND;TZID=Europe/Berlin:20261202T110000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=6\r\nEXDATE;TZID=Europe/Berlin:20261209T100000\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:weekly-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Standup (moved)\r\n"
    "RECURRENCE-ID;TZID=Europe/Berlin:20261216T100000\r\n"
    "DTSTART;TZID=Europe/Berlin:20261216T140000\r\nDTEND;TZID=Europe/Berlin:20261216T150000\r\nEND:VEVENT\r\n";

const char* others =
    "BEGIN:VEVENT\r\nUID:cancelled-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Off\r\nSTATUS:CANCELLED\r\n"
    "DTSTART:20261216T120000Z\r\nDTEND:20261216T123000Z\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:allday-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Holiday\r\n"
    "DTSTART;VALUE=DATE:20261216\r\nDTEND;VALUE=DATE:20261217\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:office-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Office\r\n"
    "DTSTART;TZID=Office Time:20261216T090000\r\nDURATION:PT45M\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:invite-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Invite\r\n"
    "DTSTART:20261216T160000Z\r\nDTEND:20261216T170000Z\r\n"
    "ATTENDEE;PARTSTAT=DECLINED:mailto:Me@Example.org\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:you@example.org\r\n"
    "END:VEVENT\r\n";

std::string at(const std::string& title, double s, double e) {
  return title + "@" + std::to_string((long long)s) + "-" + std::to_string((long long)e);
}

class EdsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_EDS();
    store = std::make_unique<EdsStore>([] { return test::utc(2026, 12, 16, 8); }, "Europe/Berlin");
    QObject::connect(store.get(), &EdsStore::changed, [this] { ++changes; });
    store->start();
    ASSERT_TRUE(spinUntil([&] { return store->connected(); }, 20000));
  }

  // Registry uids are plain letters, digits and dashes, so the calendar id is the uid itself.
  std::string idOf(const std::string& sourceUid) { return sourceUid; }

  bool has(const std::string& sourceUid) {
    for (const auto& c : store->calendars())
      if (c.id == idOf(sourceUid)) return true;
    return false;
  }

  // The store's answer once the series it found missing have been expanded (off this thread).
  std::vector<platform::CalendarSource::Event> events(DateInterval in, const std::string& sourceUid) {
    spinUntil(
        [&] {
          store->events(in, idOf(sourceUid));
          return !store->loading();
        },
        10000);
    return store->events(in, idOf(sourceUid));
  }

  // "SUMMARY@start-end" of the store's occurrences in one calendar, as EdsPeer lists them.
  std::vector<std::string> day(const std::string& sourceUid, double from, double to) {
    std::vector<std::string> out;
    for (const auto& e : events(DateInterval(Date(from), Date(to)), sourceUid))
      out.push_back(at(e.title, e.start.seconds, e.end.seconds));
    std::sort(out.begin(), out.end());
    return out;
  }

  // A second store whose calls into EDS have 1 s, connected.
  std::unique_ptr<EdsStore> hastyStore() {
    auto hasty = std::make_unique<EdsStore>([] { return test::utc(2026, 12, 16, 8); }, "Europe/Berlin", 1000);
    hasty->start();
    spinUntil([&] { return !hasty->loading() && hasty->connected(); }, 20000);
    return hasty;
  }

  // The calendar factory and its helpers stopped (the source registry runs on).
  std::vector<pid_t> stopFactory() {
    pid_t registry = test::edsSession().owner(test::EdsSession::registryName);
    std::vector<pid_t> stopped;
    for (pid_t pid : test::edsSession().busClients())
      if (pid != registry && kill(pid, SIGSTOP) == 0) stopped.push_back(pid);
    return stopped;
  }

  std::unique_ptr<EdsStore> store;
  int changes = 0;
};

TEST_F(EdsStoreTest, ReadsADayThroughEdsExpansionWithZonesExdatesAndMovedOccurrences) {
  std::string work = EdsPeer::addCalendar("Work", "#3584e4");
  EdsPeer::import(work, calendar(std::string(weekly) + others));
  ASSERT_TRUE(spinUntil([&] { return has(work) && day(work, utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)).size() == 5; }, 20000))
      << ::testing::PrintToString(day(work, utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)));

  struct Row {
    const char* what;
    double from, to;
    std::vector<std::string> expected;
  } rows[] = {
      {"the moved occurrence, a cancelled, an all-day, a zone of the calendar's own, an invitation",
       utc(2026, 12, 15, 23), utc(2026, 12, 16, 23),
       {at("Holiday", utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)), at("Invite", utc(2026, 12, 16, 16), utc(2026, 12, 16, 17)),
        at("Off", utc(2026, 12, 16, 12), utc(2026, 12, 16, 12, 30)), at("Office", utc(2026, 12, 16, 6), utc(2026, 12, 16, 6, 45)),
        at("Standup (moved)", utc(2026, 12, 16, 13), utc(2026, 12, 16, 14))}},
      {"the left-out date", utc(2026, 12, 8, 23), utc(2026, 12, 9, 23), {}},
      {"a plain occurrence", utc(2026, 12, 22, 23), utc(2026, 12, 23, 23),
       {at("Standup", utc(2026, 12, 23, 9), utc(2026, 12, 23, 10))}},
      {"after the count", utc(2027, 1, 12, 23), utc(2027, 1, 13, 23), {}},
  };
  for (const Row& r : rows) EXPECT_EQ(day(work, r.from, r.to), r.expected) << r.what;
  // EDS itself agrees on the day (the all-day date aside, which it leaves without a zone).
  std::vector<std::string> timed = rows[0].expected;
  timed.erase(timed.begin());
  std::vector<std::string> peer =
      EdsPeer::occurrences(work, (long long)utc(2026, 12, 15, 23), (long long)utc(2026, 12, 16, 23));
  ASSERT_FALSE(peer.empty());
  EXPECT_EQ(peer[0].rfind("Holiday@", 0), 0u);
  peer.erase(peer.begin());
  EXPECT_EQ(peer, timed);

  // Who "me" is: the calendar's account names no address, so the folders' addresses count.
  auto declined = [&] {
    for (const auto& e : events(DateInterval::withDuration(Date(utc(2026, 12, 15, 23)), 86400), work))
      if (e.title == "Invite") return e.declined;
    return false;
  };
  EXPECT_FALSE(declined());
  store->setFallbackOwners({"me@example.org"});
  EXPECT_TRUE(declined());
  store->setFallbackOwners({"you@example.org"});
  EXPECT_FALSE(declined()) << "only the first attendee that is the user decides";
  for (const auto& e : events(DateInterval::withDuration(Date(utc(2026, 12, 15, 23)), 86400), work)) {
    EXPECT_EQ(e.allDay, e.title == "Holiday") << e.title;
    EXPECT_EQ(e.cancelled, e.title == "Off") << e.title;
    EXPECT_EQ(e.id.find('/'), std::string::npos);
  }
  for (const auto& c : store->calendars())
    if (c.id == idOf(work)) {
      EXPECT_EQ(c.title, "Work");
      EXPECT_EQ(c.color, "#3584e4");
      EXPECT_TRUE(c.writable);
    }
  EdsPeer::removeCalendar(work);
  EXPECT_TRUE(spinUntil([&] { return !has(work); }, 10000)) << "a removed calendar leaves";
  EXPECT_TRUE(day(work, utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)).empty());
}

// The registry names them in the user's language; their uids are fixed.
TEST_F(EdsStoreTest, AFreshProfileListsPersonalWritableAndBirthdaysReadOnly) {
  std::map<std::string, bool> writable;
  spinUntil(
      [&] {
        writable.clear();
        for (const auto& c : store->calendars()) writable[c.id] = c.writable;
        return writable.count(idOf("system-calendar")) && writable.count(idOf("birthdays"));
      },
      20000);
  ASSERT_EQ(writable.count(idOf("system-calendar")), 1u);
  EXPECT_TRUE(writable[idOf("system-calendar")]);
  ASSERT_EQ(writable.count(idOf("birthdays")), 1u);
  EXPECT_FALSE(writable[idOf("birthdays")]);
}

TEST_F(EdsStoreTest, WritesOneOccurrenceOnlyAndAnotherClientSeesItAtOnce) {
  std::string cal = EdsPeer::addCalendar("Writes");
  EdsPeer::import(cal, calendar(weekly));
  double from = utc(2026, 12, 22, 23), to = utc(2026, 12, 23, 23);
  ASSERT_TRUE(spinUntil([&] { return day(cal, from, to).size() == 1; }, 20000));

  auto first = [&](double dayStart) {
    return events(DateInterval::withDuration(Date(dayStart), 86400), cal).at(0).id;
  };
  // Move the occurrence of 23 December; the others stay.
  ASSERT_TRUE(written(
      store->moveEvent(first(from), DateInterval(Date(utc(2026, 12, 23, 15)), Date(utc(2026, 12, 23, 16))))));
  std::vector<std::string> moved{at("Standup", utc(2026, 12, 23, 15), utc(2026, 12, 23, 16))};
  EXPECT_EQ(day(cal, from, to), moved) << "read back at once";
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)from, (long long)to), moved) << "EDS's time index";
  std::vector<std::string> week2{at("Standup", utc(2026, 12, 30, 9), utc(2026, 12, 30, 10))};
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)utc(2026, 12, 29, 23), (long long)utc(2026, 12, 30, 23)), week2);
  // Moved again: the detached occurrence changes, still only it.
  std::string id = first(from);
  ASSERT_TRUE(
      written(store->moveEvent(id, DateInterval(Date(utc(2026, 12, 23, 16)), Date(utc(2026, 12, 23, 17))))));
  moved = {at("Standup", utc(2026, 12, 23, 16), utc(2026, 12, 23, 17))};
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)from, (long long)to), moved);
  EXPECT_EQ(first(from), id) << "an occurrence keeps its id when moved";

  // Delete the occurrence of 30 December; its neighbours stay.
  ASSERT_TRUE(written(store->removeEvent(first(utc(2026, 12, 29, 23)))));
  EXPECT_TRUE(day(cal, utc(2026, 12, 29, 23), utc(2026, 12, 30, 23)).empty());
  EXPECT_TRUE(EdsPeer::occurrences(cal, (long long)utc(2026, 12, 29, 23), (long long)utc(2026, 12, 30, 23)).empty());
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)from, (long long)to), moved);
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)utc(2027, 1, 5, 23), (long long)utc(2027, 1, 6, 23)).size(), 1u);

  // A new event, moved and deleted.
  platform::WriteResult added = written(store->addEvent(
      idOf(cal), "Deep work", DateInterval(Date(utc(2026, 12, 23, 6)), Date(utc(2026, 12, 23, 7)))));
  ASSERT_TRUE(added) << added.message();
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)from, (long long)to).size(), 2u);
  ASSERT_TRUE(written(
      store->moveEvent(added.id(), DateInterval(Date(utc(2026, 12, 23, 7)), Date(utc(2026, 12, 23, 8))))));
  std::vector<std::string> both{at("Deep work", utc(2026, 12, 23, 7), utc(2026, 12, 23, 8)), moved[0]};
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)from, (long long)to), both);
  EXPECT_EQ(day(cal, from, to), both);
  ASSERT_TRUE(written(store->removeEvent(added.id())));
  EXPECT_EQ(EdsPeer::occurrences(cal, (long long)from, (long long)to), moved);
  EXPECT_EQ(day(cal, from, to), moved);
  EXPECT_EQ(written(store->removeEvent(added.id())).message(), "That event is gone from the calendar.");
  EdsPeer::removeCalendar(cal);
}

TEST_F(EdsStoreTest, ChangesMadeByAnotherClientArriveAsOneChange) {
  std::string cal = EdsPeer::addCalendar("Elsewhere");
  ASSERT_TRUE(spinUntil([&] { return has(cal); }, 20000));
  double from = utc(2026, 12, 15, 23), to = utc(2026, 12, 16, 23);
  EXPECT_TRUE(day(cal, from, to).empty());
  int before = changes;
  EdsPeer::import(cal, calendar("BEGIN:VEVENT\r\nUID:new-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Lunch\r\n"
                                "DTSTART:20261216T110000Z\r\nDTEND:20261216T120000Z\r\nEND:VEVENT\r\n"));
  EXPECT_TRUE(spinUntil([&] { return day(cal, from, to).size() == 1; }, 10000));
  EXPECT_GT(changes, before);
  EdsPeer::removeCalendar(cal);
}

// A burst another client makes arrives over many slices while the day is shown at a steady
// pace; what came last, a removal behind the burst, is in the day all the same, and so is a
// change that comes right after the day was shown.
TEST_F(EdsStoreTest, ABurstOfChangesElsewhereIsShownWholeWithWhatCameLast) {
  std::string cal = EdsPeer::addCalendar("Burst");
  ASSERT_TRUE(spinUntil([&] { return has(cal); }, 20000));
  double from = utc(2026, 12, 15, 23), to = utc(2026, 12, 16, 23);
  EXPECT_TRUE(day(cal, from, to).empty());
  const int count = 3000;
  std::string body;
  for (int i = 0; i < count; ++i)
    body += "BEGIN:VEVENT\r\nUID:burst-" + std::to_string(i) +
            "\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Burst " + std::to_string(i) +
            "\r\nDTSTART:20261216T100000Z\r\nDTEND:20261216T110000Z\r\nEND:VEVENT\r\n";
  EdsPeer::import(cal, calendar(body));
  EdsPeer::remove(cal, "burst-" + std::to_string(count - 1));
  auto whole = [&](std::size_t size, const std::string& gone) {
    std::vector<platform::CalendarSource::Event> got = events(DateInterval(Date(from), Date(to)), cal);
    return got.size() == size &&
           std::none_of(got.begin(), got.end(), [&](const auto& e) { return e.title == gone; });
  };
  EXPECT_TRUE(spinUntil([&] { return whole(count - 1, "Burst 2999"); }, 20000))
      << events(DateInterval(Date(from), Date(to)), cal).size();
  EdsPeer::remove(cal, "burst-0");
  EdsPeer::remove(cal, "burst-1");
  EXPECT_TRUE(spinUntil([&] { return whole(count - 3, "Burst 1"); }, 10000))
      << events(DateInterval(Date(from), Date(to)), cal).size();
  EdsPeer::removeCalendar(cal);
}

// A series that ends on a date, the commonest kind there is, in every form UNTIL takes: each
// is read (none may hold the reading up) and ends where its UNTIL says.
TEST_F(EdsStoreTest, SeriesThatEndOnADateAreReadAndEndThere) {
  std::string cal = EdsPeer::addCalendar("Courses");
  ASSERT_TRUE(spinUntil([&] { return has(cal); }, 20000));
  EdsPeer::import(
      cal, calendar("BEGIN:VEVENT\r\nUID:until-utc\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Zoned\r\n"
                    "DTSTART;TZID=Europe/Berlin:20261130T100000\r\nDTEND;TZID=Europe/Berlin:20261130T110000\r\n"
                    "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20261218T000000Z\r\nEND:VEVENT\r\n"
                    "BEGIN:VEVENT\r\nUID:until-date\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Dated\r\n"
                    "DTSTART;VALUE=DATE:20261201\r\nRRULE:FREQ=WEEKLY;UNTIL=20261215\r\nEND:VEVENT\r\n"
                    "BEGIN:VEVENT\r\nUID:until-floating\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Floating\r\n"
                    "DTSTART:20261201T080000\r\nDTEND:20261201T083000\r\n"
                    "RRULE:FREQ=DAILY;UNTIL=20261216T080000\r\nEND:VEVENT\r\n"));
  struct Row {
    const char* what;
    double from, to;
    std::vector<std::string> expected;
  } rows[] = {
      {"the last day of each", utc(2026, 12, 15, 23), utc(2026, 12, 16, 23),
       {at("Floating", utc(2026, 12, 16, 7), utc(2026, 12, 16, 7, 30)),
        at("Zoned", utc(2026, 12, 16, 9), utc(2026, 12, 16, 10))}},
      {"a date series on its last date", utc(2026, 12, 14, 23), utc(2026, 12, 15, 23),
       {at("Dated", utc(2026, 12, 14, 23), utc(2026, 12, 15, 23)),
        at("Floating", utc(2026, 12, 15, 7), utc(2026, 12, 15, 7, 30))}},
      {"after every end", utc(2026, 12, 17, 23), utc(2026, 12, 18, 23), {}},
  };
  for (const Row& r : rows)
    EXPECT_TRUE(spinUntil([&] { return day(cal, r.from, r.to) == r.expected; }, 10000))
        << r.what << ": " << ::testing::PrintToString(day(cal, r.from, r.to));
  EdsPeer::removeCalendar(cal);
}

// The user's zone changes while running: floating times, dates and a floating series with a
// moved occurrence follow it; UTC and zoned times stay where they are.
TEST_F(EdsStoreTest, FloatingTimesAndDatesFollowAZoneChange) {
  std::string cal = EdsPeer::addCalendar("Travels");
  ASSERT_TRUE(spinUntil([&] { return has(cal); }, 20000));
  EdsPeer::import(
      cal,
      calendar(
          "BEGIN:VEVENT\r\nUID:floating-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Floating\r\n"
          "DTSTART:20261216T100000\r\nDTEND:20261216T110000\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:allday-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Holiday\r\n"
          "DTSTART;VALUE=DATE:20261216\r\nDTEND;VALUE=DATE:20261217\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:daily-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Daily\r\n"
          "DTSTART:20261214T080000\r\nDTEND:20261214T083000\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:daily-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Moved\r\n"
          "RECURRENCE-ID:20261216T080000\r\nDTSTART:20261216T120000\r\nDTEND:20261216T123000\r\n"
          "END:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:utc-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:UTC\r\n"
          "DTSTART:20261216T140000Z\r\nDTEND:20261216T150000Z\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:zoned-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Zoned\r\n"
          "DTSTART;TZID=Europe/Berlin:20261216T120000\r\nDTEND;TZID=Europe/Berlin:20261216T130000\r\n"
          "END:VEVENT\r\n"));
  double from = utc(2026, 12, 16), to = utc(2026, 12, 18);
  auto expect = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string utcAt = at("UTC", utc(2026, 12, 16, 14), utc(2026, 12, 16, 15));
  const std::string zonedAt = at("Zoned", utc(2026, 12, 16, 11), utc(2026, 12, 16, 12));
  std::vector<std::string> berlin =
      expect({at("Floating", utc(2026, 12, 16, 9), utc(2026, 12, 16, 10)),
              at("Holiday", utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)),
              at("Moved", utc(2026, 12, 16, 11), utc(2026, 12, 16, 11, 30)),
              at("Daily", utc(2026, 12, 17, 7), utc(2026, 12, 17, 7, 30)), utcAt, zonedAt});
  EXPECT_TRUE(spinUntil([&] { return day(cal, from, to) == berlin; }, 10000))
      << ::testing::PrintToString(day(cal, from, to));

  // New York is five hours behind UTC in December; the occurrence the moved one replaces is
  // still left out, at its new time, and the series is expanded again.
  store->setTimeZone("America/New_York");
  std::vector<std::string> newYork =
      expect({at("Floating", utc(2026, 12, 16, 15), utc(2026, 12, 16, 16)),
              at("Holiday", utc(2026, 12, 16, 5), utc(2026, 12, 17, 5)),
              at("Moved", utc(2026, 12, 16, 17), utc(2026, 12, 16, 17, 30)),
              at("Daily", utc(2026, 12, 17, 13), utc(2026, 12, 17, 13, 30)), utcAt, zonedAt});
  EXPECT_TRUE(spinUntil([&] { return day(cal, from, to) == newYork; }, 10000))
      << ::testing::PrintToString(day(cal, from, to));
  EdsPeer::removeCalendar(cal);
}

// Each change another client makes moves the event in the day it reads: nothing is left behind
// on the day it left, a long event shows on every day it covers, a longer series goes on.
TEST_F(EdsStoreTest, ChangesMadeElsewhereMoveEventsBetweenDays) {
  std::string cal = EdsPeer::addCalendar("Moves");
  auto lunch = [](const char* day) {
    return std::string("BEGIN:VEVENT\r\nUID:lunch-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Lunch\r\nDTSTART:") + day +
           "T110000Z\r\nDTEND:" + day + "T120000Z\r\nEND:VEVENT\r\n";
  };
  const char* trip =
      "BEGIN:VEVENT\r\nUID:trip-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Trip\r\n"
      "DTSTART:20261215T080000Z\r\nDTEND:20261218T080000Z\r\nEND:VEVENT\r\n";
  std::string shortened = weekly;
  shortened.replace(shortened.find("COUNT=6"), 7, "COUNT=3");
  double d16 = utc(2026, 12, 15, 23), d17 = utc(2026, 12, 16, 23), d23 = utc(2026, 12, 22, 23);
  std::string moved = at("Standup (moved)", utc(2026, 12, 16, 13), utc(2026, 12, 16, 14));
  std::string tripAt = at("Trip", utc(2026, 12, 15, 8), utc(2026, 12, 18, 8));

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> on16, on17, on23;
  } steps[] = {
      {"added", [&] { EdsPeer::import(cal, calendar(lunch("20261216") + trip + shortened)); },
       {at("Lunch", utc(2026, 12, 16, 11), utc(2026, 12, 16, 12)), moved, tripAt},
       {tripAt},
       {}},
      {"a single moved to the next day", [&] { EdsPeer::import(cal, calendar(lunch("20261217"))); },
       {moved, tripAt},
       {at("Lunch", utc(2026, 12, 17, 11), utc(2026, 12, 17, 12)), tripAt},
       {}},
      {"the series made longer", [&] { EdsPeer::import(cal, calendar(weekly)); },
       {moved, tripAt},
       {at("Lunch", utc(2026, 12, 17, 11), utc(2026, 12, 17, 12)), tripAt},
       {at("Standup", utc(2026, 12, 23, 9), utc(2026, 12, 23, 10))}},
      {"the long event removed", [&] { EdsPeer::remove(cal, "trip-1"); },
       {moved},
       {at("Lunch", utc(2026, 12, 17, 11), utc(2026, 12, 17, 12))},
       {at("Standup", utc(2026, 12, 23, 9), utc(2026, 12, 23, 10))}},
  };
  for (const Step& step : steps) {
    step.change();
    auto now = [&] {
      return std::vector{day(cal, d16, d17), day(cal, d17, d17 + 86400), day(cal, d23, d23 + 86400)};
    };
    std::vector<std::vector<std::string>> expected{step.on16, step.on17, step.on23};
    for (auto& e : expected) std::sort(e.begin(), e.end());
    EXPECT_TRUE(spinUntil([&] { return now() == expected; }, 10000))
        << step.what << ": " << ::testing::PrintToString(now());
  }
  // An endless series goes on past 2038.
  EdsPeer::import(cal, calendar("BEGIN:VEVENT\r\nUID:yearly-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Anniversary\r\n"
                                "DTSTART:20261216T100000Z\r\nDTEND:20261216T110000Z\r\nRRULE:FREQ=YEARLY\r\nEND:VEVENT\r\n"));
  std::vector<std::string> later{at("Anniversary", utc(2040, 12, 16, 10), utc(2040, 12, 16, 11))};
  EXPECT_TRUE(spinUntil([&] { return day(cal, utc(2040, 12, 15, 23), utc(2040, 12, 16, 23)) == later; }, 10000))
      << ::testing::PrintToString(day(cal, utc(2040, 12, 15, 23), utc(2040, 12, 16, 23)));
  EdsPeer::removeCalendar(cal);
}

// A rule with an occurrence every second since 1970 (any invitation can bring one) is expanded
// off this thread under the calendar folders' bounds: it is skipped, and the rest of the day
// arrives.
TEST_F(EdsStoreTest, ARuleTooDenseToExpandIsSkippedAndTheRestOfTheDayArrives) {
  std::string cal = EdsPeer::addCalendar("Dense");
  EdsPeer::import(
      cal,
      calendar("BEGIN:VEVENT\r\nUID:dense-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Every second\r\n"
               "DTSTART:19700101T000000Z\r\nDTEND:19700101T000001Z\r\nRRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:daily-1\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Daily\r\n"
               "DTSTART:20261201T100000Z\r\nDTEND:20261201T103000Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"));
  std::vector<std::string> daily{at("Daily", utc(2026, 12, 16, 10), utc(2026, 12, 16, 10, 30))};
  EXPECT_TRUE(
      spinUntil([&] { return day(cal, utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)) == daily; }, 20000))
      << ::testing::PrintToString(day(cal, utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)));
  EXPECT_FALSE(store->loading());
  EdsPeer::removeCalendar(cal);
}

// A calendar EDS calls read-only may keep a write in memory only, and lose it when EDS
// restarts: the write is refused before it reaches EDS, in the words used for any read-only
// calendar.
TEST_F(EdsStoreTest, AWriteToACalendarEdsCallsReadOnlyIsRefused) {
  ASSERT_TRUE(spinUntil([&] { return has("birthdays"); }, 20000));
  platform::WriteResult added = written(store->addEvent(
      idOf("birthdays"), "Focus", DateInterval(Date(utc(2026, 12, 16, 10)), Date(utc(2026, 12, 16, 11)))));
  EXPECT_FALSE(added);
  EXPECT_EQ(added.message(), "The calendar is read-only.");
  EXPECT_TRUE(day("birthdays", utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)).empty());
}

// EDS frozen past the deadline: the write is reported as failed, and when EDS runs again and
// does it after all, it is undone.
TEST_F(EdsStoreTest, AWriteReportedAsFailedNeverLandsLater) {
  std::string cal = EdsPeer::addCalendar("Late");
  ASSERT_TRUE(spinUntil([&] { return has(cal); }, 20000));
  std::unique_ptr<EdsStore> owned = hastyStore();
  EdsStore& hasty = *owned;
  ASSERT_TRUE(hasty.connected());
  DateInterval slot(Date(utc(2026, 12, 16, 10)), Date(utc(2026, 12, 16, 11)));
  std::string movedID = written(hasty.addEvent(idOf(cal), "Moved", slot)).id();
  ASSERT_FALSE(movedID.empty());

  std::vector<pid_t> stopped = stopFactory();
  ASSERT_FALSE(stopped.empty());
  platform::WriteResult added = written(hasty.addEvent(idOf(cal), "Too late", slot));
  platform::WriteResult moved = written(
      hasty.moveEvent(movedID, DateInterval(Date(utc(2026, 12, 16, 14)), Date(utc(2026, 12, 16, 15)))));
  for (pid_t pid : stopped) kill(pid, SIGCONT);
  EXPECT_FALSE(added);
  EXPECT_EQ(added.message(), "The calendar didn't answer in time.");
  EXPECT_FALSE(moved);

  // A write after them is answered after theirs, and their undoing is sent before it ends.
  ASSERT_TRUE(written(hasty.addEvent(idOf(cal), "On time", slot)));
  std::vector<std::string> expected{at("Moved", utc(2026, 12, 16, 10), utc(2026, 12, 16, 11)),
                                    at("On time", utc(2026, 12, 16, 10), utc(2026, 12, 16, 11))};
  auto peer = [&] {
    return EdsPeer::occurrences(cal, (long long)utc(2026, 12, 15, 23), (long long)utc(2026, 12, 16, 23));
  };
  EXPECT_TRUE(spinUntil([&] { return peer() == expected; }, 10000)) << ::testing::PrintToString(peer());
  EXPECT_TRUE(
      spinUntil([&] { return day(cal, utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)) == expected; }, 10000))
      << ::testing::PrintToString(day(cal, utc(2026, 12, 15, 23), utc(2026, 12, 16, 23)));
  EdsPeer::removeCalendar(cal);
}

// EDS does a move after it was reported as failed, and another program changes the event before
// that move is undone: the undo finds the event no longer as the move left it, and leaves the
// other program's change.
TEST_F(EdsStoreTest, UndoingALateWriteNeverOverwritesAChangeMadeElsewhereSince) {
  std::string cal = EdsPeer::addCalendar("Undone late");
  ASSERT_TRUE(spinUntil([&] { return has(cal); }, 20000));
  std::unique_ptr<EdsStore> owned = hastyStore();
  EdsStore& hasty = *owned;
  ASSERT_TRUE(hasty.connected());
  std::string id =
      written(hasty.addEvent(idOf(cal), "Planning",
                             DateInterval(Date(utc(2026, 12, 16, 10)), Date(utc(2026, 12, 16, 11)))))
          .id();
  ASSERT_FALSE(id.empty());
  std::string uid = id.substr(id.find('~') + 1);
  EdsPeer::Connection other(cal);

  std::vector<pid_t> stopped = stopFactory();
  ASSERT_FALSE(stopped.empty());
  Pending<platform::WriteResult> move =
      hasty.moveEvent(id, DateInterval(Date(utc(2026, 12, 16, 14)), Date(utc(2026, 12, 16, 15))));
  spinUntil([] { return false; }, 200);  // sent, and queued in EDS first
  std::thread edit([&] {
    other.import(calendar("BEGIN:VEVENT\r\nUID:" + uid +
                          "\r\nDTSTAMP:20261216T090000Z\r\nSUMMARY:Planning (moved by hand)\r\n"
                          "DTSTART:20261216T160000Z\r\nDTEND:20261216T170000Z\r\nEND:VEVENT\r\n"));
  });
  platform::WriteResult refused = written(move);
  for (pid_t pid : stopped) kill(pid, SIGCONT);
  edit.join();
  EXPECT_FALSE(refused);

  std::vector<std::string> byHand{at("Planning (moved by hand)", utc(2026, 12, 16, 16), utc(2026, 12, 16, 17))};
  auto peer = [&] {
    return EdsPeer::occurrences(cal, (long long)utc(2026, 12, 15, 23), (long long)utc(2026, 12, 16, 23));
  };
  spinUntil([] { return false; }, 2000);  // the undo would have run by now
  EXPECT_EQ(peer(), byHand);
  EdsPeer::removeCalendar(cal);
}

// The calendar factory dies with a move on its way: the answer comes from what EDS holds once
// it is reached again, and the calendar takes writes again.
TEST_F(EdsStoreTest, AWriteWhoseFactoryDiedIsAnsweredFromWhatEdsHolds) {
  std::string cal = EdsPeer::addCalendar("Factory died");
  ASSERT_TRUE(spinUntil([&] { return has(cal); }, 20000));
  DateInterval slot(Date(utc(2026, 12, 16, 10)), Date(utc(2026, 12, 16, 11)));
  std::string id = written(store->addEvent(idOf(cal), "Moved", slot)).id();
  ASSERT_FALSE(id.empty());
  pid_t factory = test::edsSession().owner(test::EdsSession::calendarName);
  ASSERT_GT(factory, 0);
  kill(factory, SIGSTOP);
  Pending<platform::WriteResult> move =
      store->moveEvent(id, DateInterval(Date(utc(2026, 12, 16, 14)), Date(utc(2026, 12, 16, 15))));
  spinUntil([] { return false; }, 200);
  kill(factory, SIGKILL);
  platform::WriteResult answer = written(move);
  auto day = [&] {
    return store->events(DateInterval(Date(utc(2026, 12, 15, 23)), Date(utc(2026, 12, 16, 23))), idOf(cal));
  };
  ASSERT_TRUE(spinUntil([&] { return !day().empty(); }, 20000)) << "connected again";
  std::vector<std::string> where{at("Moved", utc(2026, 12, 16, 10), utc(2026, 12, 16, 11))};
  if (answer) where = {at("Moved", utc(2026, 12, 16, 14), utc(2026, 12, 16, 15))};
  // Read by a client that connects afresh (this process's own libecal may keep the old factory's
  // name a while longer, which a synchronous call then waits on).
  EdsStore fresh([] { return test::utc(2026, 12, 16, 8); }, "Europe/Berlin");
  fresh.start();
  auto stored = [&] {
    std::vector<std::string> out;
    for (const auto& e :
         fresh.events(DateInterval(Date(utc(2026, 12, 15, 23)), Date(utc(2026, 12, 16, 23))), idOf(cal)))
      out.push_back(at(e.title, e.start.seconds, e.end.seconds));
    return out;
  };
  EXPECT_TRUE(spinUntil([&] { return !fresh.loading() && stored() == where; }, 20000))
      << ::testing::PrintToString(stored()) << " " << answer.message();
  // Writes land again (a first one may still meet a connection to the old factory).
  DateInterval noon(Date(utc(2026, 12, 16, 12)), Date(utc(2026, 12, 16, 13)));
  EXPECT_TRUE(spinUntil([&] { return !day().empty() && written(store->moveEvent(day()[0].id, noon)); }, 20000));
  EdsPeer::removeCalendar(cal);
}

TEST_F(EdsStoreTest, MakesALocalCalendarThatOtherProgramsList) {
  platform::WriteResult made = written(store->saveCalendar("Made here"));
  ASSERT_TRUE(made) << made.message();
  EXPECT_TRUE(has(made.id()));
  std::string uid = EdsPeer::calendarNamed("Made here");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(idOf(uid), made.id());
  EdsPeer::removeCalendar(uid);
}

}  // namespace
}  // namespace orvane
