/*
 * Checks that QtScheduler runs work only later, through the Qt event loop. Dropping the returned
 * handle cancels the work, and work may reset its own handle while it runs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "Orvane/day/Scheduler.h"
#include "TestSupport/Spin.h"

namespace orvane {
namespace {

using test::spinUntil;

TEST(QtScheduler, RunsLaterUnlessTheHandleIsGone) {
  QtScheduler scheduler;
  int ran = 0, cancelled = 0;
  std::unique_ptr<ScheduledWork> kept = scheduler.after(0.02, [&] { ++ran; });
  // The handle is reset at once, so this work never runs, even though its 0.01 s delay ends before
  // the kept one's.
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
