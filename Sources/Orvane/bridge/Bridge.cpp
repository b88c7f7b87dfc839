#include "Orvane/bridge/Bridge.h"

#include "Orvane/bridge/BridgeDayModel.h"
#include "Orvane/day/DayModel.h"
#include "Platform/system/SystemLog.h"
#include "Platform/system/UserDefaults.h"

namespace orvane {

Bridge::Bridge(DayModel& model, platform::Clock clock, BridgeSettings settings, QObject* parent)
    : QObject(parent), model_(model), settings_(std::move(settings)) {
  if (settings_.secretFolder.empty()) settings_.secretFolder = platform::UserDefaults::defaultFolder();
  day_ = std::make_unique<BridgeDayModel>(model_, std::move(clock));
}

Bridge::~Bridge() = default;

bool Bridge::start() {
  if (listener_ || retry_.isActive()) return listener_ != nullptr;
  try {
    secret_ = BridgeSecret::loadOrCreate(settings_.secretFolder);
  } catch (const std::exception& e) {
    platform::logError(std::string("Vantor bridge could not start: ") + e.what());
    return false;
  }
  if (listen()) return true;
  retry_.setInterval(settings_.listenRetry);
  connect(&retry_, &QTimer::timeout, this, [this] {
    if (listen()) retry_.stop();
  });
  retry_.start();
  return false;
}

bool Bridge::listen() {
  auto listener = std::make_unique<BridgeListener>(
      [this](const HTTPRequest& r) { return BridgeRoutes::respond(r, settings_.port, secret_, *day_); },
      settings_.limits);
  QString error;
  if (!listener->listen(settings_.port, &error)) {
    // Said once: the port is tried again until it is free.
    if (!retry_.isActive())
      platform::logError("Vantor bridge could not start: " + error.toStdString() +
                         ". Trying again every few seconds.");
    return false;
  }
  connect(listener.get(), &BridgeListener::failed, this,
          [](const QString& e) { platform::logError("Vantor bridge: " + e.toStdString()); });
  // The first requests after start wait until the calendar has been read; one still waiting
  // after the hold is told to come back (never answered from part of the calendar).
  listener->holdRequestsWhile([this] { return model_.store().loading(); }, settings_.readingHold);
  // The connector's requests never wait behind callers without the secret.
  listener->trustHeadsBy(
      [this](const HTTPRequest& head) { return head.isTrustedLocalCall(settings_.port, secret_); });
  settings_.port = listener->port();  // the port asked for, or the one given for 0
  listener_ = std::move(listener);
  return true;
}

}  // namespace orvane
