// White space as Unicode defines it (the White_Space property: ASCII tab,
// line feed, vertical tab, form feed, carriage return and space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000),
// on code points and on UTF-8 text. Bytes that are not valid UTF-8 are never
// white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// True for the characters Unicode calls white space.
bool isUnicodeSpace(char32_t c);

// The length in bytes of the white-space character at the start of `s`, or 0.
size_t leadingSpace(std::string_view s);
// The length in bytes of the white-space character at the end of `s`, or 0.
size_t trailingSpace(std::string_view s);
// `s` without white space at either end.
std::string_view trimSpace(std::string_view s);

}  // namespace text
