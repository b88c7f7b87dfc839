#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// One request as the local bridge received it.
struct HTTPRequest {
  std::string method;                          // first word of the request line, case kept
  std::string path;                            // second word, query included
  std::map<std::string, std::string> headers;  // names lower-cased; a repeated name: the last wins
  std::string body;                            // exactly the announced content-length bytes

  // Bounds both the bytes awaited before the head is complete and the accepted content-length.
  static constexpr std::size_t maxBody = 65536;
  // The header only the connector script sends. Its value is the installation's secret.
  static constexpr std::string_view markerHeader = "x-vantor-connector";

  struct ParseResult;
  class Reader;

  HTTPRequest() = default;
  HTTPRequest(std::string method, std::string path, std::map<std::string, std::string> headers,
              std::string body)
      : method(std::move(method)),
        path(std::move(path)),
        headers(std::move(headers)),
        body(std::move(body)) {}

  // All bytes received so far on one connection. Once the result is complete or invalid, more
  // bytes never change it, so feeding the bytes in any pieces gives the same answer.
  static ParseResult parse(std::string_view data);

  // A call of the connector script on this machine: the marker carries `secret` (compared in
  // constant time; an empty secret trusts nothing), there is no "origin" header, and "host"
  // is exactly 127.0.0.1:<port> or localhost:<port>.
  bool isTrustedLocalCall(int port, std::string_view secret) const;

  bool operator==(const HTTPRequest&) const = default;
};

struct HTTPRequest::ParseResult {
  enum class Case { complete, incomplete, invalid };

  Case kind = Case::incomplete;
  HTTPRequest request;  // only for `complete`

  static ParseResult complete(HTTPRequest r) { return {Case::complete, std::move(r)}; }
  static ParseResult incomplete() { return {Case::incomplete, {}}; }
  static ParseResult invalid() { return {Case::invalid, {}}; }

  bool operator==(const ParseResult& o) const {
    return kind == o.kind && (kind != Case::complete || request == o.request);
  }
};

// The same parse, fed one receive at a time: each received byte is looked at a bounded number
// of times, so a sender that trickles bytes costs no more than one that sends them at once.
// After a complete or invalid result, further bytes are ignored.
class HTTPRequest::Reader {
 public:
  const ParseResult& feed(std::string_view bytes);
  const ParseResult& result() const { return result_; }
  bool finished() const { return result_.kind != ParseResult::Case::incomplete; }
  // The request once its head has been read (method, path and headers; the body may still be
  // arriving); none before, or when the bytes were invalid.
  const HTTPRequest* head() const {
    return inBody_ && result_.kind != ParseResult::Case::invalid ? &result_.request : nullptr;
  }

 private:
  std::string head_;
  int matched_ = 0;  // how much of CR LF CR LF ends the bytes seen so far
  bool inBody_ = false;
  std::size_t bodyLength_ = 0;
  ParseResult result_;
};

// Times sent by AI tools: clock times of today ("16:00", "4pm") or ISO 8601 date-times.
namespace TimeParse {

// `today` is any instant of the current day. A clock time is the wall-clock time of that day,
// also on a daylight-saving day (a time the clock skips moves to the first instant after the
// gap); "24:00" is the next midnight.
std::optional<Date> parse(std::string_view text, Date today, const Calendar& calendar);
std::optional<Date> iso(std::string_view text, const Calendar& calendar);

}  // namespace TimeParse

}  // namespace orvane
