// UTF-8 decoding, validity and encoding: the one decoder of the program.
// Decoding is strict: overlong forms, surrogates and values past U+10FFFF are
// invalid, and so is a sequence cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// The length a sequence beginning with `lead` claims by its high bits: 1 for
// ASCII, 2 for 110xxxxx, 3 for 1110xxxx, 4 for 11110xxx; 0 for a byte that
// cannot begin one (a continuation byte, 0xF8 to 0xFF). Claims only: 0xC0 or
// 0xF5 claim a length although no valid sequence begins with them.
size_t utf8LeadLength(unsigned char lead);

// The length (1 to 4) of the valid sequence at the start of `s`, with its
// code point in `cp`; 0 when `s` does not start with one (or is empty).
size_t utf8SequenceLength(std::string_view s, char32_t* cp);

// Decodes the character at text[i] and advances i past it. A byte that does
// not start a valid sequence gives kInvalidUtf8 and advances i by one.
// REQUIRES: i < text.size().
char32_t decodeUtf8(std::string_view text, size_t& i);

// The character whose encoding ends just before text[end] (looking back at
// most four bytes), or kInvalidUtf8 when no valid sequence ends there.
// REQUIRES: 0 < end <= text.size().
char32_t decodeUtf8Before(std::string_view text, size_t end);

// True when every byte of `s` belongs to a valid sequence.
bool isValidUtf8(std::string_view s);

// Appends the UTF-8 encoding of `c` (REQUIRES: a Unicode scalar value).
void appendUtf8(std::string& out, char32_t c);

}  // namespace text
