#include "Orvane/bridge/BridgeDayModel.h"

#include <cmath>

#include "Orvane/day/DayModel.h"

namespace orvane {

BridgeDayModel::BridgeDayModel(DayModel& model, std::function<Date()> clock)
    : model_(model), clock_(std::move(clock)) {
  // Callers ask one at a time; two threads keep a second caller from waiting behind the first.
  // Idle ones end.
  workers_.setMaxThreadCount(2);
}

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

BridgeWire::DayValue BridgeDayModel::value() const {
  return {model_.now(), model_.calendar(), model_.workHours(), model_.sharedEvents()};
}

Pending<std::string> BridgeDayModel::dayResponse() {
  Pending<std::string> out;
  workers_.start([day = value(), out, home = &home_]() mutable {
    std::string bytes = BridgeWire::dayResponse(day);
    // The answer is given on the thread that asked, which alone touches `out` from here on.
    QMetaObject::invokeMethod(
        home, [out = std::move(out), bytes = std::move(bytes)]() mutable { out.resolve(std::move(bytes)); },
        Qt::QueuedConnection);
  });
  return out;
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
