#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DayModelFixture.h"
#include "Orvane/app/App.h"
#include "Orvane/bridge/BridgeDayModel.h"
#include "Orvane/calendar/CalendarStore.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/NoSpareDescriptor.h"
#include "TestSupport/Spin.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using Notice = DayModel::Notice;
using test::ids;

// The day model on the real calendar store over a calendars folder holding one meeting,
// "Review" at 12:00-13:00 on the test day.
class DayModelOnCalendars : public test::DayModelTest {
 protected:
  fs::path root = dir / "calendars";
  std::unique_ptr<CalendarStore> calendars;

  void SetUp() override {
    fs::create_directories(root / "work");
    test::writeFile(root / "work" / "displayname", "Work");
    // 12:00 in Berlin is 11:00 UTC in March.
    test::writeFile(root / "work" / "review.ics",
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                    "BEGIN:VEVENT\r\nUID:review-1\r\nDTSTAMP:20250301T000000Z\r\n"
                    "DTSTART:20250310T110000Z\r\nDTEND:20250310T120000Z\r\n"
                    "SUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    test::writeFile(dir / "access", "granted\n");
    Date storeNow = at(8);
    platform::Clock clock = [storeNow] { return storeNow; };
    calendars = std::make_unique<CalendarStore>(
        defaults, std::make_unique<platform::EventStore>(clock, root, dir / "access", "Europe/Berlin"), clock,
        cal);
    model = std::make_unique<DayModel>(*calendars, at(8), WorkHours(), Preferences(ClockStyle::twentyFour),
                                       cal, defaults, &scheduler);
    QObject::connect(model.get(), &DayModel::track,
                     [this](const AnalyticsEvent& e) { tracked.push_back(e); });
  }

  // The .ics files of the "Time blocks" folder.
  std::vector<fs::path> blockFiles() const {
    for (const auto& folder : fs::directory_iterator(root)) {
      std::ifstream name(folder.path() / "displayname");
      std::string title;
      std::getline(name, title);
      if (title != "Time blocks") continue;
      std::vector<fs::path> files;
      for (const auto& f : fs::directory_iterator(folder.path()))
        if (f.path().extension() == ".ics") files.push_back(f.path());
      return files;
    }
    return {};
  }
  std::string meetingID() const {
    for (const DayEvent& e : model->events())
      if (e.kind == DayEvent::Kind::meeting) return e.id;
    return {};
  }
};

TEST_F(DayModelOnCalendars, BookMergeMoveAndRefuse) {
  auto first = test::answered(model->addRequested("Focus", at(9), at(10)));
  ASSERT_TRUE(first) << first.refusal().message();
  EXPECT_EQ(blockFiles().size(), 1u);

  // A touching namesake merges into the new block, which keeps its id.
  auto second = test::answered(model->addRequested("focus ", at(10), at(11)));
  ASSERT_TRUE(second) << second.refusal().message();
  EXPECT_NE(second.value().id, first.value().id);
  EXPECT_EQ(second.value().interval(), DateInterval(at(9), at(11)));
  EXPECT_EQ(second.value().title, "focus");
  EXPECT_EQ(blockFiles().size(), 1u);
  std::string id = second.value().id;

  auto moved = test::answered(model->moveRequested(id, at(13), at(15)));
  ASSERT_TRUE(moved) << moved.refusal().message();
  EXPECT_EQ(moved.value(), DayEvent(id, "focus", at(13), at(15), DayEvent::Kind::block));

  struct Row {
    const char* name;
    DayModel::RequestResult got;
    Refusal want;
  } rows[] = {
      {"unknown id", test::answered(model->moveRequested("nope", at(9), at(10))), Refusal::notFound()},
      {"a meeting", test::answered(model->moveRequested(meetingID(), at(9), at(10))), Refusal::notABlock()},
      {"empty title", test::answered(model->addRequested("", at(9), at(10))), Refusal::emptyTitle()},
      {"end before start", test::answered(model->addRequested("Mail", at(10), at(9))),
       Refusal::endBeforeStart()},
      {"too short", test::answered(model->addRequested("Mail", at(9), at(9, 5))), Refusal::tooShort()},
      {"outside today", test::answered(model->addRequested("Mail", at(23), at(25))), Refusal::outsideToday()},
      {"overlap", test::answered(model->addRequested("Mail", at(11, 30), at(12, 30))),
       Refusal::overlap("Review")},
      {"moved onto the meeting", test::answered(model->moveRequested(id, at(12), at(13))),
       Refusal::overlap("Review")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.got);
    EXPECT_EQ(r.got.refusal(), r.want);
  }
  EXPECT_EQ(blockFiles().size(), 1u);
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::blockAdded(AnalyticsEvent::Source::ai),
                                                  AnalyticsEvent::blockAdded(AnalyticsEvent::Source::ai),
                                                  AnalyticsEvent::blockMoved(AnalyticsEvent::Source::ai)}));
}

TEST_F(DayModelOnCalendars, DeleteUndoAndDeleteAgain) {
  std::string id = test::answered(model->addRequested("Write", at(9), at(10))).value().id;
  model->select(id);
  model->deleteSelected();
  // The file goes on a worker; the notice comes with the answer.
  EXPECT_TRUE(test::spinUntil([&] { return model->notice().has_value(); }));
  EXPECT_TRUE(blockFiles().empty());
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->kind, Notice::Kind::removed);

  scheduler.advance(2);
  model->undo();
  ASSERT_TRUE(test::spinUntil([&] { return model->events().size() == 2u; }));
  ASSERT_EQ(blockFiles().size(), 1u);
  ASSERT_EQ(model->events().size(), 2u);
  const DayEvent& restored = model->events()[0];
  EXPECT_NE(restored.id, id);
  EXPECT_EQ(restored.title, "Write");
  EXPECT_EQ(restored.interval(), DateInterval(at(9), at(10)));

  auto gone = test::answered(model->deleteRequested(restored.id));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone.value().title, "Write");
  EXPECT_TRUE(blockFiles().empty());
  EXPECT_FALSE(model->notice());
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{meetingID()}));
}

TEST_F(DayModelOnCalendars, ABlockRemovedBehindTheModelsBackFailsVisibly) {
  std::string id = test::answered(model->addRequested("Write", at(9), at(10))).value().id;
  model->select(id);
  fs::remove(blockFiles().at(0));
  model->deleteSelected();
  EXPECT_TRUE(test::spinUntil([&] { return model->notice().has_value(); }));
  EXPECT_EQ(model->notice(), Notice::failed("That block is gone from Calendar."));
  EXPECT_EQ(ids(model->events()), (std::vector<std::string>{meetingID()}));  // the day as it really is
}

// The line, the panel and the bridge read one value of the day, which the model takes over
// whole: reading an unchanged calendar again keeps it (and tells nobody), a change elsewhere
// brings a new one to all three, and a value handed out never changes under its holder.
TEST_F(DayModelOnCalendars, TheLineThePanelAndTheBridgeShareOneDay) {
  BridgeDayModel bridge(*model, [this] { return at(8); });
  model->reload();
  BlockStore::Day first = model->sharedEvents();
  ASSERT_EQ(first->size(), 1u);
  auto sharedByAll = [&](const BlockStore::Day& day) {
    EXPECT_EQ(model->sharedEvents(), day);
    EXPECT_EQ(model->displayed(), day) << "the line and the panel draw this";
    EXPECT_EQ(bridge.value().events, day) << "the bridge writes this out";
  };
  sharedByAll(first);

  test::SignalLog log(*model);
  for (int i = 0; i < 3; ++i) model->reload();
  EXPECT_TRUE(log.names.empty());
  sharedByAll(first);

  test::writeFile(root / "work" / "standup.ics",
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                  "BEGIN:VEVENT\r\nUID:standup-1\r\nDTSTAMP:20250301T000000Z\r\n"
                  "DTSTART:20250310T090000Z\r\nDTEND:20250310T091500Z\r\n"
                  "SUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  QObject::connect(calendars.get(), &CalendarStore::changed, model.get(), [this] { model->reload(); });
  ASSERT_TRUE(test::spinUntil([&] { return model->events().size() == 2; }));
  EXPECT_EQ(log.names, (std::vector<std::string>{"events"}));
  EXPECT_NE(model->sharedEvents(), first);
  sharedByAll(model->sharedEvents());
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().title, "Review");

  // A draft shows in the line and the panel only, made once for as long as it stands.
  model->beginDrag();
  model->dragNew(at(14), at(15));
  ASSERT_TRUE(model->draft());
  BlockStore::Day drafted = model->displayed();
  EXPECT_EQ(drafted->size(), 3u);
  EXPECT_EQ(model->displayed(), drafted);
  EXPECT_EQ(bridge.value().events->size(), 2u);
  model->cancelDraft();
  sharedByAll(model->sharedEvents());
}

// Outside edits reach the day through the folder watcher; where it cannot be set up (here: no
// file descriptor is left for it, as when the per-user inotify limit is reached), the clock's
// tick reads the day again instead.
TEST_F(DayModelOnCalendars, WithoutAWatcherTheTickReadsTheDayAgain) {
  for (bool watcherFails : {false, true}) {
    SCOPED_TRACE(watcherFails ? "no watcher" : "watcher");
    auto noDescriptor = watcherFails ? std::make_unique<test::NoSpareDescriptor>() : nullptr;
    platform::Clock clock = [this] { return at(8); };
    auto source = std::make_unique<platform::EventStore>(clock, root, dir / "access", "Europe/Berlin");
    noDescriptor.reset();
    EXPECT_EQ(source->watched(), !watcherFails);

    model.reset();
    calendars = std::make_unique<CalendarStore>(defaults, std::move(source), clock, cal);
    model = std::make_unique<DayModel>(*calendars, at(8), WorkHours(), Preferences(ClockStyle::twentyFour),
                                       cal, defaults, &scheduler);
    model->reload();
    ASSERT_EQ(model->events().size(), 1u);
    std::string title = model->events()[0].title;

    // Edited elsewhere: same size, so only the watcher or a fresh look sees it.
    std::string text = test::readFile(root / "work" / "review.ics");
    std::string next = title == "Review" ? "Wiever" : "Review";
    text.replace(text.find("SUMMARY:" + title), 8 + title.size(), "SUMMARY:" + next);
    test::writeFile(root / "work" / "review.ics", text);

    AppDelegate::tickModel(*model, at(8, 0) + 15);
    // With a watcher the edit waits for the change notification; without one the tick read it.
    EXPECT_EQ(model->events()[0].title, watcherFails ? next : title);
  }
}

// When the system's zone changes while running, the day follows it, and so do the events that
// name no zone: a floating lunch at 12:00 is 12:00 in the new zone, a meeting in UTC stays put.
TEST_F(DayModelOnCalendars, FloatingEventsFollowTheNewZone) {
  test::writeFile(root / "work" / "lunch.ics",
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                  "BEGIN:VEVENT\r\nUID:lunch-1\r\nDTSTAMP:20250301T000000Z\r\n"
                  "DTSTART:20250310T120000\r\nDTEND:20250310T130000\r\n"
                  "SUMMARY:Lunch\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  auto startOf = [&](const std::string& title) -> std::optional<Date> {
    for (const DayEvent& e : model->events())
      if (e.title == title) return e.start;
    return std::nullopt;
  };
  model->reload();
  EXPECT_EQ(startOf("Lunch"), at(12));
  EXPECT_EQ(startOf("Review"), at(12));

  Calendar tokyo("Asia/Tokyo");
  model->setCalendar(tokyo);
  model->reload();
  EXPECT_EQ(startOf("Lunch"), test::at(tokyo, 2025, 3, 10, 12));
  EXPECT_EQ(startOf("Review"), at(12));
}

}  // namespace
}  // namespace orvane
