#pragma once
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneCore/bridge/BridgeParsing.h"

class QTcpSocket;

namespace orvane {

// One client of the bridge: its request as the bytes arrive, then its reply on the way out.
// Each connection has its own time: to send its request's head, the whole request, and then to
// take its reply. A Qt object so that an answer that comes later can take it as its context
// (Pending::then): the answer for a connection that closed meanwhile goes nowhere.
class BridgeConnection : public QObject {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Phase {
    reading,    // its request is still arriving
    held,       // its request is complete and waits for the calendars
    answering,  // its request is with the handler, which answers once the calendar has
    writing,    // answered; the reply is on its way out
  };

  // How it stands while its request arrives, in the order connections make room for others.
  enum class Standing {
    noHead,     // its request's head has not arrived
    untrusted,  // its head does not carry the secret
    trusted,
  };

  // Takes the socket; it is closed and deleted with the connection. Its head must arrive within
  // `headDeadline`, the whole request within `deadline`.
  BridgeConnection(QTcpSocket* socket, TimePoint now, std::chrono::milliseconds headDeadline,
                   std::chrono::milliseconds deadline);
  ~BridgeConnection() override;

  QTcpSocket& socket() const { return *socket_; }
  Phase phase() const { return phase_; }

  // Reads what has arrived. Incomplete while the request is still coming (or nothing came).
  HTTPRequest::ParseResult read(TimePoint now);
  // The request's head, once it has arrived (its body may still be coming).
  const HTTPRequest* head() const { return reader_.head(); }
  // Whether the head carries the secret, as the listener found once it arrived.
  void judge(bool trusted) { trusted_ = trusted; }
  bool judged() const { return trusted_.has_value(); }
  Standing standing() const {
    if (!head()) return Standing::noHead;
    return trusted_.value_or(false) ? Standing::trusted : Standing::untrusted;
  }
  // Whether bytes have arrived that it has not read yet (after a stall of the event loop, a
  // prompt client's request may still wait there).
  bool hasUnread() const;
  // When it was accepted, and when the last byte arrived (or it was accepted).
  TimePoint accepted() const { return accepted_; }
  TimePoint lastByte() const { return lastByte_; }
  // When it is closed, unless done before; none while its request is held.
  std::optional<TimePoint> due() const { return due_; }

  void hold(HTTPRequest request, TimePoint now);
  const std::optional<HTTPRequest>& held() const { return held_; }
  TimePoint heldSince() const { return heldSince_; }
  HTTPRequest takeHeld();
  // Waits for the handler's answer: the calendar's own deadline bounds it.
  void awaitAnswer();

  // Sends the reply and closes once it is out. The reply has `deadline` to leave: a client
  // that does not read it uses up its own time, nobody else's. The reply's bytes may be
  // shared with other connections; each hands the socket a little at a time.
  void answer(std::shared_ptr<const std::string> response, TimePoint now, std::chrono::milliseconds deadline);
  // Hands the socket more of the reply as it takes it (on the socket's bytesWritten).
  void pump();

 private:
  QTcpSocket* socket_;
  HTTPRequest::Reader reader_;
  std::optional<bool> trusted_;
  Phase phase_ = Phase::reading;
  std::optional<HTTPRequest> held_;
  TimePoint heldSince_;
  TimePoint accepted_;
  TimePoint lastByte_;
  std::chrono::milliseconds deadline_;
  std::optional<TimePoint> due_;
  std::shared_ptr<const std::string> reply_;
  std::size_t sent_ = 0;  // handed to the socket
  bool handedOver_ = false;
};

}  // namespace orvane
