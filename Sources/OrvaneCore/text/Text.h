#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// The program's one set of byte-level text helpers: UTF-8 checks and repairs (ICU's rules),
// trimming, control characters, ASCII case, hexadecimal and percent escapes.
namespace Text {

// Which characters `trimmed` removes from both ends.
enum class Spaces {
  blanks,      // space and tab
  lineSpaces,  // space, tab, CR and LF
  unicode,     // every character with the Unicode White_Space property
};

std::string_view trimmed(std::string_view text, Spaces spaces);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::string_view bytes);

// The bytes with every byte that is not part of a well-formed sequence replaced by U+FFFD;
// `repaired` (when given) says whether anything was replaced.
std::string repairedUTF8(std::string_view bytes, bool* repaired = nullptr);

// The text on one line without control characters (C0, DEL and C1): a tab or a line break of
// any kind (CR LF, LF, CR, VT, FF, NEL, U+2028, U+2029) written as a space, so the words on
// either side stay apart. Bytes that are not UTF-8 are kept as they are.
std::string withoutControls(std::string_view text);

// ASCII letters only, the same in every locale; every other byte is kept.
std::string lowerASCII(std::string_view text);
std::string upperASCII(std::string_view text);

// The hexadecimal digit of 0 to 15.
constexpr char hexDigit(unsigned value, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}
// The value of a hexadecimal digit of either case, or -1.
int hexValue(char c);
// Two lower-case hexadecimal digits a byte.
std::string hex(std::span<const unsigned char> bytes);

// ASCII letters, digits and the bytes in `keep` as they are; every other byte as %XX.
std::string percentEncoded(std::string_view text, std::string_view keep);
// The %XX escapes decoded; nothing when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace Text

}  // namespace orvane
