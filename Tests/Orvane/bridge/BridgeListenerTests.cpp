#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Orvane/bridge/Bridge.h"
#include "TestSupport/Spin.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using test::spinUntil;

// A client socket on the listener, with everything it received.
struct Client {
  QTcpSocket socket;
  QByteArray received;
  bool closed = false;

  explicit Client(quint16 port) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
  }
  bool connected() {
    return spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
  }
  void send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }
  bool waitClosed(int ms = 5000) {
    return spinUntil([this] { return closed; }, ms);
  }
};

// Answers with what it was asked, so the tests see exactly what reached the handler.
std::string echo(const HTTPRequest& r) {
  return BridgeWire::response({200, {{"method", r.method}, {"path", r.path}, {"body", r.body}}});
}

std::string echoResponse(const std::string& method, const std::string& path, const std::string& body = {}) {
  return BridgeWire::response({200, {{"method", method}, {"path", path}, {"body", body}}});
}

TEST(BridgeListener, AnswersOneRequestPerConnection) {
  BridgeListener listener(echo);
  ASSERT_TRUE(listener.listen(0));
  const QByteArray post = "POST /api/v1/blocks HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";

  // Split over several segments: answered once the announced body is there.
  Client split(listener.port());
  ASSERT_TRUE(split.connected());
  split.send(post.left(10));
  spinUntil([] { return false; }, 50);
  split.send(post.mid(10, 30));
  spinUntil([] { return false; }, 50);
  EXPECT_TRUE(split.received.isEmpty());
  split.send(post.mid(40));
  ASSERT_TRUE(split.waitClosed());
  EXPECT_EQ(split.received.toStdString(), echoResponse("POST", "/api/v1/blocks", "hello"));

  // Two requests back to back: only the first is answered, then the connection closes.
  Client twice(listener.port());
  ASSERT_TRUE(twice.connected());
  twice.send(post + "GET /api/v1/today HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(twice.waitClosed());
  EXPECT_EQ(twice.received.toStdString(), echoResponse("POST", "/api/v1/blocks", "hello"));

  // A sender that stops sending after a whole request still gets its reply.
  Client halfClosed(listener.port());
  ASSERT_TRUE(halfClosed.connected());
  halfClosed.send("GET /x HTTP/1.1\r\n\r\n");
  ::shutdown(int(halfClosed.socket.socketDescriptor()), SHUT_WR);
  ASSERT_TRUE(halfClosed.waitClosed());
  EXPECT_EQ(halfClosed.received.toStdString(), echoResponse("GET", "/x"));

  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

// While the calendar is first being read, a complete request waits and is answered once the
// reading is done; one that waited its longest is answered anyway; a malformed one is not held.
TEST(BridgeListener, HoldsCompleteRequestsWhileTheCalendarLoads) {
  BridgeListener listener(echo, {64, 300ms});
  bool busy = true;
  int asked = 0;
  listener.holdRequestsWhile(
      [&] {
        ++asked;
        return busy;
      },
      1500ms);
  ASSERT_TRUE(listener.listen(0));

  Client waiting(listener.port());
  ASSERT_TRUE(waiting.connected());
  waiting.send("GET /api/v1/today HTTP/1.1\r\n\r\n");
  Client malformed(listener.port());
  ASSERT_TRUE(malformed.connected());
  malformed.send("NOT HTTP\r\n\r\n");
  ASSERT_TRUE(malformed.waitClosed());
  // Held past the deadline for unfinished requests, without a reply.
  spinUntil([] { return false; }, 500);
  EXPECT_TRUE(waiting.received.isEmpty());
  EXPECT_FALSE(waiting.closed);
  busy = false;
  ASSERT_TRUE(waiting.waitClosed(1000));
  EXPECT_EQ(waiting.received.toStdString(), echoResponse("GET", "/api/v1/today"));

  busy = true;
  Client late(listener.port());
  ASSERT_TRUE(late.connected());
  late.send("GET /late HTTP/1.1\r\n\r\n");
  QElapsedTimer held;
  held.start();
  ASSERT_TRUE(late.waitClosed(5000));
  EXPECT_GE(held.elapsed(), 1000);
  EXPECT_EQ(late.received.toStdString(), echoResponse("GET", "/late"));
  EXPECT_GT(asked, 0);
}

// A handler that answers later (a write waiting for the calendar) holds up no other caller, is
// not cut off by the deadline for sending a request, and a caller that left meanwhile is simply
// not answered.
TEST(BridgeListener, AnAnswerThatComesLaterHoldsUpNobody) {
  std::vector<Pending<std::string>> later;
  BridgeListener listener(
      [&](const HTTPRequest& r) -> Pending<std::string> {
        if (r.method == "GET") return echo(r);
        later.emplace_back();
        return later.back();
      },
      {64, 300ms});
  ASSERT_TRUE(listener.listen(0));
  Client writer(listener.port());
  ASSERT_TRUE(writer.connected());
  writer.send("POST /api/v1/blocks HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  Client leaver(listener.port());
  ASSERT_TRUE(leaver.connected());
  leaver.send("DELETE /api/v1/blocks/a HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(spinUntil([&] { return later.size() == 2; }));

  Client reader(listener.port());
  ASSERT_TRUE(reader.connected());
  reader.send("GET /api/v1/today HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reader.waitClosed(1000));
  EXPECT_EQ(reader.received.toStdString(), echoResponse("GET", "/api/v1/today"));

  leaver.socket.abort();
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 1; }));
  spinUntil([] { return false; }, 500);  // past the deadline for sending a request
  EXPECT_FALSE(writer.closed);
  EXPECT_TRUE(writer.received.isEmpty());

  later[1].resolve(echoResponse("DELETE", "/api/v1/blocks/a"));
  later[0].resolve(echoResponse("POST", "/api/v1/blocks", "{}"));
  ASSERT_TRUE(writer.waitClosed());
  EXPECT_EQ(writer.received.toStdString(), echoResponse("POST", "/api/v1/blocks", "{}"));
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

TEST(BridgeListener, BadBytesAndUnfinishedRequests) {
  BridgeListener listener(echo);
  ASSERT_TRUE(listener.listen(0));
  const std::string badRequest = BridgeWire::response({400, {{"error", "Bad request."}}});

  Client garbage(listener.port());
  ASSERT_TRUE(garbage.connected());
  garbage.send("HELLO\r\n\r\n");
  ASSERT_TRUE(garbage.waitClosed());
  EXPECT_EQ(garbage.received.toStdString(), badRequest);

  // More than 65,536 bytes without the end of a head.
  Client flood(listener.port());
  ASSERT_TRUE(flood.connected());
  flood.send("GET /" + QByteArray(70000, 'a'));
  ASSERT_TRUE(flood.waitClosed());
  EXPECT_EQ(flood.received.toStdString(), badRequest);

  // A length the bridge cannot trust.
  Client smuggle(listener.port());
  ASSERT_TRUE(smuggle.connected());
  smuggle.send("POST /b HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc");
  ASSERT_TRUE(smuggle.waitClosed());
  EXPECT_EQ(smuggle.received.toStdString(), badRequest);

  // The peer gives up half way: closed without a reply.
  Client quitter(listener.port());
  ASSERT_TRUE(quitter.connected());
  quitter.send("GET /x HTTP/1.1\r\nHost: a");
  ASSERT_TRUE(spinUntil([&] { return listener.openConnections() == 1; }));
  ::shutdown(int(quitter.socket.socketDescriptor()), SHUT_WR);
  ASSERT_TRUE(quitter.waitClosed());
  EXPECT_TRUE(quitter.received.isEmpty());
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

TEST(BridgeListener, SlowAndIdleSendersAreClosedAtTheDeadline) {
  BridgeListener listener(echo, {64, 400ms});
  ASSERT_TRUE(listener.listen(0));
  Client idle(listener.port());
  Client trickle(listener.port());
  ASSERT_TRUE(idle.connected() && trickle.connected());
  QElapsedTimer t;
  t.start();
  const QByteArray request = "GET /slow HTTP/1.1\r\n\r\n";
  for (int i = 0; i < request.size() - 1 && !trickle.closed; ++i) {
    trickle.send(request.mid(i, 1));
    spinUntil([] { return false; }, 30);
  }
  ASSERT_TRUE(idle.waitClosed(2000));
  ASSERT_TRUE(trickle.waitClosed(2000));
  EXPECT_GE(t.elapsed(), 350);
  EXPECT_TRUE(idle.received.isEmpty());
  EXPECT_TRUE(trickle.received.isEmpty());
  EXPECT_EQ(listener.openConnections(), 0);
}

// The head must come at once; a body may take the whole time.
TEST(BridgeListener, AHeadThatTricklesIsClosedAtItsOwnDeadline) {
  BridgeListener listener(echo, {64, 5000ms, 1000ms, 300ms});
  ASSERT_TRUE(listener.listen(0));
  Client head(listener.port()), body(listener.port());
  ASSERT_TRUE(head.connected() && body.connected());
  const QByteArray slowHead = "GET /slow HTTP/1.1\r\nX-Pad: " + QByteArray(100, 'a');
  const QByteArray slowBody = "POST /b HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + QByteArray(40, 'b');
  body.send(slowBody.left(slowBody.size() - 40));
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 40; ++i) {
    if (!head.closed) head.send(slowHead.mid(i, 1));
    body.send(slowBody.mid(slowBody.size() - 40 + i, 1));
    spinUntil([] { return false; }, 30);
  }
  ASSERT_TRUE(body.waitClosed());
  EXPECT_GE(t.elapsed(), 1000);  // well past the head's deadline
  EXPECT_EQ(body.received.toStdString(), echoResponse("POST", "/b", std::string(40, 'b')));
  EXPECT_TRUE(head.closed);
  EXPECT_TRUE(head.received.isEmpty());
}

// While the table is full of callers without the secret, trickling or silent, and more of them
// wait in the queue, a caller with it still gets in: they make room once they have had their
// grace, while the connector's own unfinished requests stay as long as they keep sending.
TEST(BridgeListener, CallersWithoutTheSecretNeverStarveTheConnector) {
  BridgeListener listener(echo, {8, 30000ms, 1000ms, 30000ms});
  listener.trustHeadsBy([](const HTTPRequest& h) {
    auto key = h.headers.find("x-key");
    return key != h.headers.end() && key->second == "yes";
  });
  ASSERT_TRUE(listener.listen(0));
  // Each sends its first bytes, then one more byte every 50 ms, never finishing its request.
  struct Trickler {
    std::unique_ptr<Client> client;
    QByteArray more;
  };
  std::vector<Trickler> tricklers;
  auto add = [&](const QByteArray& first, const char* more) {
    tricklers.push_back({std::make_unique<Client>(listener.port()), more});
    EXPECT_TRUE(tricklers.back().client->connected());
    tricklers.back().client->send(first);
  };
  for (const char* key : {"yes", "yes", "no", "no"})
    add(QByteArray("POST /b HTTP/1.1\r\nx-key: ") + key + "\r\nContent-Length: 9999\r\n\r\n", "b");
  QTimer drip;
  QObject::connect(&drip, &QTimer::timeout, [&] {
    for (auto& t : tricklers)
      if (!t.client->closed && !t.more.isEmpty()) t.client->send(t.more);
  });
  drip.start(50);
  ASSERT_TRUE(spinUntil([&] { return listener.openConnections() == 4; }));
  spinUntil([] { return false; }, 100);  // their heads are read
  for (int i = 0; i < 24; ++i) add(i % 2 ? "GET /t HTTP/1.1\r\nX-Pad: " : "", i % 2 ? "a" : "");
  ASSERT_TRUE(spinUntil([&] { return listener.openConnections() == 8; }));

  Client connector(listener.port());
  ASSERT_TRUE(connector.connected());
  connector.send("GET /api/v1/today HTTP/1.1\r\nx-key: yes\r\n\r\n");
  ASSERT_TRUE(connector.waitClosed(15000));
  EXPECT_EQ(connector.received.toStdString(), echoResponse("GET", "/api/v1/today"));
  EXPECT_FALSE(tricklers[0].client->closed);
  EXPECT_FALSE(tricklers[1].client->closed);
}

TEST(BridgeListener, AtMostSixtyFourConnectionsAndThePromptCallerWins) {
  BridgeListener listener(echo, {64});
  ASSERT_TRUE(listener.listen(0));
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Client>(listener.port()));
  ASSERT_TRUE(spinUntil([&] {
    int closed = 0;
    for (auto& c : idle) closed += c->closed;
    return closed == 200 - 64 && listener.openConnections() == 64;
  })) <<
      [&] {
        int closed = 0, connected = 0;
        for (auto& c : idle) {
          closed += c->closed;
          connected += c->socket.state() == QAbstractSocket::ConnectedState;
        }
        return std::to_string(closed) + " closed, " + std::to_string(connected) + " connected, " +
               std::to_string(listener.openConnections()) + " open";
      }();
  // The oldest were closed to make room, without a reply.
  EXPECT_TRUE(idle.front()->closed);
  EXPECT_FALSE(idle.back()->closed);
  for (auto& c : idle) EXPECT_TRUE(c->received.isEmpty());

  Client prompt(listener.port());
  ASSERT_TRUE(prompt.connected());
  prompt.send("GET /api/v1/today HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(prompt.waitClosed());
  EXPECT_EQ(prompt.received.toStdString(), echoResponse("GET", "/api/v1/today"));
  EXPECT_LE(listener.openConnections(), 64);

  idle.clear();
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

TEST(BridgeListener, ABurstOfWholeRequestsIsAnsweredInFull) {
  BridgeListener listener(echo);
  ASSERT_TRUE(listener.listen(0));
  // 100 callers connect and send their whole request before the listener takes any of them:
  // more than the 64 it keeps open, none of them idle.
  constexpr int count = 100;
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string request = "GET /burst/" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    fds.push_back(fd);
  }
  std::vector<std::string> received(count);
  std::vector<bool> closed(count, false);
  EXPECT_TRUE(spinUntil(
      [&] {
        for (int i = 0; i < count; ++i) {
          char buffer[4096];
          ssize_t n = -1;
          while (!closed[i] && (n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT)) != 0) {
            if (n < 0) {
              closed[i] = errno != EAGAIN && errno != EWOULDBLOCK;
              break;
            }
            received[i].append(buffer, std::size_t(n));
          }
          if (n == 0) closed[i] = true;
        }
        return std::all_of(closed.begin(), closed.end(), [](bool c) { return c; });
      },
      20000));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(received[i], echoResponse("GET", "/burst/" + std::to_string(i))) << "caller " << i;
    ::close(fds[i]);
  }
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

// A connected socket on the listener's port, or -1.
int connectTo(quint16 port, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes.
std::string receiveAll(int fd) {
  std::string got;
  char buffer[8192];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, std::size_t(n));
  return got;
}

// 1,000 callers connect at once, then each sends a whole request, while the listener runs: a
// connection's bytes may arrive a moment after it was taken, and none is closed for that.
TEST(BridgeListener, AThousandSimultaneousRequestsAreAllAnswered) {
  constexpr int count = 1000;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2 * count + 200) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * count + 200);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // A generous grace, so a loaded machine's slow connects do not count as silence.
  BridgeListener listener(echo,
                          {64, std::chrono::seconds(20), std::chrono::seconds(3), std::chrono::seconds(20)});
  ASSERT_TRUE(listener.listen(0));
  std::vector<std::string> received(count);
  std::atomic<bool> done{false};
  std::thread callers([&, port = listener.port()] {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(connectTo(port));
    for (int i = 0; i < count; ++i) {
      std::string request = "GET /burst/" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
      if (fds[i] >= 0) ::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL);
    }
    for (int i = 0; i < count; ++i)
      if (fds[i] >= 0) {
        received[i] = receiveAll(fds[i]);
        ::close(fds[i]);
      }
    done = true;
  });
  EXPECT_TRUE(spinUntil([&] { return done.load(); }, 60000));
  callers.join();
  int answered = 0;
  for (int i = 0; i < count; ++i)
    answered += received[i] == echoResponse("GET", "/burst/" + std::to_string(i));
  EXPECT_EQ(answered, count);
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

// Callers that never read their large replies hold only their own connections: a prompt
// caller is answered while every one of them is still open, and each is closed at its own
// deadline.
TEST(BridgeListener, CallersThatDoNotReadTheirRepliesDelayNobody) {
  using namespace std::chrono_literals;
  const std::string big = BridgeWire::response({200, {{"day", std::string(6600000, 'x')}}});
  BridgeListener listener([&](const HTTPRequest& r) { return r.path == "/big" ? big : echo(r); },
                          {64, 10000ms});
  ASSERT_TRUE(listener.listen(0));
  std::vector<int> stalled;
  std::atomic<int> sent{0};
  std::thread callers([&, port = listener.port()] {
    for (int i = 0; i < 64; ++i) {
      int fd = connectTo(port, 4096);
      const std::string request = "GET /big HTTP/1.1\r\n\r\n";
      if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) ++sent;
      stalled.push_back(fd);
    }
  });
  ASSERT_TRUE(spinUntil([&] { return sent.load() == 64; }, 10000));
  callers.join();
  // Every one of them has its reply on the way out, and reads none of it.
  ASSERT_TRUE(spinUntil([&] { return listener.openConnections() == 64; }));
  spinUntil([] { return false; }, 300);

  Client prompt(listener.port());
  ASSERT_TRUE(prompt.connected());
  prompt.send("GET /small HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(prompt.waitClosed(3000));
  EXPECT_EQ(prompt.received.toStdString(), echoResponse("GET", "/small"));
  EXPECT_EQ(listener.openConnections(), 64) << "the stalled callers were not all still open";

  // Their own deadline ends them.
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }, 15000));
  for (int fd : stalled) ::close(fd);
}

// A reply larger than the kernel takes at once, to a reader with a small window, arrives whole
// and in order: what the first send did not take follows from the socket's buffer.
TEST(BridgeListener, AReplyLargerThanTheKernelTakesArrivesWhole) {
  std::string reply(16 << 20, '\0');
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = char('a' + i % 23);
  BridgeListener listener([&](const HTTPRequest&) { return reply; });
  ASSERT_TRUE(listener.listen(0));
  std::string got;
  std::atomic<bool> done{false};
  std::thread reader([&, port = listener.port()] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET /api/v1/today HTTP/1.1\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
      char buffer[8192];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, std::size_t(n));
    }
    ::close(fd);
    done = true;
  });
  EXPECT_TRUE(spinUntil([&] { return done.load(); }, 20000));
  reader.join();
  EXPECT_EQ(got.size(), reply.size());
  EXPECT_TRUE(got == reply);
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

// A flood of callers whose writes wait for the calendar, and who all hang up before it answers;
// then as many callers who stay, on connections made after the first ones were gone (where the
// memory of those is used again). The late answers for callers that left go nowhere: each caller
// who stayed gets its own answer, and only that.
TEST(BridgeListener, AnswersForCallersThatLeftGoNowhere) {
  constexpr int count = 250;
  std::map<std::string, Pending<std::string>> later;  // by path
  BridgeListener listener([&](const HTTPRequest& r) { return later[r.path]; }, {64, 10000ms});
  ASSERT_TRUE(listener.listen(0));
  auto ask = [&](const std::string& path) {
    int fd = connectTo(listener.port());
    if (fd < 0) return fd;
    timeval patience{20, 0};  // a reply that never comes ends the read, not the test run
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string request = "POST " + path + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
  };
  std::vector<int> leavers, stayers;
  for (int i = 0; i < count; ++i) leavers.push_back(ask("/left/" + std::to_string(i)));
  ASSERT_TRUE(spinUntil([&] { return int(later.size()) == count; }, 20000));
  for (int fd : leavers) ::close(fd);
  ASSERT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }, 20000));

  for (int i = 0; i < count; ++i) stayers.push_back(ask("/stayed/" + std::to_string(i)));
  ASSERT_TRUE(spinUntil([&] { return int(later.size()) == 2 * count; }, 20000));
  // The answers for those who left come first (the map's order), then those for who stayed.
  for (auto& [path, answer] : later) answer.resolve(echoResponse("POST", path));
  std::vector<std::string> received(count);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < count; ++i) received[i] = stayers[i] >= 0 ? receiveAll(stayers[i]) : "";
    done = true;
  });
  EXPECT_TRUE(spinUntil([&] { return done.load(); }, 20000));
  reader.join();
  int own = 0;
  for (int i = 0; i < count; ++i) {
    own += received[i] == echoResponse("POST", "/stayed/" + std::to_string(i));
    ::close(stayers[i]);
  }
  EXPECT_EQ(own, count);
  EXPECT_TRUE(spinUntil([&] { return listener.openConnections() == 0; }));
}

TEST(BridgeWire, SecretIsPrivateRandomAndKept) {
  test::TempDir dir;
  std::filesystem::path folder = dir / "config" / "vantor";
  std::string first = BridgeSecret::loadOrCreate(folder);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::filesystem::path file = folder / BridgeSecret::fileName;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(BridgeSecret::loadOrCreate(folder), first);

  // Another installation has another secret.
  test::TempDir other;
  EXPECT_NE(BridgeSecret::loadOrCreate(other.path()), first);

  // A secret others could read is spent: a new one replaces it.
  ::chmod(file.c_str(), 0644);
  std::string second = BridgeSecret::loadOrCreate(folder);
  EXPECT_NE(second, first);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A damaged file, or a link in its place, is replaced too.
  for (auto damage : {+[](const std::filesystem::path& f) { std::ofstream(f) << "short"; },
                      +[](const std::filesystem::path& f) {
                        std::filesystem::remove(f);
                        std::filesystem::create_symlink("/etc/hostname", f);
                      }}) {
    damage(file);
    std::string next = BridgeSecret::loadOrCreate(folder);
    EXPECT_EQ(next.size(), 64u);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(BridgeSecret::loadOrCreate(folder), next);
  }
}

}  // namespace
}  // namespace orvane
