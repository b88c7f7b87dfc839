#include "Orvane/bridge/BridgeListener.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <vector>

#include "Orvane/bridge/BridgeConnection.h"
#include "OrvaneCore/bridge/BridgeRoutes.h"
#include "Platform/system/PendingContext.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

// Connections Qt has accepted and not handed over yet; beyond them the kernel queues.
constexpr int kQtQueue = 16;
// Room in the kernel's queue for a burst of callers (it caps this at its own limit).
constexpr int kBacklog = 4096;

}  // namespace

BridgeListener::BridgeListener(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits) {
  server_.setMaxPendingConnections(kQtQueue);
  server_.setListenBacklogSize(kBacklog);
  connect(&server_, &QTcpServer::newConnection, this, &BridgeListener::accept);
  connect(&server_, &QTcpServer::acceptError, this,
          [this](QAbstractSocket::SocketError) { emit failed(server_.errorString()); });
  sweepTimer_.setSingleShot(true);
  connect(&sweepTimer_, &QTimer::timeout, this, &BridgeListener::sweep);
  holdTimer_.setInterval(10);
  connect(&holdTimer_, &QTimer::timeout, this, &BridgeListener::answerHeld);
}

BridgeListener::~BridgeListener() = default;

bool BridgeListener::listen(quint16 port, QString* error) {
  if (server_.listen(QHostAddress::LocalHost, port)) return true;
  if (error) *error = server_.errorString();
  return false;
}

quint16 BridgeListener::port() const {
  return server_.serverPort();
}

int BridgeListener::reading() const {
  return int(std::count_if(connections_.begin(), connections_.end(),
                           [](const auto& c) { return c->phase() == BridgeConnection::Phase::reading; }));
}

Clock::time_point BridgeListener::mayGoAt(const BridgeConnection& c) const {
  return (c.standing() == BridgeConnection::Standing::trusted ? c.lastByte() : c.accepted()) +
         limits_.idleGrace;
}

BridgeConnection* BridgeListener::roomMaker(Clock::time_point now) const {
  BridgeConnection* best = nullptr;
  for (const auto& c : connections_) {
    if (c->phase() != BridgeConnection::Phase::reading || mayGoAt(*c) > now) continue;
    // The lowest standing first, and of those the one silent longest; never one whose bytes
    // are there to be read.
    if ((!best || c->standing() < best->standing() ||
         (c->standing() == best->standing() && c->lastByte() < best->lastByte())) &&
        !c->hasUnread())
      best = c.get();
  }
  return best;
}

void BridgeListener::accept() {
  while (server_.hasPendingConnections()) {
    auto now = Clock::now();
    if (reading() >= limits_.maxConnections) {
      // Full: one that has had its fair time makes room. Otherwise the newcomer waits its turn
      // in the queue.
      BridgeConnection* leaving = roomMaker(now);
      if (!leaving) break;
      drop(leaving);
      continue;
    }
    QTcpSocket* socket = server_.nextPendingConnection();
    socket->setParent(nullptr);
    auto owned = std::make_unique<BridgeConnection>(socket, now, limits_.headDeadline, limits_.deadline);
    BridgeConnection* c = owned.get();
    connections_.push_back(std::move(owned));
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { readFrom(c); });
    connect(socket, &QTcpSocket::bytesWritten, this, [c] { c->pump(); });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError) {
      // Once answered, the reply may still be on its way out; the disconnect ends it.
      if (c->phase() != BridgeConnection::Phase::writing) drop(c);
    });
    readFrom(c);
  }
  sweep();
}

void BridgeListener::sweep() {
  auto now = Clock::now();
  std::vector<BridgeConnection*> overdue;
  for (const auto& c : connections_)
    if (c->due() && *c->due() <= now) overdue.push_back(c.get());
  for (BridgeConnection* c : overdue) drop(c);
  // The next moment something is due: a deadline, or, while newcomers wait, the moment a
  // connection may make room.
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  for (const auto& c : connections_)
    if (c->due()) consider(*c->due());
  if (server_.hasPendingConnections()) {
    if (reading() < limits_.maxConnections || roomMaker(now))
      QMetaObject::invokeMethod(this, &BridgeListener::accept, Qt::QueuedConnection);
    for (const auto& c : connections_)
      if (c->phase() == BridgeConnection::Phase::reading) consider(mayGoAt(*c));
  }
  if (!next) {
    sweepTimer_.stop();
    return;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
  sweepTimer_.start(std::max(wait, std::chrono::milliseconds(1)));
}

void BridgeListener::holdRequestsWhile(std::function<bool()> busy, std::chrono::milliseconds maxHold) {
  busy_ = std::move(busy);
  maxHold_ = maxHold;
}

void BridgeListener::trustHeadsBy(std::function<bool(const HTTPRequest&)> trusted) {
  trusted_ = std::move(trusted);
}

void BridgeListener::answerHeld() {
  bool busy = busy_ && busy_();
  bool waiting = false;
  auto now = Clock::now();
  std::vector<BridgeConnection*> due;
  for (const auto& c : connections_)
    if (c->held()) {
      if (!busy || now - c->heldSince() >= maxHold_)
        due.push_back(c.get());
      else
        waiting = true;
    }
  for (BridgeConnection* c : due) answer(c, handler_(c->takeHeld()));
  if (!waiting) holdTimer_.stop();
}

void BridgeListener::readFrom(BridgeConnection* c) {
  if (c->phase() != BridgeConnection::Phase::reading) return;
  HTTPRequest::ParseResult result = c->read(Clock::now());
  if (const HTTPRequest* head = c->head(); head && !c->judged()) c->judge(trusted_ && trusted_(*head));
  switch (result.kind) {
    case HTTPRequest::ParseResult::Case::incomplete:
      return;
    case HTTPRequest::ParseResult::Case::invalid:
      answer(c, BridgeWire::response(BridgeRoutes::invalid()));
      return;
    case HTTPRequest::ParseResult::Case::complete:
      if (busy_ && busy_()) {
        c->hold(std::move(result.request), Clock::now());
        holdTimer_.start();
        // Its place among the reading connections is free for a newcomer.
        if (server_.hasPendingConnections())
          QMetaObject::invokeMethod(this, &BridgeListener::accept, Qt::QueuedConnection);
        return;
      }
      answer(c, handler_(result.request));
      return;
  }
}

void BridgeListener::answer(BridgeConnection* c, const Pending<std::string>& response) {
  if (response.done()) return answer(c, response.result());
  c->awaitAnswer();
  // The client may leave meanwhile, and its connection go (the listener outlives its connections).
  response.then(c, [this, c](const std::string& bytes) { answer(c, bytes); });
}

void BridgeListener::answer(BridgeConnection* c, const std::string& response) {
  // Comparing costs a fraction of making the reply; the same bytes are then kept once however
  // many callers have not taken them yet, and copied only when they are new.
  if (!lastReply_ || *lastReply_ != response) lastReply_ = std::make_shared<const std::string>(response);
  c->answer(lastReply_, Clock::now(), limits_.deadline);
  // The connection may be gone already (a peer that left); its place is free either way.
  if (server_.hasPendingConnections())
    QMetaObject::invokeMethod(this, &BridgeListener::accept, Qt::QueuedConnection);
  if (!sweepTimer_.isActive()) sweep();
}

void BridgeListener::drop(BridgeConnection* c) {
  auto it =
      std::find_if(connections_.begin(), connections_.end(), [c](const auto& p) { return p.get() == c; });
  if (it == connections_.end()) return;
  std::unique_ptr<BridgeConnection> owned = std::move(*it);
  connections_.erase(it);
  owned.reset();
  // Connections that waited for room may come in now.
  if (server_.hasPendingConnections())
    QMetaObject::invokeMethod(this, &BridgeListener::accept, Qt::QueuedConnection);
}

}  // namespace orvane
