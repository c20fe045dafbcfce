/*
 * Character questions are answered here from utf8proc's tables, with casts between char32_t and
 * the library's signed code point type. The class checks share one category lookup, and the inline
 * functions in the header come here only for characters past ASCII. Case mapping and width test
 * for a scalar value first, while grapheme breaking hands its arguments straight to the library.
 */
#include "text/unicode.h"

#include <utf8proc.h>

namespace text {

namespace {

// Past U+10FFFF (and so for kInvalidUtf8) utf8proc answers "unassigned".
utf8proc_category_t category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool isLetterCategory(utf8proc_category_t c) {
  switch (c) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// kInvalidUtf8 fails the first comparison and surrogates the second; the case mappings then return
// their input unchanged, and charWidth gives 0.
bool isScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

namespace detail {

bool isLetterPastAscii(char32_t c) { return isLetterCategory(category(c)); }

bool isDecimalDigitPastAscii(char32_t c) { return category(c) == UTF8PROC_CATEGORY_ND; }

}  // namespace detail

bool isLetterOrNumber(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const utf8proc_category_t k = category(c);
  return isLetterCategory(k) || k == UTF8PROC_CATEGORY_ND || k == UTF8PROC_CATEGORY_NL || k == UTF8PROC_CATEGORY_NO;
}

char32_t toUpper(char32_t c) {
  return isScalar(c) ? static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))) : c;
}

char32_t toLower(char32_t c) {
  return isScalar(c) ? static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))) : c;
}

int charWidth(char32_t c) { return isScalar(c) ? utf8proc_charwidth(static_cast<utf8proc_int32_t>(c)) : 0; }

// The caller owns the state and must pass the same variable for successive pairs of one text.
bool graphemeBreak(char32_t previous, char32_t next, int32_t* state) {
  return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous), static_cast<utf8proc_int32_t>(next),
                                          state);
}

}  // namespace text
