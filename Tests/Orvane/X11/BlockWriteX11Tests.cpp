// A block write that waits for its calendar leaves the program taking clicks: the wait is queued,
// never a loop that holds input back.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <memory>
#include <string>

#include "Orvane/calendar/CalendarStore.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/TempDir.h"
#include "X11Support.h"

namespace orvane {
namespace {

// Counts the presses that reach it; the answer to the write reads this count to tell whether the
// click was handled during the wait.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(BlockWriteX11, AClickIsTakenWhileABlockWriteWaitsForItsCalendar) {
  REQUIRE_X11();
  if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "calendars");
  test::writeFile(dir.path() / "access", "granted\n");
  platform::UserDefaults defaults{"com.vantor", dir.path() / "config"};
  // The blocks live in the desktop's calendars, which have not joined and will not.
  defaults.set(CalendarStore::blocksCalendarKey, PropertyValue(std::string("eds-away")));
  // A fixed clock, so the block's hour, one to two hours after now, does not depend on when the
  // test runs.
  Date now(1742040000);
  platform::Clock clock = [now] { return now; };
  CalendarStore store(defaults,
                      std::make_unique<platform::EventStore>(clock, dir.path() / "calendars",
                                                             dir.path() / "access", "Europe/Berlin"),
                      clock, Calendar("Europe/Berlin"));

  PressCounter target;
  target.setGeometry(200, 200, 300, 200);
  target.show();
  ASSERT_TRUE(test::waitFor([&] { return target.windowHandle() && target.windowHandle()->isExposed(); }));
  QPoint centre = target.mapToGlobal(target.rect().center());
  // Fired from the event loop 200 ms on, while the write is still waiting; --sync makes xdotool
  // wait until the pointer has moved before it clicks.
  QTimer::singleShot(200, [centre] {
    test::run({"xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click",
               "1"});
  });
  // -1 means the write has not answered yet; the wait below ends once the answer stores a count of
  // zero or more.
  int pressesAtAnswer = -1;
  std::string refusal;
  store.addBlock("Focus", DateInterval(now + 3600, now + 7200)).then([&](const WriteResult& written) {
    pressesAtAnswer = target.presses;
    refusal = written.message();
  });
  ASSERT_TRUE(test::waitFor([&] { return pressesAtAnswer >= 0; }, 15000));
  // One press already counted when the refusal arrives means the click was handled while the write
  // waited, not after it.
  EXPECT_EQ(pressesAtAnswer, 1) << "the click is taken while the write waits";
  EXPECT_EQ(refusal, CalendarStore::unreachableMessage);
}

}  // namespace
}  // namespace orvane
