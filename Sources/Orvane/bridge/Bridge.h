#pragma once
#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Orvane/bridge/BridgeListener.h"
#include "Orvane/bridge/BridgeSecret.h"
#include "OrvaneCore/bridge/BridgeRoutes.h"
#include "Platform/system/Clock.h"

namespace orvane {

class DayModel;
class BridgeDayModel;

// Where and how the bridge runs; the defaults are the application's.
struct BridgeSettings {
  quint16 port = 47613;  // 0: any free port
  // Where the connector's secret lives; empty: the program's settings folder.
  std::filesystem::path secretFolder;
  BridgeLimits limits;
  // How long a request waits for the calendars' first reading before it is told to come back.
  std::chrono::milliseconds readingHold{5000};
  // How often a port that is taken (the fixed port lies in the kernel's range for outgoing
  // connections) is tried again.
  std::chrono::milliseconds listenRetry{3000};
};

// The local HTTP bridge for AI tools: GET /api/v1/today, POST /api/v1/blocks,
// PUT and DELETE /api/v1/blocks/{id}, answered from and through the day model.
class Bridge : public QObject {
  Q_OBJECT
 public:
  static constexpr quint16 defaultPort = 47613;

  // `clock` is the program's: a request brings the model's time up to it.
  Bridge(DayModel& model, platform::Clock clock, BridgeSettings settings = {}, QObject* parent = nullptr);
  ~Bridge() override;

  // Creates the secret and starts listening; false when it does not listen yet. A port that
  // is taken is tried again every `listenRetry`, logged once; without a secret the program
  // runs on without the bridge.
  bool start();
  quint16 port() const { return settings_.port; }
  int openConnections() const { return listener_ ? listener_->openConnections() : 0; }

 private:
  bool listen();

  DayModel& model_;
  BridgeSettings settings_;
  std::string secret_;
  std::unique_ptr<BridgeDayModel> day_;
  std::unique_ptr<BridgeListener> listener_;
  QTimer retry_;
};

}  // namespace orvane
