/*
 * Checks that AppDelegate::tickModel always moves the model's clock forward, but reads the store
 * again only when the access permission changed or the first tick of a new day arrives.
 */
#include <gtest/gtest.h>

#include "DayModelFixture.h"
#include "Orvane/app/App.h"

namespace orvane {
namespace {

using test::DayModelTest;

TEST_F(DayModelTest, TickReloadsOnlyOnANewDayOrAChangedPermission) {
  store.items = {meeting("m", 10, 0, 11, 0)};
  make(at(10, 0));
  model->reload();
  store.items.push_back(meeting("n", 12, 0, 13, 0));  // waits for the change notification

  AppDelegate::tickModel(*model, at(10, 15));
  EXPECT_EQ(model->now(), at(10, 15));
  EXPECT_EQ(model->events().size(), 1u);

  store.setAccess(Access::denied);  // changed in the system's settings
  AppDelegate::tickModel(*model, at(10, 30));
  EXPECT_EQ(model->access(), Access::denied);
  EXPECT_TRUE(model->events().empty());

  store.setAccess(Access::granted);
  model->reload();
  store.items = {meeting("t", 24 + 9, 0, 24 + 10, 0)};
  // at(24, 0) plus five seconds is just past midnight, so this tick reads the next day and finds
  // only "t".
  AppDelegate::tickModel(*model, at(24, 0) + 5);  // the first tick after midnight
  EXPECT_EQ(test::ids(model->events()), (std::vector<std::string>{"t"}));
}

}  // namespace
}  // namespace orvane
