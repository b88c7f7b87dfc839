#include "Orvane/bridge/Bridge.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "Orvane/day/DayModel.h"
#include "OrvaneCore/ClockStyle.h"
#include "OrvaneCore/DayLayout.h"
#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"

namespace orvane {
namespace {

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  int extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
  if (extra == 0 || s.size() - i <= std::size_t(extra)) return 0;
  for (int k = 1; k <= extra; ++k) {
    auto b = static_cast<unsigned char>(s[i + std::size_t(k)]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1 && c == 0xE0) lo = 0xA0;
    if (k == 1 && c == 0xED) hi = 0x9F;
    if (k == 1 && c == 0xF0) lo = 0x90;
    if (k == 1 && c == 0xF4) hi = 0x8F;
    if (b < lo || b > hi) return 0;
  }
  return std::size_t(extra) + 1;
}

void appendEscaped(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain printable ASCII goes over in one piece.
    std::size_t run = i;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/') break;
      ++run;
    }
    out.append(s, i, run - i);
    i = run;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '/':
          out += "\\/";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      ++i;
      continue;
    }
    // Copy one well-formed UTF-8 sequence, or write U+FFFD for a bad byte.
    if (std::size_t n = utf8Length(s, i)) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

void write(std::string& out, const nlohmann::json& v, int indent) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(std::size_t(level), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      // Keys come sorted by their bytes; every key the bridge sends is lower-case ASCII
      // letters, where that is also the case-insensitive order.
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(indent + 2);
        appendEscaped(out, key);
        out += " : ";
        write(out, value, indent + 2);
      }
      if (first) out += '\n';
      newline(indent);
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& value : v) {
        if (!first) out += ',';
        first = false;
        newline(indent + 2);
        write(out, value, indent + 2);
      }
      if (first) out += '\n';
      newline(indent);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      appendEscaped(out, v.get_ref<const std::string&>());
      break;
    default:
      out += v.dump();
      break;
  }
}

std::string hexOf(const unsigned char* bytes, std::size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += hex[bytes[i] >> 4];
    s += hex[bytes[i] & 15];
  }
  return s;
}

constexpr std::size_t kSecretBytes = 32;

bool isSecret(const std::string& s) {
  if (s.size() != 2 * kSecretBytes) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The stored secret, when the file is ours, private and well-formed.
std::optional<std::string> readSecret(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char buffer[2 * kSecretBytes + 2];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
    n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string s(buffer, std::size_t(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (!isSecret(s)) return std::nullopt;
  return s;
}

}  // namespace

std::string BridgeWire::serialize(const nlohmann::json& value) {
  std::string out;
  out.reserve(4096);
  write(out, value, 0);
  return out;
}

std::string_view BridgeWire::reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    default:
      return "Internal Server Error";
  }
}

QByteArray BridgeWire::response(const BridgeReply& reply) {
  std::string body = serialize(reply.body);
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(reasonPhrase(reply.status)) +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  QByteArray bytes;
  bytes.reserve(qsizetype(head.size() + body.size()));
  bytes.append(head.data(), qsizetype(head.size()));
  bytes.append(body.data(), qsizetype(body.size()));
  return bytes;
}

std::string BridgeWire::loadOrCreateSecret(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / secretFileName;
  if (auto s = readSecret(file)) return *s;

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
  std::string secret = hexOf(bytes, sizeof bytes);
  // A fresh file replaces whatever was there, so it is created with the private mode.
  platform::writeFileAtomically(file, secret, 0600);
  return secret;
}

struct BridgeListener::Connection {
  QTcpSocket* socket = nullptr;
  QTimer* deadline = nullptr;
  HTTPRequest::Reader reader;
  bool answered = false;
  std::optional<HTTPRequest> held;  // complete, waiting for the calendar
  std::chrono::steady_clock::time_point heldSince;
};

BridgeListener::BridgeListener(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits) {
  // Pending connections are taken at once, so the kernel's queue is the only backlog.
  server_.setMaxPendingConnections(limits_.maxConnections + 1);
  // A burst of connections waits in the kernel's queue rather than being dropped there, so the
  // oldest can be closed to let the newest in.
  server_.setListenBacklogSize(256);
  connect(&server_, &QTcpServer::newConnection, this, &BridgeListener::accept);
  connect(&server_, &QTcpServer::acceptError, this,
          [this](QAbstractSocket::SocketError) { emit failed(server_.errorString()); });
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
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    // Full: the connection that has waited longest makes room, so idle or slow senders cannot
    // keep a prompt caller out.
    if (int(connections_.size()) >= limits_.maxConnections) {
      Connection* oldest = connections_.front().get();
      for (auto& c : connections_)
        if (!c->answered) {
          oldest = c.get();
          break;
        }
      drop(oldest);
    }
    auto owned = std::make_unique<Connection>();
    Connection* c = owned.get();
    connections_.push_back(std::move(owned));
    socket->setParent(nullptr);
    socket->setReadBufferSize(qint64(HTTPRequest::maxBody));
    c->socket = socket;
    c->deadline = new QTimer(socket);
    c->deadline->setSingleShot(true);
    connect(c->deadline, &QTimer::timeout, this, [this, c] { drop(c); });
    c->deadline->start(limits_.deadline);
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { readFrom(c); });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError) {
      // Once answered, the reply may still be on its way out; the disconnect ends it.
      if (!c->answered) drop(c);
    });
    readFrom(c);
  }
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
        answer(c, {400, {{"error", "Bad request."}}});
        return;
      case HTTPRequest::ParseResult::Case::complete:
        if (busy_ && busy_()) {
          c->held = result.request;
          c->heldSince = std::chrono::steady_clock::now();
          c->deadline->stop();
          holdTimer_->start();
          return;
        }
        answer(c, handler_(result.request));
        return;
    }
  }
}

void BridgeListener::answer(Connection* c, const BridgeReply& reply) {
  c->answered = true;
  c->socket->write(BridgeWire::response(reply));
  // Closes once the reply is written; `disconnected` then drops the connection.
  c->socket->disconnectFromHost();
}

void BridgeListener::drop(Connection* c) {
  auto it =
      std::find_if(connections_.begin(), connections_.end(), [c](const auto& p) { return p.get() == c; });
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> owned = std::move(*it);
  connections_.erase(it);
  owned->deadline->stop();
  owned->deadline->disconnect(this);
  owned->socket->disconnect(this);
  owned->socket->abort();
  owned->socket->deleteLater();
}

namespace {

constexpr std::chrono::milliseconds kMaxHold{5000};

const char* const kUntrusted = "Only the Vantor connector on this Mac can call this.";
const char* const kNoCalendar =
    "Vantor can't see the calendar. Turn on Calendars for Vantor in System Settings > Privacy & Security.";
const char* const kNoEndpoint = "No such endpoint.";
const char* const kPostFields = "Send title, start and end. Times like \"16:00\" (today) or ISO 8601.";
const char* const kPutFields = "Send start and end. Times like \"16:00\" (today) or ISO 8601.";

BridgeReply error(int status, std::string text) {
  return {status, {{"error", std::move(text)}}};
}

// The path's pieces between "/", before any "?", empty pieces dropped.
std::vector<std::string> segmentsOf(const std::string& path) {
  std::string_view route(path);
  route = route.substr(0, route.find('?'));
  std::vector<std::string> out;
  for (std::size_t from = 0; from <= route.size();) {
    std::size_t at = route.find('/', from);
    if (at == std::string_view::npos) at = route.size();
    if (at > from) out.emplace_back(route.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The segment with its percent-encoding removed; unchanged when that is not valid (a stray
// "%", or bytes that are not UTF-8).
std::string percentDecoded(const std::string& segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    if (i + 2 >= segment.size()) return segment;
    int hi = hexValue(segment[i + 1]), lo = hexValue(segment[i + 2]);
    if (hi < 0 || lo < 0) return segment;
    out += char(hi * 16 + lo);
    i += 2;
  }
  for (std::size_t i = 0; i < out.size();) {
    std::size_t n = utf8Length(out, i);
    if (n == 0) return segment;
    i += n;
  }
  return out;
}

long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = unsigned(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (long long)doe - 719468;
}

// One instant as the bridge writes it, from a single reading of the calendar: the 24-hour
// clock text (9:05) and the internet date-time in the calendar's zone (2025-06-02T09:05:00+02:00,
// Z for UTC).
struct Stamp {
  std::string clock, iso;
};

void appendDigits(std::string& out, long long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

Stamp stampOf(Date date, const Calendar& calendar) {
  Calendar::Parts p = calendar.components(date);
  // The zone's offset at that instant: the wall-clock reading less the instant.
  long long wall = daysFromCivil(p.year, unsigned(p.month), unsigned(p.day)) * 86400 + p.hour * 3600 +
                   p.minute * 60 + p.second;
  long long offset = (wall - (long long)std::floor(date.seconds)) / 60;
  Stamp out;
  out.iso.reserve(25);
  if (p.year < 0) out.iso += '-';
  appendDigits(out.iso, p.year < 0 ? -(long long)p.year : p.year, 4);
  out.iso += '-';
  appendDigits(out.iso, p.month, 2);
  out.iso += '-';
  appendDigits(out.iso, p.day, 2);
  out.iso += 'T';
  appendDigits(out.iso, p.hour, 2);
  out.iso += ':';
  appendDigits(out.iso, p.minute, 2);
  out.iso += ':';
  appendDigits(out.iso, p.second, 2);
  if (offset == 0) {
    out.iso += 'Z';
  } else {
    out.iso += offset < 0 ? '-' : '+';
    long long a = offset < 0 ? -offset : offset;
    appendDigits(out.iso, a / 60, 2);
    out.iso += ':';
    appendDigits(out.iso, a % 60, 2);
  }
  out.clock = Format::clock(p.hour * 60 + p.minute, ClockStyle::twentyFour);
  return out;
}

}  // namespace

Bridge::Bridge(DayModel& model, BridgeSettings settings, QObject* parent)
    : QObject(parent), model_(model), settings_(std::move(settings)) {
  if (!settings_.clock) settings_.clock = platform::currentDate;
  if (settings_.secretFolder.empty()) settings_.secretFolder = platform::UserDefaults::defaultFolder();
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
      std::make_unique<BridgeListener>([this](const HTTPRequest& r) { return handle(r); }, settings_.limits);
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
  if (!request.isTrustedLocalCall(settings_.port, secret_)) return error(403, kUntrusted);
  // The day model's clock moves only every few seconds; a request right after midnight
  // belongs to the new day.
  model_.setNow(settings_.clock());
  model_.reload();
  if (model_.access() != Access::granted) return error(409, kNoCalendar);

  std::vector<std::string> segments = segmentsOf(request.path);
  nlohmann::json body =
      request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) body = nlohmann::json::object();
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
  };
  auto isBlocks = [&](std::size_t count) {
    return segments.size() == count && segments[0] == "api" && segments[1] == "v1" && segments[2] == "blocks";
  };

  const std::string& method = request.method;
  if (method == "GET" && segments == std::vector<std::string>{"api", "v1", "today"}) return {200, today()};
  if (method == "POST" && isBlocks(3)) {
    const nlohmann::json* title = member("title");
    auto start = time(member("start"));
    auto end = time(member("end"));
    if (!title || !title->is_string() || !start || !end) return error(400, kPostFields);
    return result(model_.addRequested(title->get<std::string>(), *start, *end), false);
  }
  if (method == "PUT" && isBlocks(4)) {
    auto start = time(member("start"));
    auto end = time(member("end"));
    if (!start || !end) return error(400, kPutFields);
    return result(model_.moveRequested(percentDecoded(segments[3]), *start, *end), false);
  }
  if (method == "DELETE" && isBlocks(4))
    return result(model_.deleteRequested(percentDecoded(segments[3])), true);
  return error(404, kNoEndpoint);
}

std::optional<Date> Bridge::time(const nlohmann::json* value) const {
  if (!value || !value->is_string()) return std::nullopt;
  return TimeParse::parse(value->get_ref<const std::string&>(), model_.now(), model_.calendar());
}

BridgeReply Bridge::result(const Result<DayEvent>& r, bool deleted) const {
  if (r.ok()) return {200, {{deleted ? "deleted" : "block", json(r.value())}}};
  return error(r.refusal().kind() == Refusal::Kind::notFound ? 404 : 409, r.refusal().message());
}

nlohmann::json Bridge::json(const DayEvent& e) const {
  Stamp start = stampOf(e.start, model_.calendar());
  Stamp end = stampOf(e.end, model_.calendar());
  nlohmann::json out = nlohmann::json::object();
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  members.emplace("id", e.id);
  members.emplace("title", e.title);
  members.emplace("kind", std::string(DayEvent::rawValue(e.kind)));
  members.emplace("start", std::move(start.clock));
  members.emplace("end", std::move(end.clock));
  members.emplace("startISO", std::move(start.iso));
  members.emplace("endISO", std::move(end.iso));
  return out;
}

// "yyyy-MM-dd" through a date formatter on the model's calendar, in the user's locale.
std::string Bridge::dayString(Date date) const {
  if (!dayFormat_) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd", -1, US_INV),
                                                          icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return {};
    format->setCalendar(model_.calendar().icuCalendar());
    dayFormat_ = std::move(format);
  }
  icu::UnicodeString text;
  dayFormat_->format(date.seconds * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

nlohmann::json Bridge::today() const {
  const Calendar& cal = model_.calendar();
  Date now = model_.now();
  DateInterval work = model_.workHours().span(now, cal);
  nlohmann::json items = nlohmann::json::array();
  items.get_ref<nlohmann::json::array_t&>().reserve(model_.events().size());
  for (const DayEvent& e : model_.events()) items.push_back(json(e));
  return {{"date", dayString(now)},
          {"now", Format::time(now, ClockStyle::twentyFour, cal)},
          {"workHours",
           {{"start", Format::time(work.start, ClockStyle::twentyFour, cal)},
            {"end", Format::time(work.end(), ClockStyle::twentyFour, cal)}}},
          {"bookedInWorkHours", Format::duration(DayLayout::bookedMinutes(model_.events(), work))},
          {"items", std::move(items)}};
}

}  // namespace orvane
