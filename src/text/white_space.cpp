/*
 * Recognises Unicode white space and strips it from the ends of UTF-8 text. The functions for the
 * two ends settle ASCII from a single byte and otherwise decode a whole character, and trimSpace
 * calls them until they return 0.
 */
#include "text/white_space.h"

#include "text/utf8.h"

namespace text {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return isUnicodeSpace(c) ? 1 : 0;
  size_t end = 0;
  const char32_t cp = decodeUtf8(s, end);
  return cp != kInvalidUtf8 && isUnicodeSpace(cp) ? end : 0;
}

size_t trailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return isUnicodeSpace(c) ? 1 : 0;
  const char32_t cp = decodeUtf8Before(s, s.size());
  if (cp == kInvalidUtf8 || !isUnicodeSpace(cp)) return 0;
  // The backward decoder gives no length, so it is derived from the value: U+0085 and U+00A0 take
  // two bytes, U+1680 and later ones three.
  return cp < 0x800 ? 2 : 3;  // every white space past ASCII is below U+10000
}

// The result is a view into the caller's bytes and is valid only as long as they are. Text that is
// all white space ends up empty, which stops both loops.
std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace text
