/*
 * Checks the Qt-backed scheduler. Work given to `after` runs only from the event loop, never
 * inside the call itself. Resetting the returned handle before the work runs keeps it from
 * running. The work may also drop its own handle while it runs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "Orvane/Scheduler.h"

namespace orvane {
namespace {

// Runs the event loop until `done` or two seconds have passed.
template <class Done>
void spinUntil(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(QtScheduler, RunsLaterUnlessTheHandleIsGone) {
  QtScheduler scheduler;
  int ran = 0, cancelled = 0;
  std::unique_ptr<ScheduledWork> kept = scheduler.after(0.02, [&] { ++ran; });
  // The handle is reset at once, so this shorter delay must never run, even though it is due
  // before `kept`.
  scheduler.after(0.01, [&] { ++cancelled; }).reset();
  EXPECT_EQ(ran, 0);  // never at once
  spinUntil([&] { return ran > 0; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(cancelled, 0);
}

TEST(QtScheduler, WorkMayDropItsOwnHandle) {
  QtScheduler scheduler;
  std::unique_ptr<ScheduledWork> handle;
  bool ran = false;
  handle = scheduler.after(0, [&] {
    handle.reset();
    ran = true;
  });
  spinUntil([&] { return ran; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace orvane
