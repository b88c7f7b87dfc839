/*
 * Serves a local HTTP bridge. BridgeListener accepts loopback connections, feeds their bytes to an
 * HTTPRequest reader, hands each complete request to the handler, writes one reply and closes.
 * BridgeWire renders that reply as an HTTP/1.1 response with a pretty-printed JSON body. It also
 * keeps a 32-byte random secret as 64 lowercase hex digits in a file, reusing it only when that
 * file is regular, owned by the user and private.
 */
#include "Orvane/Bridge.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <system_error>

#include "Platform/AtomicFile.h"

namespace orvane {
namespace {

void appendEscaped(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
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
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    // Copy one well-formed UTF-8 sequence, or write U+FFFD for a bad byte.
    int extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    // Requires the extra continuation bytes to lie inside s before any of them is read.
    bool ok = extra > 0 && s.size() - i > std::size_t(extra);
    for (int k = 1; ok && k <= extra; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      // These second-byte bounds reject overlong forms (E0 below A0, F0 below 90), surrogates (ED
      // above 9F) and values above U+10FFFF (F4 above 8F). For example, ED A0 80 fails because A0
      // exceeds 9F.
      if (k == 1 && c == 0xE0) lo = 0xA0;
      if (k == 1 && c == 0xED) hi = 0x9F;
      if (k == 1 && c == 0xF0) lo = 0x90;
      if (k == 1 && c == 0xF4) hi = 0x8F;
      ok = b >= lo && b <= hi;
    }
    if (ok) {
      out.append(s, i, std::size_t(extra) + 1);
      i += std::size_t(extra) + 1;
    } else {
      // A bad byte is replaced alone and scanning resumes at the next byte, so E2 28 becomes
      // U+FFFD followed by '('.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

// Each nesting level adds two spaces of indent, and keys are separated from values by " : ".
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
      // An empty container at indent 0 comes out as "{\n\n}" or "[\n\n]".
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
      // Numbers, booleans and null use the library's compact form.
      out += v.dump();
      break;
  }
}

// Writes two lowercase digits per byte, high nibble first, so 0xA5 becomes "a5".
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

// Accepts only the exact form hexOf produces from 32 bytes; uppercase digits fail.
bool isSecret(const std::string& s) {
  if (s.size() != 2 * kSecretBytes) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The stored secret, when the file is ours, private and well-formed.
std::optional<std::string> readSecret(const std::filesystem::path& file) {
  // With O_NOFOLLOW, a symlink at this path fails to open and counts as no stored secret.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The buffer holds 64 digits plus a two-byte line ending, taken in a single read.
  char buffer[2 * kSecretBytes + 2];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
    n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // An empty file, a refused file or a failed read all count as none.
  if (n <= 0) return std::nullopt;
  std::string s(buffer, std::size_t(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (!isSecret(s)) return std::nullopt;
  return s;
}

}  // namespace

std::string BridgeWire::serialize(const nlohmann::json& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

// The number is kept, but any status not listed, such as 500 or 418, gets this phrase.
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
  // Content-Length counts the body's bytes. "Connection: close" matches the listener closing after
  // one reply.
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
  // A valid stored secret is reused. Otherwise a new one is made, and a failure to create the
  // folder or to get random bytes throws std::system_error.
  if (auto s = readSecret(file)) return *s;

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::system_error(ec, "cannot create the settings folder");
  unsigned char bytes[kSecretBytes];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so the loop continues until all
  // 32 are filled.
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

// Per-socket state. Once `answered` is set, no more input is read and socket errors no longer drop
// the connection.
struct BridgeListener::Connection {
  QTcpSocket* socket = nullptr;
  QTimer* deadline = nullptr;
  HTTPRequest::Reader reader;
  bool answered = false;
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

// Dropping each connection aborts and schedules deletion of its socket.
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
      // Connections are appended on arrival, so the front is the oldest. If every connection is
      // answered, the front is closed.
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
    // The listener owns the socket from here on, and drop schedules its deletion. The deadline
    // timer is parented to the socket, so it goes with it.
    socket->setParent(nullptr);
    socket->setReadBufferSize(qint64(HTTPRequest::maxBody));
    c->socket = socket;
    c->deadline = new QTimer(socket);
    c->deadline->setSingleShot(true);
    // The deadline runs from acceptance and drops the connection even when its reply is still
    // being sent.
    connect(c->deadline, &QTimer::timeout, this, [this, c] { drop(c); });
    c->deadline->start(limits_.deadline);
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { readFrom(c); });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError) {
      // Once answered, the reply may still be on its way out; the disconnect ends it.
      if (!c->answered) drop(c);
    });
    // Bytes that arrived before readyRead was connected are read now.
    readFrom(c);
  }
}

void BridgeListener::readFrom(Connection* c) {
  char chunk[16384];
  // Input after a complete or invalid request is left unread.
  while (!c->answered && c->socket->bytesAvailable() > 0) {
    qint64 n = c->socket->read(chunk, sizeof chunk);
    if (n <= 0) break;
    // The reader keeps partial input between calls; an incomplete request waits for the next
    // readyRead.
    const auto& result = c->reader.feed(std::string_view(chunk, std::size_t(n)));
    switch (result.kind) {
      case HTTPRequest::ParseResult::Case::incomplete:
        break;
      case HTTPRequest::ParseResult::Case::invalid:
        answer(c, {400, {{"error", "Bad request."}}});
        return;
      case HTTPRequest::ParseResult::Case::complete:
        answer(c, handler_(result.request));
        return;
    }
  }
}

void BridgeListener::answer(Connection* c, const BridgeReply& reply) {
  // Set before writing so that readFrom and the error handler treat the connection as finished.
  c->answered = true;
  c->socket->write(BridgeWire::response(reply));
  // Closes once the reply is written; `disconnected` then drops the connection.
  c->socket->disconnectFromHost();
}

void BridgeListener::drop(Connection* c) {
  auto it =
      std::find_if(connections_.begin(), connections_.end(), [c](const auto& p) { return p.get() == c; });
  // Timeout, disconnect and error can each call drop for the same connection; a later call finds
  // nothing and returns.
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> owned = std::move(*it);
  connections_.erase(it);
  owned->deadline->stop();
  owned->deadline->disconnect(this);
  // Signals are cut before abort so that abort's own disconnected signal cannot re-enter drop.
  owned->socket->disconnect(this);
  owned->socket->abort();
  // Deletion is deferred because drop may be running inside one of this socket's own signals.
  owned->socket->deleteLater();
}

}  // namespace orvane
