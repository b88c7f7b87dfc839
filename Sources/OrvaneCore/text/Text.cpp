/*
 * Text helpers for UTF-8 and ASCII. The UTF-8 ones decode through ICU's U8_NEXT and U8_PREV, and
 * sequenceAt turns an ill-formed position into length 0, so its callers step one byte past it. The
 * hexadecimal and percent functions share hexDigit and hexValue.
 */
#include "OrvaneCore/text/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvane::Text {
namespace {

const auto* bytesOf(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The well-formed sequence at `i`: its length, or 0 for a byte that starts none. `c` gets the
// code point.
int32_t sequenceAt(std::string_view s, int32_t i, UChar32& c) {
  int32_t next = i;
  // U8_NEXT moves next past the sequence and sets c negative when it is ill-formed; the length it
  // skipped then is dropped.
  U8_NEXT(bytesOf(s), next, int32_t(s.size()), c);
  return c < 0 ? 0 : next - i;
}

bool isSpace(UChar32 c, Spaces spaces) {
  switch (spaces) {
    case Spaces::blanks:
      return c == ' ' || c == '\t';
    case Spaces::lineSpaces:
      return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    case Spaces::unicode:
      return u_isUWhiteSpace(c);
  }
  return false;
}

}  // namespace

std::string_view trimmed(std::string_view text, Spaces spaces) {
  const int32_t length = int32_t(text.size());
  int32_t begin = 0;
  while (begin < length) {
    UChar32 c;
    int32_t n = sequenceAt(text, begin, c);
    // An ill-formed byte stops the trim, so it is never removed as space.
    if (n == 0 || !isSpace(c, spaces)) break;
    begin += n;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // begin is the lower limit, so the backward scan never steps into the part already trimmed
    // from the front; previous moves to the start of the last sequence.
    U8_PREV(bytesOf(text), begin, previous, c);
    if (c < 0 || !isSpace(c, spaces)) break;
    end = previous;
  }
  // Text that is all space gives an empty view at its end.
  return text.substr(std::size_t(begin), std::size_t(end - begin));
}

bool isUTF8(std::string_view bytes) {
  const int32_t length = int32_t(bytes.size());
  for (int32_t i = 0; i < length;) {
    // ASCII bytes need no decoding.
    if (uint8_t(bytes[std::size_t(i)]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    int32_t n = sequenceAt(bytes, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repairedUTF8(std::string_view bytes, bool* repaired) {
  if (repaired) *repaired = false;
  std::string out;
  out.reserve(bytes.size());
  const int32_t length = int32_t(bytes.size());
  for (int32_t i = 0; i < length;) {
    // Plain ASCII goes over in one piece.
    int32_t run = i;
    while (run < length && uint8_t(bytes[std::size_t(run)]) < 0x80) ++run;
    out.append(bytes.substr(std::size_t(i), std::size_t(run - i)));
    i = run;
    if (i == length) break;
    UChar32 c;
    if (int32_t n = sequenceAt(bytes, i, c)) {
      out.append(bytes.substr(std::size_t(i), std::size_t(n)));
      i += n;
    } else {
      // One replacement per bad byte, so a reader can count what was lost.
      out += "\xEF\xBF\xBD";
      if (repaired) *repaired = true;
      ++i;
    }
  }
  return out;
}

std::string withoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const int32_t length = int32_t(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    int32_t n = sequenceAt(text, i, c);
    if (n == 0) {
      // A byte that starts no well-formed sequence is copied unchanged.
      out += text[std::size_t(i++)];
      continue;
    }
    // A CR LF pair is one line break.
    if (c == '\r' && std::size_t(i + 1) < text.size() && text[std::size_t(i + 1)] == '\n') ++i;
    // These are decoded code points: NEL is U+0085, the two bytes C2 85, not a lone byte.
    if (c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
        c == 0x2029)
      out += ' ';
    else if (!(c < 0x20 || (c >= 0x7F && c <= 0x9F)))
      out.append(text.substr(std::size_t(i), std::size_t(n)));
    i += n;
  }
  return out;
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string upperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex(std::span<const unsigned char> bytes) {
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // hexDigit masks to the low four bits, so 0xA5 gives 'a' then '5'.
    out[2 * i] = hexDigit(bytes[i] >> 4);
    out[2 * i + 1] = hexDigit(bytes[i]);
  }
  return out;
}

std::string percentEncoded(std::string_view text, std::string_view keep) {
  std::string out;
  for (unsigned char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || keep.find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      // Escapes are upper case: a space not in keep becomes "%20".
      out += hexDigit(c >> 4, true);
      out += hexDigit(c, true);
    }
  }
  return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' among the last two bytes has no room for two digits.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Any byte value can come out, including NUL or bytes that are not UTF-8.
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace orvane::Text
