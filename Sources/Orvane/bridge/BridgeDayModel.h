#pragma once
#include <QObject>
#include <QThreadPool>
#include <functional>

#include "OrvaneCore/bridge/BridgeRoutes.h"

namespace orvane {

class DayModel;

// The day model as the bridge's routes see it.
class BridgeDayModel : public BridgeDay {
 public:
  // `clock` is the current time, which a request brings the model's clock up to.
  BridgeDayModel(DayModel& model, std::function<Date()> clock);

  State refresh() override;
  Date now() const override;
  const Calendar& calendar() const override;
  WorkHours workHours() const override;
  const std::vector<DayEvent>& events() const override;
  BridgeWire::DayValue value() const override;
  // Written on a worker thread: a day of thousands of events costs this thread a pointer.
  Pending<std::string> dayResponse() override;
  Pending<Result<DayEvent>> add(const std::string& title, Date start, Date end) override;
  Pending<Result<DayEvent>> move(const std::string& id, Date start, Date end) override;
  Pending<Result<DayEvent>> remove(const std::string& id) override;

 private:
  DayModel& model_;
  std::function<Date()> clock_;
  // Where finished answers are handed back to this thread; it outlives the workers.
  QObject home_;
  // Declared last, so it ends first: waits for the answers being written.
  QThreadPool workers_;
};

}  // namespace orvane
