/*
 * Each connection's bytes gather in `buffers_` until a full request is there: the headers plus a
 * Content-Length body. The request is then recorded, and the next scripted reply decides whether
 * the socket is answered, aborted or parked in `held_` for `answer`. Everything runs from the
 * event loop, so tests spin it, for example with waitForRequests.
 */
#include "TestHTTPServer.h"

namespace orvane::test {

TestHTTPServer::TestHTTPServer() {
  // Port 0 lets the system pick a free loopback port, which `url` reads back from the server.
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

QUrl TestHTTPServer::url(const QString& path) const {
  return QUrl(QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void TestHTTPServer::read(QTcpSocket* socket) {
  QByteArray& buffer = buffers_[socket];
  buffer += socket->readAll();
  int headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return;
  Request request;
  QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.path = first.value(1);
  for (int i = 1; i < lines.size(); ++i) {
    int colon = lines[i].indexOf(':');
    if (colon > 0)
      request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
  }
  qsizetype length = request.headers.value("content-length", "0").toLongLong();
  // A header ending at offset 40 with Content-Length 10 needs 40 + 4 + 10 = 54 bytes. Fewer means
  // waiting for another readyRead.
  if (buffer.size() < headerEnd + 4 + length) return;
  request.body = buffer.mid(headerEnd + 4, length);
  // Dropping the buffer means any bytes past this body are discarded, and the next read on this
  // socket starts fresh.
  buffers_.remove(socket);
  requests.push_back(request);

  Reply reply;
  if (!replies.empty()) {
    reply = replies.front();
    replies.pop_front();
  }
  if (reply.drop)
    socket->abort();
  else if (reply.hold)
    held_.push_back(socket);
  else
    send(socket, reply.status, reply.body);
  emit received();
}

void TestHTTPServer::send(QTcpSocket* socket, int status, const QByteArray& body) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) +
                    " Status\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
  socket->write(head + body);
  socket->disconnectFromHost();
}

bool TestHTTPServer::waitForRequests(std::size_t count, int ms) {
  return spinUntil([&] { return requests.size() >= count; }, ms);
}

void TestHTTPServer::answer(int status, const QByteArray& body) {
  while (!held_.empty()) {
    // Held sockets are QPointers, so ones already disconnected and deleted are skipped. Only the
    // first live one is answered.
    QPointer<QTcpSocket> socket = held_.front();
    held_.pop_front();
    if (socket) {
      send(socket, status, body);
      return;
    }
  }
}

}  // namespace orvane::test
