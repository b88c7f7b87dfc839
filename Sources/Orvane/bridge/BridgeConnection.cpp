#include "Orvane/bridge/BridgeConnection.h"

#include <sys/ioctl.h>

#include <QTcpSocket>
#include <algorithm>

namespace orvane {
namespace {

constexpr std::size_t kChunk = 16384;

}  // namespace

BridgeConnection::BridgeConnection(QTcpSocket* socket, TimePoint now, std::chrono::milliseconds headDeadline,
                                   std::chrono::milliseconds deadline)
    : socket_(socket),
      accepted_(now),
      lastByte_(now),
      deadline_(deadline),
      due_(now + std::min(headDeadline, deadline)) {
  // What arrives is taken into the reader at once, a chunk at a time: the socket's own buffer
  // need hold no more than that.
  socket_->setReadBufferSize(qint64(kChunk));
}

BridgeConnection::~BridgeConnection() {
  socket_->disconnect();
  socket_->abort();
  socket_->deleteLater();
}

HTTPRequest::ParseResult BridgeConnection::read(TimePoint now) {
  char chunk[kChunk];
  while (phase_ == Phase::reading && socket_->bytesAvailable() > 0) {
    qint64 n = socket_->read(chunk, sizeof chunk);
    if (n <= 0) break;
    lastByte_ = now;
    bool hadHead = head() != nullptr;
    const HTTPRequest::ParseResult& result = reader_.feed(std::string_view(chunk, std::size_t(n)));
    // Once the head is there, the rest of the request has the rest of the whole time.
    if (!hadHead && head()) due_ = accepted_ + deadline_;
    if (result.kind != HTTPRequest::ParseResult::Case::incomplete) return result;
  }
  return HTTPRequest::ParseResult::incomplete();
}

bool BridgeConnection::hasUnread() const {
  int queued = 0;
  return socket_->bytesAvailable() > 0 ||
         (::ioctl(int(socket_->socketDescriptor()), FIONREAD, &queued) == 0 && queued > 0);
}

void BridgeConnection::hold(HTTPRequest request, TimePoint now) {
  phase_ = Phase::held;
  held_ = std::move(request);
  heldSince_ = now;
  due_.reset();
}

void BridgeConnection::awaitAnswer() {
  phase_ = Phase::answering;
  due_.reset();
}

HTTPRequest BridgeConnection::takeHeld() {
  HTTPRequest request = std::move(*held_);
  held_.reset();
  return request;
}

void BridgeConnection::answer(std::shared_ptr<const std::string> response, TimePoint now,
                              std::chrono::milliseconds deadline) {
  phase_ = Phase::writing;
  due_ = now + deadline;
  reply_ = std::move(response);
  pump();
}

void BridgeConnection::pump() {
  // Enough in the socket's own buffer to keep the kernel's full, no more: a caller that does
  // not read holds a small piece of a large reply, not a copy of it.
  constexpr qint64 kAhead = 256 * 1024;
  if (!reply_ || handedOver_) return;
  while (sent_ < reply_->size() && socket_->bytesToWrite() < kAhead) {
    qint64 n = std::min<qint64>(kAhead, qint64(reply_->size() - sent_));
    socket_->write(reply_->data() + sent_, n);
    sent_ += std::size_t(n);
  }
  if (sent_ < reply_->size()) return;
  handedOver_ = true;
  // Closes once the reply is written; `disconnected` then ends the connection.
  socket_->disconnectFromHost();
}

}  // namespace orvane
