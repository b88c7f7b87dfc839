// The bridge's request parser and time readers on arbitrary bytes: they must never crash,
// and reading the bytes in pieces must give the same answer as reading them at once.
#include "OrvaneCore/BridgeParsing.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  HTTPRequest::ParseResult whole = HTTPRequest::parse(bytes);
  // Cut points taken from the input itself, so the fuzzer explores them too.
  std::size_t first = size == 0 ? 0 : data[0] % (size + 1);
  std::size_t second = size == 0 ? 0 : first + (data[size - 1] % (size - first + 1));
  HTTPRequest::Reader pieces;
  pieces.feed(bytes.substr(0, first));
  pieces.feed(bytes.substr(first, second - first));
  pieces.feed(bytes.substr(second));
  check(pieces.result() == whole);
  if (whole.kind == HTTPRequest::ParseResult::Case::complete) {
    check(whole.request.body.size() <= HTTPRequest::maxBody);
    whole.request.isTrustedLocalCall(47613, "0123456789abcdef0123456789abcdef");
    auto body = whole.request.body;
    static const Calendar zone("America/St_Johns");
    TimeParse::parse(body, Date(1743300000), zone);
  }

  if (size <= 64) {
    static const Calendar calendar("Europe/Berlin");
    auto t = TimeParse::parse(bytes, Date(1743300000), calendar);  // a daylight-saving day
    if (t) check(t->seconds == t->seconds);
    TimeParse::iso(bytes, calendar);
  }
  return 0;
}
