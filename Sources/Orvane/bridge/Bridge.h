#pragma once
#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OrvaneCore/bridge/BridgeParsing.h"
#include "OrvaneCore/bridge/BridgeRoutes.h"
#include "OrvaneCore/bridge/BridgeWire.h"

class QTcpSocket;

namespace orvane {

class DayModel;

// The connector's secret, kept in the settings folder.
namespace BridgeWire {

// The file in the settings folder that holds the connector's secret.
inline constexpr const char* secretFileName = "bridge-token";
// The installation's secret: read from `folder`, or made from 256 random bits of the operating
// system and written there readable by the user alone. A file that others can read, or that
// does not hold a secret, is replaced. Throws std::system_error when it can be neither read nor
// written.
std::string loadOrCreateSecret(const std::filesystem::path& folder);

}  // namespace BridgeWire

// How much one client may hold of the bridge.
struct BridgeLimits {
  int maxConnections = 64;
  std::chrono::milliseconds deadline{10000};
};

// The connections of the local bridge: listens on 127.0.0.1 only, reads each connection's
// request as it arrives, hands a complete one to the handler, answers and closes. One request
// per connection.
//
// Resources are bounded: at most `maxConnections` are open (a new one closes the oldest one
// that has not delivered a whole request, or waits for room when every one has), and a
// connection that has not sent a whole request before `deadline` is closed without a reply.
class BridgeListener : public QObject {
  Q_OBJECT
 public:
  using Limits = BridgeLimits;
  using Handler = std::function<BridgeReply(const HTTPRequest&)>;
  // A handler that gives the whole response's bytes itself.
  using WireHandler = std::function<std::string(const HTTPRequest&)>;

  explicit BridgeListener(Handler handler, Limits limits = {}, QObject* parent = nullptr);
  explicit BridgeListener(WireHandler handler, Limits limits = {}, QObject* parent = nullptr);
  ~BridgeListener() override;

  // Listens on 127.0.0.1 at `port` (0: any free port). On failure, `error` says why.
  bool listen(quint16 port, QString* error = nullptr);
  quint16 port() const;
  int openConnections() const { return int(connections_.size()); }
  // While `busy` says so (the calendar is still being read), complete requests wait, for at
  // most `maxHold`, and are answered once it is done.
  void holdRequestsWhile(std::function<bool()> busy, std::chrono::milliseconds maxHold);

 signals:
  // The listener stopped accepting connections.
  void failed(const QString& error);

 private:
  struct Connection;
  void accept();
  void readFrom(Connection* c);
  void answer(Connection* c, const std::string& response);
  void drop(Connection* c);
  void answerHeld();
  // Closes the connections whose time is up, and waits for the next one's.
  void closeOverdue();
  void armDeadline();
  // Whether the bytes that have arrived on the connection, read or not, make a whole request.
  bool holdsRequest(const Connection& c);

  WireHandler handler_;
  Limits limits_;
  std::function<bool()> busy_;
  std::chrono::milliseconds maxHold_{0};
  QTimer* holdTimer_ = nullptr;
  QTimer deadline_;
  QTcpServer server_;
  std::list<std::unique_ptr<Connection>> connections_;  // oldest first
  std::vector<char> peekBuffer_;
};

// Where and how the bridge runs; the defaults are the application's.
struct BridgeSettings {
  quint16 port = 47613;  // 0: any free port
  // Where the connector's secret lives; empty: the program's settings folder.
  std::filesystem::path secretFolder;
  // The current time; empty: the wall clock.
  std::function<Date()> clock;
  BridgeLimits limits;
};

// The local HTTP bridge for AI tools: GET /api/v1/today, POST /api/v1/blocks,
// PUT and DELETE /api/v1/blocks/{id}, answered from and through the day model.
class Bridge : public QObject {
  Q_OBJECT
 public:
  static constexpr quint16 defaultPort = 47613;

  explicit Bridge(DayModel& model, BridgeSettings settings = {}, QObject* parent = nullptr);
  ~Bridge() override;

  // Creates the secret and starts listening; a failure is logged and the program runs on
  // without the bridge.
  bool start();
  quint16 port() const { return settings_.port; }
  int openConnections() const { return listener_ ? listener_->openConnections() : 0; }

  // One trusted or untrusted request, as the listener hands it over.
  BridgeReply handle(const HTTPRequest& request);

 private:
  class Day;

  DayModel& model_;
  BridgeSettings settings_;
  std::string secret_;
  std::unique_ptr<Day> day_;
  std::unique_ptr<BridgeListener> listener_;
};

}  // namespace orvane
