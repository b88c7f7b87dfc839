#pragma once
// A day model on an in-memory store, a driven scheduler and a temporary settings domain,
// on Monday 10 March 2025 in Berlin.
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "Orvane/day/DayModel.h"
#include "Orvane/top/PanelState.h"
#include "TestSupport/ManualScheduler.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WallClock.h"

namespace orvane::test {

// Records the model's notifications by name, in order, and the panel state's when given.
class SignalLog {
 public:
  explicit SignalLog(DayModel& model, PanelState* panel = nullptr);
  int count(const std::string& name) const;
  std::vector<std::string> names;

 private:
  QObject context_;  // disconnects everything when the log goes
};

inline std::vector<std::string> ids(const std::vector<DayEvent>& events) {
  std::vector<std::string> out;
  for (const DayEvent& e : events) out.push_back(e.id);
  return out;
}

class DayModelTest : public ::testing::Test {
 protected:
  Calendar cal{"Europe/Berlin"};
  TempDir dir;
  platform::UserDefaults defaults{"com.vantor", dir.path()};
  MemoryStore store;
  ManualScheduler scheduler;
  std::vector<AnalyticsEvent> tracked;
  std::unique_ptr<DayModel> model;
  // What the panel shows beyond the day, for the views and the flow under test.
  PanelState panel;

  // A wall-clock time of the test day; hours past 23 run into the next days.
  Date at(int hour, int minute = 0) const { return test::at(cal, 2025, 3, 10, hour, minute); }
  DayEvent meeting(std::string id, int h0, int m0, int h1, int m1, std::string title = "Standup") const {
    return DayEvent(std::move(id), std::move(title), at(h0, m0), at(h1, m1), DayEvent::Kind::meeting);
  }
  DayEvent block(std::string id, std::string title, int h0, int m0, int h1, int m1) const {
    return DayEvent(std::move(id), std::move(title), at(h0, m0), at(h1, m1), DayEvent::Kind::block);
  }
  void make(Date now, WorkHours workHours = WorkHours(540, 1080)) {
    model = std::make_unique<DayModel>(store, now, workHours, Preferences(ClockStyle::twentyFour), cal,
                                       defaults, &scheduler);
    QObject::connect(model.get(), &DayModel::track, [this](const AnalyticsEvent& e) { tracked.push_back(e); });
  }
};

}  // namespace orvane::test
