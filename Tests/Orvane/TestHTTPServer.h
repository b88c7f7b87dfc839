#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <deque>
#include <optional>
#include <vector>

#include "TestSupport/Spin.h"

namespace orvane::test {

// A small HTTP/1.1 server on loopback for the service tests: records every request and
// answers from a script of replies, or holds a request until the test answers it.
class TestHTTPServer : public QObject {
  Q_OBJECT
 public:
  struct Request {
    QByteArray method, path, body;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
  };
  struct Reply {
    int status = 200;
    QByteArray body;
    bool hold = false;  // keep the connection open until `answer`
    bool drop = false;  // close without a reply
  };

  TestHTTPServer();
  QUrl url(const QString& path) const;

  // Replies in order; when they run out, 200 with an empty body.
  std::deque<Reply> replies;
  std::vector<Request> requests;

  // Runs the event loop until `count` requests have arrived or `ms` have passed.
  bool waitForRequests(std::size_t count, int ms = 5000);
  // Answers the oldest held request.
  void answer(int status, const QByteArray& body = {});

 signals:
  void received();

 private:
  void read(QTcpSocket* socket);
  static void send(QTcpSocket* socket, int status, const QByteArray& body);

  QTcpServer server_;
  QMap<QTcpSocket*, QByteArray> buffers_;
  std::deque<QPointer<QTcpSocket>> held_;
};

}  // namespace orvane::test
