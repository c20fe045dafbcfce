/*
 * These tests cover the UTF-8 decoder and encoder, white-space trimming and the Unicode character
 * queries. The decoding table sends each byte string through the forward decoder, the length
 * function, the validity check and the backward decoder, so the four have to agree on it, and
 * valid rows are also encoded back to the same bytes. The white-space tests build their input with
 * appendUtf8 and so depend on the encoder too.
 */
#include "text/unicode.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

TEST(Utf8, DecodesStrictly) {
  struct Case {
    std::string bytes;
    char32_t first;   // what decodeUtf8 gives at 0
    size_t length;    // utf8SequenceLength (0: invalid)
  };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\xAF", kInvalidUtf8, 0},          // overlong
      {"\xE0\x80\xAF", kInvalidUtf8, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", kInvalidUtf8, 0},  // overlong
      {"\xED\xA0\x80", kInvalidUtf8, 0},      // surrogate
      {"\xF4\x90\x80\x80", kInvalidUtf8, 0},  // past U+10FFFF
      {"\xE2\x82", kInvalidUtf8, 0},          // cut short
      {"\x80", kInvalidUtf8, 0},              // continuation byte
      {"\xF8\x88\x80\x80\x80", kInvalidUtf8, 0},
  };
  for (const Case& c : cases) {
    size_t i = 0;
    EXPECT_EQ(decodeUtf8(c.bytes, i), c.first) << c.bytes;
    // A failed decode still advances by one byte, so a loop over broken text keeps moving:
    // "\xE2\x82" leaves i at 1, not 2.
    EXPECT_EQ(i, c.length == 0 ? 1 : c.length) << c.bytes;
    char32_t cp = 0;
    EXPECT_EQ(utf8SequenceLength(c.bytes, &cp), c.length) << c.bytes;
    EXPECT_EQ(isValidUtf8(c.bytes), c.length != 0) << c.bytes;
    // A valid row is one whole sequence, so reading back from its end must give the same
    // character. An invalid row has length 0, which never equals its size, so kInvalidUtf8 is
    // expected.
    EXPECT_EQ(decodeUtf8Before(c.bytes, c.bytes.size()), c.length == c.bytes.size() ? c.first : kInvalidUtf8);
    if (c.length != 0) {
      std::string encoded;
      appendUtf8(encoded, c.first);
      EXPECT_EQ(encoded, c.bytes);
    }
  }
  // The fast ASCII path of the validity check still sees a bad byte among eight.
  EXPECT_FALSE(isValidUtf8("abcdefgh\xFFijklmnop"));
  // Seven letters and a lead byte fill exactly one eight-byte word; the word test fails, and the
  // byte-wise path must then find the sequence cut off by the end.
  EXPECT_FALSE(isValidUtf8("abcdefg\xC3"));
  EXPECT_TRUE(isValidUtf8(""));
}

TEST(Utf8, LeadLengths) {
  // The values sit on both sides of each change in the high bits, such as 0xDF and 0xE0.
  const std::pair<unsigned char, size_t> cases[] = {
      {0x41, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFF, 0},
  };
  for (auto [lead, length] : cases) EXPECT_EQ(utf8LeadLength(lead), length) << int(lead);
}

TEST(WhiteSpace, EveryUnicodeSpaceAndNothingElse) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                             0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) {
    std::string s;
    appendUtf8(s, c);
    EXPECT_TRUE(isUnicodeSpace(c)) << int(c);
    EXPECT_EQ(leadingSpace(s + "x"), s.size()) << int(c);
    EXPECT_EQ(trailingSpace("x" + s), s.size()) << int(c);
    // The space between "x" and "y" has to survive, as only the ends are trimmed.
    EXPECT_EQ(trimSpace(s + "x" + s + "y" + s), "x" + s + "y");
  }
  // Several of these are direct neighbours of a space, such as 0x84 beside 0x85 and 0x200B just
  // past 0x200A, and would catch a range that is one too wide.
  const char32_t others[] = {0x08, 0x1F, 'a', 0x84, 0x1FFF, 0x200B, 0x202E, 0x3001, 0xFEFF};
  for (char32_t c : others) {
    std::string s;
    appendUtf8(s, c);
    EXPECT_FALSE(isUnicodeSpace(c)) << int(c);
    EXPECT_EQ(trimSpace(s), s) << int(c);
  }
  // Bytes that only look like the end of a space are not one.
  EXPECT_EQ(trimSpace("\x80\x80"), "\x80\x80");
  // U+0085 is a space, but the lone byte 0x85 is only a continuation byte, so it stays.
  EXPECT_EQ(trimSpace("a\x85"), "a\x85");
  EXPECT_EQ(trimSpace("\xC2"), "\xC2");
  // The ASCII spaces go, while E2 80 stays although U+2028 and others begin with these two bytes.
  EXPECT_EQ(trimSpace(" \xE2\x80 "), "\xE2\x80");
}

TEST(Unicode, ClassesAndCases) {
  EXPECT_TRUE(isLetter(U'é'));
  EXPECT_TRUE(isLetter(0x4E2D));  // a CJK ideograph (Lo)
  EXPECT_FALSE(isLetter('1'));
  EXPECT_FALSE(isLetter(0x0660));
  EXPECT_TRUE(isDecimalDigit(0x0660));  // ARABIC-INDIC DIGIT ZERO
  EXPECT_FALSE(isDecimalDigit(0x00B2));  // superscript two is No
  EXPECT_TRUE(isLetterOrNumber(0x00B2));
  EXPECT_FALSE(isLetterOrNumber('_'));
  EXPECT_FALSE(isLetterOrNumber(kInvalidUtf8));
  EXPECT_EQ(toUpper(U'é'), U'É');
  EXPECT_EQ(toLower(U'Σ'), U'σ');
  EXPECT_EQ(toUpper(kInvalidUtf8), kInvalidUtf8);
  EXPECT_EQ(charWidth(0x4E2D), 2);
  EXPECT_EQ(charWidth(0x0301), 0);
  int32_t state = 0;
  EXPECT_FALSE(graphemeBreak('e', 0x0301, &state));
  // The next pair is unrelated to the last one, so the state has to start again from 0.
  state = 0;
  EXPECT_TRUE(graphemeBreak('e', 'f', &state));
}

}  // namespace
}  // namespace text
