// Unicode character classes, case mappings, display widths and grapheme
// cluster breaks, from utf8proc's tables (the only user of utf8proc). Values
// that are not Unicode scalar values (kInvalidUtf8 among them) belong to no
// class and map to themselves.
#pragma once

#include <cstdint>

namespace text {

namespace detail {
bool isLetterPastAscii(char32_t c);
bool isDecimalDigitPastAscii(char32_t c);
}  // namespace detail

// A letter: general category Lu, Ll, Lt, Lm or Lo.
inline bool isLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return detail::isLetterPastAscii(c);
}

// A decimal digit: general category Nd.
inline bool isDecimalDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return detail::isDecimalDigitPastAscii(c);
}

// A letter or a number: general category L* or N* (Nd, Nl, No).
bool isLetterOrNumber(char32_t c);

// The simple case mappings.
char32_t toUpper(char32_t c);
char32_t toLower(char32_t c);

// The columns a terminal gives `c` (0 for combining marks and controls).
int charWidth(char32_t c);

// True when a grapheme cluster boundary falls between `previous` and `next`;
// `state` (0 at the start of a cluster) carries what the rules need between calls.
bool graphemeBreak(char32_t previous, char32_t next, int32_t* state);

}  // namespace text
