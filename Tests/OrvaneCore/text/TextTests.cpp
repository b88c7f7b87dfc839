/*
 * Tests the byte-level text helpers in Text: trimming by a chosen set of spaces, UTF-8 checking
 * and repair, control-character removal, ASCII-only case and hex conversion, and percent encoding.
 * Each test is a table of inputs and expected outputs traced through one or two helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "OrvaneCore/text/Text.h"

namespace orvane {
namespace {

using Text::Spaces;

// Going by the rows, blanks covers only space and tab. lineSpaces adds CR and LF but not vertical
// tab. unicode adds no-break, ideographic and line-separator spaces but not the zero-width space,
// and a malformed byte stops the trim on its side.
TEST(Text, TrimmedByEachSetOfSpaces) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", zeroWidth = "\xE2\x80\x8B";
  struct Case {
    std::string text;
    Spaces spaces;
    std::string expected;
  } cases[] = {
      {" \t a b \t ", Spaces::blanks, "a b"},
      {"\r\n a \n", Spaces::blanks, "\r\n a \n"},
      {"\r\n a \n", Spaces::lineSpaces, "a"},
      {"\v a", Spaces::lineSpaces, "\v a"},
      {nbsp + "\v a\f" + ideographic + "\xE2\x80\xA8", Spaces::unicode, "a"},
      {zeroWidth + "a" + zeroWidth, Spaces::unicode, zeroWidth + "a" + zeroWidth},  // not white space
      {nbsp + "a", Spaces::blanks, nbsp + "a"},
      {"\xFF a \xC3", Spaces::unicode, "\xFF a \xC3"},  // a bad byte ends the trim
      {" \t ", Spaces::blanks, ""},
      {"", Spaces::unicode, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text::trimmed(c.text, c.spaces), c.expected);
  }
}

TEST(Text, UTF8CheckedAndRepairedByteByByte) {
  struct Case {
    std::string bytes;
    std::string repaired;  // what repairedUTF8 makes of it; equal to `bytes` when well-formed
  } cases[] = {
      {"", ""},
      {"plain ASCII \x7f", "plain ASCII \x7f"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBF \xF4\x8F\xBF\xBF", "\xEF\xBF\xBF \xF4\x8F\xBF\xBF"},  // U+FFFF and U+10FFFF
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // overlong
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                        // cut short
      {"\xE2\x82" "a", "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},
      {"a\xFF\xC3(b", "a\xEF\xBF\xBD\xEF\xBF\xBD(b"},
      {"\x80", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Only the repaired form is stored, so a case is well-formed exactly when repair leaves it
    // unchanged.
    bool wellFormed = c.bytes == c.repaired;
    EXPECT_EQ(Text::isUTF8(c.bytes), wellFormed);
    // The flag starts as the opposite of its expected value, so the check below shows that
    // repairedUTF8 writes it.
    bool repaired = !wellFormed;
    EXPECT_EQ(Text::repairedUTF8(c.bytes, &repaired), c.repaired);
    EXPECT_EQ(repaired, !wellFormed);
    // Each rejected byte becomes one replacement sequence, so the four bytes above U+10FFFF give
    // four. The result must always pass isUTF8.
    EXPECT_TRUE(Text::isUTF8(Text::repairedUTF8(c.bytes)));
  }
}

// CR LF together gives one space, while each other line break or tab gives its own, so "\n\n"
// makes two. Other C0, DEL and C1 controls are dropped, so only ESC goes from an escape sequence
// and "[31m" stays.
TEST(Text, ControlsRemovedTabsAndLineBreaksBecomeASpace) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Deep\twork", "Deep work"},
      {"Tab\tand\nnewline", "Tab and newline"},
      {std::string("a\0b", 3), "ab"},
      {"a\r\nb\x1b[31mc\x7f", "a b[31mc"},
      {"one\rtwo\n\nthree\vfour\ffive", "one two  three four five"},
      {"C1\xC2\x9F here, NEL\xC2\x85LS\xE2\x80\xA8PS\xE2\x80\xA9" "end", "C1 here, NEL LS PS end"},
      // Kept: a joined emoji, no-break space, bad bytes.
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB \xC2\xA0\xFF",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB \xC2\xA0\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text::withoutControls(c.text), c.expected);
  }
}

// Case and hex digits are ASCII whatever the locale: a Turkish dotted I or a UTF-8 byte stays.
TEST(Text, ASCIICaseAndHexDigits) {
  EXPECT_EQ(Text::lowerASCII("MAILTO:Ana@Example.COM \xC4\xB0I"), "mailto:ana@example.com \xC4\xB0i");
  EXPECT_EQ(Text::upperASCII("tzid=europe/berlin \xC3\xA9"), "TZID=EUROPE/BERLIN \xC3\xA9");
  // hexValue accepts both letter cases and returns -1 for anything else, a high byte included.
  for (auto [c, value] :
       {std::pair{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {' ', -1}, {'\xEF', -1}})
    EXPECT_EQ(Text::hexValue(c), value) << c;
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  // Two lower-case digits per byte, with the leading zero kept for 0x00 and 0x0f.
  EXPECT_EQ(Text::hex(bytes), "000fa5ff");
}

TEST(Text, PercentEscapesRoundTripAndRefuseBrokenEscapes) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"plain-id_1.2@host+x", "plain-id_1.2@host+x"},
      {"a/b~c d", "a%2Fb%7Ec%20d"},
      {"100%", "100%25"},
      {std::string("\0\xFF\xC3\xA9", 4), "%00%FF%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    // Letters, digits and the listed extras stay as they are. Everything else, '/', '~' and '%'
    // included, becomes an upper-case %XX escape.
    EXPECT_EQ(Text::percentEncoded(c.text, "._@+-"), c.encoded);
    EXPECT_EQ(Text::percentDecoded(c.encoded), c.text);
  }
  // Decoding accepts lower-case hex digits too.
  EXPECT_EQ(Text::percentDecoded("%2f%2F"), "//");
  // A truncated escape or a non-hex digit fails the whole decode, even after a valid escape as in
  // "ok%41%".
  for (std::string_view broken : {"%", "%2", "a%2", "%zz", "%2g", "ok%41%"})
    EXPECT_FALSE(Text::percentDecoded(broken)) << broken;
}

}  // namespace
}  // namespace orvane
