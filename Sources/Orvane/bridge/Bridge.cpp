#include "Orvane/bridge/Bridge.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "Orvane/day/DayModel.h"
#include "OrvaneCore/text/Text.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/Clock.h"
#include "Platform/system/SystemLog.h"
#include "Platform/system/UserDefaults.h"

namespace orvane {
namespace {

constexpr std::size_t kSecretBytes = 32;

bool isSecret(const std::string& s) {
  if (s.size() != 2 * kSecretBytes) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The stored secret, when the file is ours, private and well-formed; otherwise, when there is
// a file, why it is not used (`refused`).
std::optional<std::string> readSecret(const std::filesystem::path& file, std::string& refused) {
  // Non-blocking: a FIFO put in its place must not stall the start.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) refused = "it could not be opened (" + std::string(std::strerror(errno)) + ")";
    return std::nullopt;
  }
  struct stat st {};
  char buffer[2 * kSecretBytes + 2];
  ssize_t n = -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    refused = "it is not a plain file";
  else if (st.st_uid != ::getuid())
    refused = "it belongs to another user";
  else if ((st.st_mode & 077) != 0)
    refused = "other users could read it";
  else
    n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string s(buffer, std::size_t(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (!isSecret(s)) {
    refused = "it does not hold a secret Vantor wrote";
    return std::nullopt;
  }
  return s;
}

// How long a request may wait for the calendar's first reading.
constexpr std::chrono::milliseconds kMaxHold{5000};

}  // namespace

std::string BridgeWire::loadOrCreateSecret(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / secretFileName;
  std::string refused;
  if (auto s = readSecret(file, refused)) return *s;

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::system_error(ec, "cannot create the settings folder");
  unsigned char bytes[kSecretBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "no random bytes for the bridge secret");
    }
    got += std::size_t(n);
  }
  std::string secret = Text::hex(bytes);
  // A fresh file replaces whatever was there, so it is created with the private mode.
  platform::writeFileAtomically(file, secret, 0600);
  // AI tools set up with the old secret are refused until they read the new one.
  if (!refused.empty())
    platform::logError("Vantor bridge: the secret file " + file.string() +
                       " was replaced with a new private one: " + refused);
  return secret;
}

struct BridgeListener::Connection {
  QTcpSocket* socket = nullptr;
  HTTPRequest::Reader reader;
  bool answered = false;
  std::optional<HTTPRequest> held;  // complete, waiting for the calendar
  std::chrono::steady_clock::time_point heldSince;
  // When it is closed if still open; none once its request waits for the calendar.
  std::optional<std::chrono::steady_clock::time_point> due;
};

BridgeListener::BridgeListener(Handler handler, Limits limits, QObject* parent)
    : BridgeListener(WireHandler([handler = std::move(handler)](const HTTPRequest& r) {
                       return BridgeWire::response(handler(r));
                     }),
                     limits, parent) {}

BridgeListener::BridgeListener(WireHandler handler, Limits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits) {
  // While the bridge is full, a few connections wait here and the rest in the kernel's queue.
  server_.setMaxPendingConnections(limits_.maxConnections + 1);
  // A burst of connections waits in the kernel's queue rather than being dropped there.
  server_.setListenBacklogSize(256);
  connect(&server_, &QTcpServer::newConnection, this, &BridgeListener::accept);
  connect(&server_, &QTcpServer::acceptError, this,
          [this](QAbstractSocket::SocketError) { emit failed(server_.errorString()); });
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, &BridgeListener::closeOverdue);
}

BridgeListener::~BridgeListener() {
  while (!connections_.empty()) drop(connections_.front().get());
}

bool BridgeListener::listen(quint16 port, QString* error) {
  if (server_.listen(QHostAddress::LocalHost, port)) return true;
  if (error) *error = server_.errorString();
  return false;
}

quint16 BridgeListener::port() const {
  return server_.serverPort();
}

void BridgeListener::accept() {
  while (server_.hasPendingConnections()) {
    if (int(connections_.size()) >= limits_.maxConnections) {
      // Full: the connection that has waited longest without delivering a whole request makes
      // room, so idle or slow senders cannot keep a prompt caller out. A request that has
      // arrived is always answered: while every open connection holds one, the newcomer waits
      // in the queue until one of them closes.
      Connection* idle = nullptr;
      for (auto& c : connections_)
        if (!c->answered && !holdsRequest(*c)) {
          idle = c.get();
          break;
        }
      if (!idle) return;
      drop(idle);
    }
    QTcpSocket* socket = server_.nextPendingConnection();
    auto owned = std::make_unique<Connection>();
    Connection* c = owned.get();
    connections_.push_back(std::move(owned));
    socket->setParent(nullptr);
    socket->setReadBufferSize(qint64(HTTPRequest::maxBody));
    c->socket = socket;
    c->due = std::chrono::steady_clock::now() + limits_.deadline;
    // The timer waits for the oldest connection's deadline; a newer one's comes later.
    if (!deadline_.isActive()) armDeadline();
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { readFrom(c); });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError) {
      // Once answered, the reply may still be on its way out; the disconnect ends it.
      if (!c->answered) drop(c);
    });
    readFrom(c);
  }
}

void BridgeListener::armDeadline() {
  // Connections arrive oldest first, and all are given the same time.
  for (const auto& c : connections_)
    if (c->due) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*c->due - std::chrono::steady_clock::now());
      deadline_.start(std::max(wait, std::chrono::milliseconds(0)));
      return;
    }
  deadline_.stop();
}

void BridgeListener::closeOverdue() {
  auto now = std::chrono::steady_clock::now();
  std::vector<Connection*> overdue;
  for (const auto& c : connections_)
    if (c->due && *c->due <= now) overdue.push_back(c.get());
  for (Connection* c : overdue) drop(c);
  armDeadline();
}

void BridgeListener::holdRequestsWhile(std::function<bool()> busy, std::chrono::milliseconds maxHold) {
  busy_ = std::move(busy);
  maxHold_ = maxHold;
  if (!holdTimer_) {
    holdTimer_ = new QTimer(this);
    holdTimer_->setInterval(10);
    connect(holdTimer_, &QTimer::timeout, this, &BridgeListener::answerHeld);
  }
}

void BridgeListener::answerHeld() {
  bool busy = busy_ && busy_();
  bool waiting = false;
  auto now = std::chrono::steady_clock::now();
  std::vector<Connection*> due;
  for (const auto& c : connections_)
    if (c->held) {
      if (!busy || now - c->heldSince >= maxHold_)
        due.push_back(c.get());
      else
        waiting = true;
    }
  for (Connection* c : due) {
    HTTPRequest request = std::move(*c->held);
    c->held.reset();
    answer(c, handler_(request));
  }
  if (!waiting) holdTimer_->stop();
}

bool BridgeListener::holdsRequest(const Connection& c) {
  // The bytes that have arrived but were not read yet: in the socket's buffer, then in the
  // kernel's. Looking does not consume them.
  HTTPRequest::Reader probe = c.reader;
  QByteArray buffered = c.socket->peek(c.socket->bytesAvailable());
  probe.feed(std::string_view(buffered.constData(), std::size_t(buffered.size())));
  if (probe.finished()) return probe.result().kind == HTTPRequest::ParseResult::Case::complete;
  peekBuffer_.resize(2 * HTTPRequest::maxBody + 4096);
  ssize_t n = ::recv(int(c.socket->socketDescriptor()), peekBuffer_.data(), peekBuffer_.size(),
                     MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  return probe.feed(std::string_view(peekBuffer_.data(), std::size_t(n))).kind ==
         HTTPRequest::ParseResult::Case::complete;
}

void BridgeListener::readFrom(Connection* c) {
  if (c->held) return;
  char chunk[16384];
  while (!c->answered && c->socket->bytesAvailable() > 0) {
    qint64 n = c->socket->read(chunk, sizeof chunk);
    if (n <= 0) break;
    const auto& result = c->reader.feed(std::string_view(chunk, std::size_t(n)));
    switch (result.kind) {
      case HTTPRequest::ParseResult::Case::incomplete:
        break;
      case HTTPRequest::ParseResult::Case::invalid:
        answer(c, BridgeWire::response(BridgeRoutes::invalid()));
        return;
      case HTTPRequest::ParseResult::Case::complete:
        if (busy_ && busy_()) {
          c->held = result.request;
          c->heldSince = std::chrono::steady_clock::now();
          c->due.reset();
          holdTimer_->start();
          return;
        }
        answer(c, handler_(result.request));
        return;
    }
  }
}

void BridgeListener::answer(Connection* c, const std::string& response) {
  c->answered = true;
  // The reply goes to the kernel at once where it has room, which it has for any reply but a
  // slow reader's: no copy into the socket's buffer and no wait for the next turn of the loop.
  std::size_t sent = 0;
  if (c->socket->bytesToWrite() == 0) {
    ssize_t n;
    do
      n = ::send(int(c->socket->socketDescriptor()), response.data(), response.size(),
                 MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n > 0)
      sent = std::size_t(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      sent = response.size();  // the peer is gone: nothing more to send
  }
  if (sent < response.size()) c->socket->write(response.data() + sent, qint64(response.size() - sent));
  // Closes once the reply is written (at once when nothing is left); `disconnected` then drops
  // the connection.
  c->socket->disconnectFromHost();
}

void BridgeListener::drop(Connection* c) {
  auto it =
      std::find_if(connections_.begin(), connections_.end(), [c](const auto& p) { return p.get() == c; });
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> owned = std::move(*it);
  connections_.erase(it);
  owned->socket->disconnect(this);
  owned->socket->abort();
  owned->socket->deleteLater();
  // Connections that waited for room may come in now.
  if (server_.hasPendingConnections())
    QMetaObject::invokeMethod(this, &BridgeListener::accept, Qt::QueuedConnection);
}

// The day model as the bridge's routes see it.
class Bridge::Day : public BridgeDay {
 public:
  Day(DayModel& model, std::function<Date()> clock) : model_(model), clock_(std::move(clock)) {}

  bool refresh() override {
    // The day model's clock moves only every few seconds, so a request right after midnight
    // would belong to the old day. Within one minute nothing the bridge reads or books can
    // change with the clock, and publishing the same minute again would only repaint.
    Date now = clock_();
    if (std::floor(now.seconds / 60) != std::floor(model_.now().seconds / 60)) model_.setNow(now);
    model_.reload();
    return model_.access() == Access::granted;
  }
  Date now() const override { return model_.now(); }
  const Calendar& calendar() const override { return model_.calendar(); }
  WorkHours workHours() const override { return model_.workHours(); }
  const std::vector<DayEvent>& events() const override { return model_.events(); }
  Result<DayEvent> add(const std::string& title, Date start, Date end) override {
    return model_.addRequested(title, start, end);
  }
  Result<DayEvent> move(const std::string& id, Date start, Date end) override {
    return model_.moveRequested(id, start, end);
  }
  Result<DayEvent> remove(const std::string& id) override { return model_.deleteRequested(id); }

 private:
  DayModel& model_;
  std::function<Date()> clock_;
};

Bridge::Bridge(DayModel& model, BridgeSettings settings, QObject* parent)
    : QObject(parent), model_(model), settings_(std::move(settings)) {
  if (!settings_.clock) settings_.clock = platform::currentDate;
  if (settings_.secretFolder.empty()) settings_.secretFolder = platform::UserDefaults::defaultFolder();
  day_ = std::make_unique<Day>(model_, settings_.clock);
}

Bridge::~Bridge() = default;

bool Bridge::start() {
  if (listener_) return true;
  try {
    secret_ = BridgeWire::loadOrCreateSecret(settings_.secretFolder);
  } catch (const std::exception& e) {
    platform::logError(std::string("Vantor bridge could not start: ") + e.what());
    return false;
  }
  auto listener =
      std::make_unique<BridgeListener>(BridgeListener::WireHandler([this](const HTTPRequest& r) {
                                         return BridgeRoutes::respond(r, settings_.port, secret_, *day_);
                                       }),
                                       settings_.limits);
  QString error;
  if (!listener->listen(settings_.port, &error)) {
    platform::logError("Vantor bridge could not start: " + error.toStdString());
    return false;
  }
  connect(listener.get(), &BridgeListener::failed, this,
          [](const QString& e) { platform::logError("Vantor bridge: " + e.toStdString()); });
  // The first requests after start wait until the calendar has been read, rather than being
  // answered from part of it.
  listener->holdRequestsWhile([this] { return model_.store().loading(); }, kMaxHold);
  settings_.port = listener->port();  // the port asked for, or the one given for 0
  listener_ = std::move(listener);
  return true;
}

BridgeReply Bridge::handle(const HTTPRequest& request) {
  return BridgeRoutes::handle(request, settings_.port, secret_, *day_);
}

}  // namespace orvane
