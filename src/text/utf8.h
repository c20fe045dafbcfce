// UTF-8 decoding and encoding for the text transformations of the document
// converters. Decoding is strict: overlong forms, surrogates and values past
// U+10FFFF are invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace converter {

inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// Decodes the character at text[i] and advances i past it. A byte that does
// not start a valid sequence gives kInvalidUtf8 and advances i by one.
// REQUIRES: i < text.size().
char32_t decodeUtf8(std::string_view text, size_t& i);

// Appends the UTF-8 encoding of `c` (REQUIRES: a Unicode scalar value).
void appendUtf8(std::string& out, char32_t c);

// True for the characters Unicode calls white space.
bool isUnicodeSpace(char32_t c);

// `text` without Unicode white space at either end.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace converter
