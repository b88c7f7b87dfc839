/*
 * Parses HTTP requests for a local bridge, and the time texts it receives. HTTPRequest::parse
 * works on a whole buffer, while Reader::feed takes bytes as they arrive. Both find the CR LF CR
 * LF that ends the head, within maxBody bytes, pass the head to parseHead, and then take exactly
 * Content-Length body bytes. isTrustedLocalCall then judges the parsed headers against a secret
 * and a port. TimeParse turns an ISO date-time, or a clock time such as "7:30 pm", into a Date
 * through ICU.
 */
#include "OrvaneCore/bridge/BridgeParsing.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "OrvaneCore/text/Text.h"

namespace orvane {
namespace {

using Case = HTTPRequest::ParseResult::Case;

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// HTTP and the time texts both trim spaces and tabs only.
constexpr auto blanks = Text::Spaces::blanks;

// A decimal integer with an optional sign, within 0...limit.
std::optional<std::size_t> readLength(std::string_view s, std::size_t limit) {
  // "+12" gives 12 and "-0" gives 0, but any other negative is refused. Checking the limit after
  // each digit stops the value before it grows past limit.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::size_t(c - '0');
    if (value > limit) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

struct Head {
  HTTPRequest request;
  std::size_t bodyLength = 0;
};

// The bytes before CR LF CR LF: request line and header lines.
std::optional<Head> parseHead(std::string_view head) {
  if (!Text::isUTF8(head)) return std::nullopt;
  std::vector<std::string_view> lines;
  // Lines are split only on CR LF, so a bare LF stays inside a line. The loop always pushes at
  // least one line, which keeps lines.front() valid.
  for (std::size_t from = 0;;) {
    std::size_t at = head.find("\r\n", from);
    if (at == std::string_view::npos) {
      lines.push_back(head.substr(from));
      break;
    }
    lines.push_back(head.substr(from, at - from));
    from = at + 2;
  }

  std::vector<std::string_view> words;
  std::string_view line = lines.front();
  // Runs of spaces produce no empty words, so "GET  /x HTTP/1.1" still gives three words.
  for (std::size_t from = 0; from <= line.size();) {
    std::size_t at = line.find(' ', from);
    if (at == std::string_view::npos) at = line.size();
    if (at > from) words.push_back(line.substr(from, at - from));
    from = at + 1;
  }
  if (words.size() != 3 || words[2].substr(0, 5) != "HTTP/") return std::nullopt;

  Head out;
  out.request.method = std::string(words[0]);
  out.request.path = std::string(words[1]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // A line folded onto the one before (obsolete line folding) is refused, not read as a
    // header of its own.
    if (!lines[i].empty() && (lines[i].front() == ' ' || lines[i].front() == '\t')) return std::nullopt;
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Names are compared lowercased and trimmed. A repeated header other than the two checked
    // below keeps its last value.
    std::string name = Text::lowerASCII(Text::trimmed(lines[i].substr(0, colon), blanks));
    std::string_view value = Text::trimmed(lines[i].substr(colon + 1), blanks);
    // Framing must be unambiguous: one length, and no chunked or other transfer coding. The
    // trust test reads the host, so there is exactly one of that too.
    if (name == "transfer-encoding") return std::nullopt;
    if ((name == "content-length" || name == "host") && out.request.headers.count(name)) return std::nullopt;
    out.request.headers[std::move(name)] = std::string(value);
  }

  // Without Content-Length the body length stays 0.
  auto length = out.request.headers.find("content-length");
  if (length == out.request.headers.end()) return out;
  auto n = readLength(length->second, HTTPRequest::maxBody);
  if (!n) return std::nullopt;
  out.bodyLength = *n;
  return out;
}

// Every byte is visited whatever the first mismatch, so the time taken depends only on the length.
bool equalInConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

HTTPRequest::ParseResult HTTPRequest::parse(std::string_view data) {
  // A head must end within the first maxBody bytes; otherwise the answer would depend on how
  // the bytes were split into receives.
  std::size_t at = data.substr(0, maxBody).find(kHeadEnd);
  // With no end of head yet, up to maxBody bytes means more may still come; anything longer is
  // refused.
  if (at == std::string_view::npos)
    return data.size() <= maxBody ? ParseResult::incomplete() : ParseResult::invalid();
  auto head = parseHead(data.substr(0, at));
  if (!head) return ParseResult::invalid();
  std::string_view rest = data.substr(at + kHeadEnd.size());
  // Bytes after the body are ignored. With Content-Length 5 and only 3 body bytes received, the
  // result stays incomplete.
  if (rest.size() < head->bodyLength) return ParseResult::incomplete();
  head->request.body = std::string(rest.substr(0, head->bodyLength));
  return ParseResult::complete(std::move(head->request));
}

// matched_ tracks progress through CR LF CR LF: 1 after CR, 2 after CR LF, 3 after CR LF CR, and 4
// on the final LF. A CR in any other state restarts at 1, and anything else resets to 0. Once
// finished, the same result is returned on later calls.
const HTTPRequest::ParseResult& HTTPRequest::Reader::feed(std::string_view bytes) {
  if (finished()) return result_;
  std::size_t i = 0;
  while (!inBody_ && i < bytes.size()) {
    char c = bytes[i++];
    head_.push_back(c);
    if (c == '\r')
      matched_ = matched_ == 2 ? 3 : 1;
    else if (c == '\n' && (matched_ == 1 || matched_ == 3))
      ++matched_;
    else
      matched_ = 0;
    if (matched_ == 4) {
      // The size still includes the four terminator bytes, matching parse, where the terminator
      // must end within the first maxBody bytes.
      if (head_.size() > maxBody) return result_ = ParseResult::invalid();
      head_.resize(head_.size() - kHeadEnd.size());
      auto head = parseHead(head_);
      if (!head) return result_ = ParseResult::invalid();
      result_.request = std::move(head->request);
      bodyLength_ = head->bodyLength;
      inBody_ = true;
      head_.clear();
      // The head buffer is not needed once the body starts, so its memory is released.
      head_.shrink_to_fit();
    } else if (head_.size() > maxBody) {
      return result_ = ParseResult::invalid();
    }
  }
  if (!inBody_) return result_;
  std::string& body = result_.request.body;
  // Only what the body still lacks is taken, so bytes past it in this chunk are dropped. With a
  // body length of 0, the request completes in the same call that ends the head.
  std::size_t take = std::min(bytes.size() - i, bodyLength_ - body.size());
  body.append(bytes.substr(i, take));
  if (body.size() == bodyLength_) result_.kind = Case::complete;
  return result_;
}

bool HTTPRequest::isTrustedLocalCall(int port, std::string_view secret) const {
  auto marker = headers.find(std::string(markerHeader));
  if (secret.empty() || marker == headers.end() || !equalInConstantTime(marker->second, secret)) return false;
  if (headers.count("origin")) return false;
  auto host = headers.find("host");
  if (host == headers.end()) return false;
  std::string p = std::to_string(port);
  return host->second == "127.0.0.1:" + p || host->second == "localhost:" + p;
}

namespace {

// Digits only (leading zeros allowed), fitting an integer.
std::optional<std::int64_t> readNumber(std::string_view s) {
  // "007" reads as 7. The check before each step refuses a value that would pass INT64_MAX.
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The fixed en_US_POSIX locale and non-lenient mode keep parsing independent of user settings. The
// whole input must be consumed, and ICU's milliseconds are turned into seconds.
std::optional<Date> parseWith(const std::string& text, const char* pattern, const icu::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern, -1, US_INV), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return std::nullopt;
  format.setCalendar(calendar);
  format.setLenient(false);
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition position(0);
  UDate ms = format.parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return Date(ms / 1000.0);
}

}  // namespace

std::optional<Date> TimeParse::iso(std::string_view text, const Calendar& calendar) {
  // Upper-casing restores the 'T' and 'Z' that parse lowercased, which the patterns expect.
  std::string upper = Text::upperASCII(text);
  // The internet date-time form carries its own zone.
  std::unique_ptr<icu::Calendar> utc(calendar.icuCalendar().clone());
  utc->adoptTimeZone(icu::TimeZone::getGMT()->clone());
  if (auto d = parseWith(upper, "yyyy-MM-dd'T'HH:mm:ssXXXXX", *utc)) return d;
  // The shorter forms use the caller's calendar, so a form without an offset is read in that
  // calendar's zone.
  for (const char* pattern : {"yyyy-MM-dd'T'HH:mmXXXXX", "yyyy-MM-dd'T'HH:mm", "yyyy-MM-dd'T'HH:mm:ss"})
    if (auto d = parseWith(upper, pattern, calendar.icuCalendar())) return d;
  return std::nullopt;
}

std::optional<Date> TimeParse::parse(std::string_view text, Date today, const Calendar& calendar) {
  std::string s = Text::lowerASCII(Text::trimmed(text, blanks));
  // Text with both a 't' and a '-' is taken as ISO; everything else is read as a clock time.
  if (s.find('t') != std::string::npos && s.find('-') != std::string::npos) return iso(s, calendar);

  std::string_view rest = s;
  enum class Suffix { none, am, pm } suffix = Suffix::none;
  // Example: "7:30 pm" leaves rest "7:30" with pm. h becomes 19, and 19*60+30 = 1170 minutes go to
  // calendar.date with today.
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "am") {
    rest = Text::trimmed(rest.substr(0, rest.size() - 2), blanks);
    suffix = Suffix::am;
  }
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "pm") {
    rest = Text::trimmed(rest.substr(0, rest.size() - 2), blanks);
    suffix = Suffix::pm;
  }

  std::optional<std::int64_t> hour, minute;
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    hour = readNumber(rest);
    if (suffix == Suffix::none) return std::nullopt;  // a bare hour is ambiguous
    minute = 0;
  } else {
    if (rest.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    hour = readNumber(rest.substr(0, colon));
    minute = readNumber(rest.substr(colon + 1));
  }
  if (!hour || !minute || *minute >= 60) return std::nullopt;

  std::int64_t h = *hour;
  if (suffix != Suffix::none) {
    if (h < 1 || h > 12) return std::nullopt;
    // 12 am maps to hour 0 and 12 pm to 12. Without a suffix, hours 0 to 24 are accepted, with 24
    // allowed only as 24:00.
    h = (h == 12 ? 0 : h) + (suffix == Suffix::pm ? 12 : 0);
  } else if (h > 24 || (h == 24 && *minute != 0)) {
    return std::nullopt;
  }
  return calendar.date(long(h * 60 + *minute), today);
}

}  // namespace orvane
