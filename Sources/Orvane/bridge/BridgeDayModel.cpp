#include "Orvane/bridge/BridgeDayModel.h"

#include <cmath>

#include "Orvane/day/DayModel.h"

namespace orvane {

BridgeDayModel::BridgeDayModel(DayModel& model, std::function<Date()> clock)
    : model_(model), clock_(std::move(clock)) {}

BridgeDay::State BridgeDayModel::refresh() {
  // The day model's clock moves only every few seconds, so a request right after midnight
  // would belong to the old day. Within one minute nothing the bridge reads or books can
  // change with the clock, and publishing the same minute again would only repaint.
  Date now = clock_();
  if (std::floor(now.seconds / 60) != std::floor(model_.now().seconds / 60)) model_.setNow(now);
  model_.reload();
  if (model_.access() != Access::granted) return State::closed;
  return model_.store().loading() ? State::reading : State::ready;
}

Date BridgeDayModel::now() const {
  return model_.now();
}

const Calendar& BridgeDayModel::calendar() const {
  return model_.calendar();
}

WorkHours BridgeDayModel::workHours() const {
  return model_.workHours();
}

const std::vector<DayEvent>& BridgeDayModel::events() const {
  return model_.events();
}

Pending<Result<DayEvent>> BridgeDayModel::add(const std::string& title, Date start, Date end) {
  return model_.addRequested(title, start, end);
}

Pending<Result<DayEvent>> BridgeDayModel::move(const std::string& id, Date start, Date end) {
  return model_.moveRequested(id, start, end);
}

Pending<Result<DayEvent>> BridgeDayModel::remove(const std::string& id) {
  return model_.deleteRequested(id);
}

}  // namespace orvane
