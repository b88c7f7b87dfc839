#include "OrvaneCore/bridge/BridgeWire.h"

#include <array>
#include <chrono>
#include <cmath>

#include "OrvaneCore/day/DayLayout.h"
#include "OrvaneCore/text/Text.h"
#include "OrvaneCore/time/ClockStyle.h"

namespace orvane::BridgeWire {
namespace {

// Bytes that go into a JSON string as they are: printable ASCII but the quote, the backslash
// and the slash (written "\/"), and every byte of a multi-byte character.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 256; ++c) plain[std::size_t(c)] = c != '"' && c != '\\' && c != '/';
  return plain;
}();

void appendEscaped(std::string& out, std::string_view text) {
  // Most text is ASCII: the UTF-8 check looks only from the first byte above it on.
  std::string repaired;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      if (!Text::isUTF8(text.substr(i))) text = repaired = Text::repairedUTF8(text);
      break;
    }
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Everything but the characters JSON escapes goes over in one piece.
    std::size_t run = i;
    while (run < text.size() && kPlain[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i++]);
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
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', Text::hexDigit(c >> 4), Text::hexDigit(c)};
        out.append(escaped, sizeof escaped);
      }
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

// The bytes write() makes of `v`, exact unless a text needs its UTF-8 repaired. A large answer
// (a day of thousands of events) written into a buffer of this size is not copied again and
// again as it grows.
std::size_t writtenSize(const nlohmann::json& v, int indent) {
  auto escaped = [](std::string_view text) {
    std::size_t n = 2;
    for (char ch : text) {
      auto c = static_cast<unsigned char>(ch);
      if (kPlain[c]) {
        n += 1;
        continue;
      }
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
          n += 2;
          break;
        default:
          n += 6;
      }
    }
    return n;
  };
  switch (v.type()) {
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array: {
      bool object = v.is_object();
      std::size_t n = 2 + 1 + std::size_t(indent);  // the brackets, the closing one on its own line
      if (v.empty()) ++n;
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        n += (first ? 0 : 1) + 1 + std::size_t(indent + 2);
        first = false;
        if (object) n += escaped(key) + 3;
        n += writtenSize(value, indent + 2);
      }
      return n;
    }
    case nlohmann::json::value_t::string:
      return escaped(v.get_ref<const std::string&>());
    default:
      return v.dump().size();
  }
}

// Always ASCII digits: these fields are read by programs, whatever the user's locale.
void appendDigits(std::string& out, long long value, int width) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value > 0 && p > digits);
  while (end - p < width && p > digits) *--p = '0';
  out.append(p, std::size_t(end - p));
}

void appendDay(std::string& out, const Calendar::Parts& p) {
  if (p.year < 0) out += '-';
  appendDigits(out, p.year < 0 ? -(long long)p.year : p.year, 4);
  out += '-';
  appendDigits(out, p.month, 2);
  out += '-';
  appendDigits(out, p.day, 2);
}

// One instant in the calendar's zone, from a single reading of the calendar.
struct Instant {
  Calendar::Parts p;
  long long offset;  // minutes east of UTC
};

Instant instantOf(Date date, const Calendar& calendar) {
  Calendar::Parts p = calendar.components(date);
  // The zone's offset at that instant: the wall-clock reading less the instant.
  const std::chrono::sys_days day{std::chrono::year(p.year) / p.month / p.day};
  long long wall =
      (long long)day.time_since_epoch().count() * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
  return {p, (wall - (long long)std::floor(date.seconds)) / 60};
}

// Two ASCII digits at `p`.
char* put2(char* p, long long v) {
  p[0] = char('0' + v / 10 % 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

// The internet date-time: 2025-06-02T09:05:00+02:00, or Z for UTC.
void appendISO(std::string& out, const Instant& at) {
  if (at.p.year < 0 || at.p.year > 9999) {
    // Outside four digits: the general form.
    appendDay(out, at.p);
  } else {
    char day[10];
    put2(put2(day, at.p.year / 100), at.p.year % 100);
    day[4] = '-';
    put2(day + 5, at.p.month);
    day[7] = '-';
    put2(day + 8, at.p.day);
    out.append(day, sizeof day);
  }
  char rest[15];
  char* p = rest;
  *p++ = 'T';
  p = put2(p, at.p.hour);
  *p++ = ':';
  p = put2(p, at.p.minute);
  *p++ = ':';
  p = put2(p, at.p.second);
  if (at.offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = at.offset < 0 ? '-' : '+';
    long long a = at.offset < 0 ? -at.offset : at.offset;
    if (a / 60 > 99) {
      // Never for a real zone; the general form keeps every digit.
      out.append(rest, std::size_t(p - rest));
      appendDigits(out, a / 60, 2);
      out += ':';
      appendDigits(out, a % 60, 2);
      return;
    }
    p = put2(p, a / 60);
    *p++ = ':';
    p = put2(p, a % 60);
  }
  out.append(rest, std::size_t(p - rest));
}

// The 24-hour clock text, as Format::clock writes it: 9:05, 16:00.
void appendClock(std::string& out, const Instant& at) {
  char text[5];
  char* p = text;
  if (at.p.hour >= 10) *p++ = char('0' + at.p.hour / 10);
  *p++ = char('0' + at.p.hour % 10);
  *p++ = ':';
  p = put2(p, at.p.minute);
  out.append(text, std::size_t(p - text));
}

}  // namespace

std::string serialize(const nlohmann::json& value) {
  std::string out;
  out.reserve(4096);
  write(out, value, 0);
  return out;
}

std::string_view reasonPhrase(int status) {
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
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

namespace {

constexpr std::string_view kHeadStart = "\r\nContent-Type: application/json\r\nContent-Length: ";
constexpr std::string_view kHeadEnd = "\r\nConnection: close\r\n\r\n";

// The status line and headers before a JSON body of `length` bytes.
std::string head(int status, std::size_t length, int retryAfter) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reasonPhrase(status);
  out += kHeadStart;
  out += std::to_string(length);
  if (retryAfter > 0) {
    out += "\r\nRetry-After: ";
    out += std::to_string(retryAfter);
  }
  out += kHeadEnd;
  return out;
}

// A response written in one buffer: the body goes in after room left for the head, which is
// filled in once the body's length is known.
class Response {
 public:
  Response(int status, std::size_t expected, int retryAfter = 0) : status_(status), retryAfter_(retryAfter) {
    room_ = head(status, expected, retryAfter).size();
    out_.reserve(room_ + expected + 64);
    out_.resize(room_);
  }
  std::string& body() { return out_; }
  std::string finish() && {
    std::string h = head(status_, out_.size() - room_, retryAfter_);
    // The length has as many digits as expected almost always; otherwise the room is made to fit.
    if (h.size() > room_)
      out_.insert(0, h.size() - room_, ' ');
    else if (h.size() < room_)
      out_.erase(0, room_ - h.size());
    out_.replace(0, h.size(), h);
    return std::move(out_);
  }

 private:
  int status_;
  int retryAfter_;
  std::size_t room_;
  std::string out_;
};

}  // namespace

std::string response(const BridgeReply& reply) {
  Response out(reply.status, writtenSize(reply.body, 0), reply.retryAfter);
  write(out.body(), reply.body, 0);
  return std::move(out).finish();
}

std::vector<std::string> segments(std::string_view path) {
  std::string_view route = path.substr(0, path.find('?'));
  std::vector<std::string> out;
  for (std::size_t from = 0; from <= route.size();) {
    std::size_t at = route.find('/', from);
    if (at == std::string_view::npos) at = route.size();
    if (at > from) out.emplace_back(route.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

std::string percentDecoded(std::string_view segment) {
  std::optional<std::string> out = Text::percentDecoded(segment);
  if (!out || !Text::isUTF8(*out)) return std::string(segment);
  return std::move(*out);
}

std::string isoStamp(Date date, const Calendar& calendar) {
  std::string out;
  appendISO(out, instantOf(date, calendar));
  return out;
}

std::string dayStamp(Date date, const Calendar& calendar) {
  std::string out;
  appendDay(out, calendar.components(date));
  return out;
}

namespace {

// The day's own fields.
struct DayFields {
  std::string date, now, workStart, workEnd, booked;
};

DayFields dayFields(Date now, const Calendar& calendar, const WorkHours& workHours,
                    const std::vector<DayEvent>& events) {
  DateInterval work = workHours.span(now, calendar);
  const Instant at = instantOf(now, calendar);
  DayFields f;
  appendDay(f.date, at.p);
  appendClock(f.now, at);
  appendClock(f.workStart, instantOf(work.start, calendar));
  appendClock(f.workEnd, instantOf(work.end(), calendar));
  f.booked = Format::duration(DayLayout::bookedMinutes(events, work));
  return f;
}

}  // namespace

nlohmann::json event(const DayEvent& e, const Calendar& calendar) {
  const Instant start = instantOf(e.start, calendar), end = instantOf(e.end, calendar);
  auto text = [](const Instant& at, void (*append)(std::string&, const Instant&)) {
    std::string out;
    append(out, at);
    return out;
  };
  nlohmann::json out = nlohmann::json::object();
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  members.emplace("id", e.id);
  members.emplace("title", e.title);
  members.emplace("kind", std::string(DayEvent::rawValue(e.kind)));
  members.emplace("start", text(start, appendClock));
  members.emplace("end", text(end, appendClock));
  members.emplace("startISO", text(start, appendISO));
  members.emplace("endISO", text(end, appendISO));
  return out;
}

nlohmann::json day(Date now, const Calendar& calendar, const WorkHours& workHours,
                   const std::vector<DayEvent>& events) {
  DayFields f = dayFields(now, calendar, workHours, events);
  nlohmann::json items = nlohmann::json::array();
  items.get_ref<nlohmann::json::array_t&>().reserve(events.size());
  for (const DayEvent& e : events) items.push_back(event(e, calendar));
  return {{"date", std::move(f.date)},
          {"now", std::move(f.now)},
          {"workHours", {{"start", std::move(f.workStart)}, {"end", std::move(f.workEnd)}}},
          {"bookedInWorkHours", std::move(f.booked)},
          {"items", std::move(items)}};
}

std::string dayResponse(const DayValue& d) {
  return response({200, day(d.now, d.calendar, d.workHours, *d.events)});
}

}  // namespace orvane::BridgeWire
