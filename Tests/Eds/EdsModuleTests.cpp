// The desktop-calendar module as the program loads it: a Qt plugin whose object is the
// program's own interface, and a store whose changes reach the program's CalendarSource.
#include <gtest/gtest.h>

#include <QPluginLoader>
#include <memory>
#include <string>

#include "EdsPeer.h"
#include "EdsTestSupport.h"
#include "Platform/calendar/EdsLoader.h"
#include "TestSupport/Spin.h"
#include "TestSupport/WallClock.h"

namespace orvane {
namespace {

using platform::CalendarSource;

TEST(EdsModule, LoadsThroughQtsPluginLoaderAsTheProgramsDesktopCalendarInterface) {
  REQUIRE_EDS();
  QPluginLoader loader(QStringLiteral(VANTOR_EDS_MODULE_PATH));
  QObject* root = loader.instance();
  ASSERT_NE(root, nullptr) << loader.errorString().toStdString();
  // The plugin's root object has to implement the program's DesktopCalendarModule interface.
  EXPECT_NE(qobject_cast<platform::DesktopCalendarModule*>(root), nullptr);

  std::string whyNot;
  // On failure load returns null and puts the reason in whyNot, as the last test checks.
  std::unique_ptr<platform::DesktopCalendar> source = platform::EdsLoader::load(
      VANTOR_EDS_MODULE_PATH, [] { return test::utc(2026, 12, 16, 8); }, whyNot);
  ASSERT_TRUE(source) << whyNot;
  QObject* object = source.get();
  // Casting back through QObject has to give the same pointer, so the loaded source is the
  // program's CalendarSource.
  EXPECT_EQ(qobject_cast<CalendarSource*>(object), source.get());
  EXPECT_EQ(source->idPrefix(), "eds-");
  int changes = 0;
  // Connecting before start lets changes emitted during the first load be counted.
  QObject::connect(source.get(), &CalendarSource::changed, [&] { ++changes; });
  source->start();
  auto personal = [&] {
    for (const auto& c : source->calendars())
      if (c.id == "system-calendar") return true;
    return false;
  };
  // system-calendar is EDS's built-in personal calendar, so its presence shows the first load
  // finished.
  EXPECT_TRUE(test::spinUntil([&] { return !source->loading() && personal(); }, 20000));
  EXPECT_GT(changes, 0) << "changes reach the program's signal";
}

// The store inside the module keeps the time the program hands its source, not a clock of its own.
TEST(EdsModule, AWriteStampsTheProgramsClock) {
  REQUIRE_EDS();
  const Date now = test::utc(2026, 12, 16, 8, 30);
  std::string whyNot;
  std::unique_ptr<platform::DesktopCalendar> source = platform::EdsLoader::load(
      VANTOR_EDS_MODULE_PATH, [now] { return now; }, whyNot);
  ASSERT_TRUE(source) << whyNot;
  std::string calendar = test::EdsPeer::addCalendar("Stamped");
  source->start();
  // The lambda answers as soon as the new calendar is listed, and is true only if loading has also
  // ended.
  ASSERT_TRUE(test::spinUntil(
      [&] {
        for (const auto& c : source->calendars())
          if (c.id == calendar) return !source->loading();
        return false;
      },
      20000));
  // answerOf is handed failed("no answer") as the value to use in place of the write's answer.
  platform::WriteResult added =
      test::answerOf(source->addEvent(calendar, "Focus",
                                      DateInterval(test::utc(2026, 12, 16, 10), test::utc(2026, 12, 16, 11))),
                     platform::WriteResult::failed("no answer"));
  ASSERT_TRUE(added) << added.message();
  // Exactly one event with a DTSTAMP equal to now's seconds shows that the stamp came from the
  // lambda.
  EXPECT_EQ(test::EdsPeer::stamps(calendar), std::vector<long long>{(long long)now.seconds});
  test::EdsPeer::removeCalendar(calendar);
}

TEST(EdsModule, AFileThatIsNoStoreIsRefused) {
  std::string whyNot;
  // No file exists at this path, so loading fails and must give a reason.
  EXPECT_FALSE(platform::EdsLoader::load(
      "/nonexistent/vantor-eds.so", [] { return Date(); }, whyNot));
  EXPECT_FALSE(whyNot.empty());
}

}  // namespace
}  // namespace orvane
