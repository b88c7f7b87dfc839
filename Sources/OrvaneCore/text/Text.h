#pragma once
#include <string>
#include <string_view>

namespace orvane {

// The program's one set of byte-level text helpers: UTF-8 checks and repairs (ICU's rules),
// trimming and control characters.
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

// The text without control characters (C0, DEL and C1), a tab written as a space. Bytes that
// are not UTF-8 are kept as they are.
std::string withoutControls(std::string_view text);

}  // namespace Text

}  // namespace orvane
