#pragma once
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "OrvaneCore/bridge/BridgeParsing.h"
#include "OrvaneCore/bridge/BridgeWire.h"
#include "OrvaneCore/day/Pending.h"

namespace orvane {

class BridgeConnection;

// How much one client may hold of the bridge.
struct BridgeLimits {
  // Connections whose requests are still arriving; more wait in the kernel's queue.
  int maxConnections = 256;
  // Time to send the whole request, and then to take the whole reply.
  std::chrono::milliseconds deadline{10000};
  // A connection is closed to make room for a newcomer only once it has had this long: since it
  // was accepted when it has not sent a head with the secret, since its last byte when it has.
  std::chrono::milliseconds idleGrace{500};
  // Time to send the request's head: a real client sends it at once.
  std::chrono::milliseconds headDeadline{2000};
};

// The connections of the local bridge: listens on 127.0.0.1 only, reads each connection's
// request as it arrives, hands a complete one to the handler, answers and closes. One request
// per connection.
//
// Resources are bounded: at most `maxConnections` are reading their requests at once. While
// that many are, a newcomer takes the place of one that has had `idleGrace`, or else waits in
// the kernel's queue; the first to go are those that have not sent a head, then those whose
// head lacks the secret, so callers without it never starve the connector. A trusted request
// makes room only once it has sent nothing for `idleGrace`. A connection that has not sent its
// head within `headDeadline`, its whole request within `deadline`, or not taken its whole reply
// within `deadline` after it was answered, is closed.
class BridgeListener : public QObject {
  Q_OBJECT
 public:
  using Limits = BridgeLimits;
  // The whole response's bytes for a complete request, at once or later (a write waits for the
  // calendar); meanwhile the listener serves other connections.
  using Handler = std::function<Pending<std::string>(const HTTPRequest&)>;

  explicit BridgeListener(Handler handler, Limits limits = {}, QObject* parent = nullptr);
  ~BridgeListener() override;

  // Listens on 127.0.0.1 at `port` (0: any free port). On failure, `error` says why.
  bool listen(quint16 port, QString* error = nullptr);
  quint16 port() const;
  int openConnections() const { return int(connections_.size()); }
  // While `busy` says so (the calendar is still being read), complete requests wait, for at
  // most `maxHold`, and are then handed to the handler.
  void holdRequestsWhile(std::function<bool()> busy, std::chrono::milliseconds maxHold);
  // Whether a request's head carries the secret; without it, no head does.
  void trustHeadsBy(std::function<bool(const HTTPRequest& head)> trusted);

 signals:
  // The listener stopped accepting connections.
  void failed(const QString& error);

 private:
  void accept();
  void readFrom(BridgeConnection* c);
  // Answers once the handler has; a connection that is gone by then gets nothing.
  void answer(BridgeConnection* c, const Pending<std::string>& response);
  void answer(BridgeConnection* c, const std::string& response);
  void drop(BridgeConnection* c);
  void answerHeld();
  // Closes the connections whose time is up, lets waiting newcomers in, and waits for the next
  // time something is due.
  void sweep();
  int reading() const;
  // When `c` may make room for a newcomer.
  std::chrono::steady_clock::time_point mayGoAt(const BridgeConnection& c) const;
  // The reading connection that makes room for a newcomer now, if any.
  BridgeConnection* roomMaker(std::chrono::steady_clock::time_point now) const;

  Handler handler_;
  Limits limits_;
  std::function<bool()> busy_;
  std::function<bool(const HTTPRequest&)> trusted_;
  std::chrono::milliseconds maxHold_{0};
  QTimer holdTimer_;
  QTimer sweepTimer_;
  QTcpServer server_;
  std::list<std::unique_ptr<BridgeConnection>> connections_;  // oldest first
  // The last reply sent: callers asking for the same day share its bytes.
  std::shared_ptr<const std::string> lastReply_;
};

}  // namespace orvane
