/*
 * Converts between UTF-8 bytes and code points. The strict rules live in utf8SequenceLength alone;
 * both decoders and the validity check rest on it, so a change to what counts as valid belongs
 * there. The decoders turn its 0 into kInvalidUtf8, and the validity check stops at the first 0.
 * The encoder stands apart and does not check its argument.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace text {

size_t utf8LeadLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 6) return 2;
  if ((lead >> 4) == 14) return 3;
  if ((lead >> 3) == 30) return 4;
  return 0;
}

// `cp` is written only on success, so callers must look at the returned length before using it.
size_t utf8SequenceLength(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  if (c < 0x80) { *cp = c; return 1; }
  // The bounds test comes before the read, so a sequence cut short fails here instead of reading
  // past the view.
  auto cont = [&](size_t i) { return i < s.size() && (p[i] & 0xC0) == 0x80; };
  // Starting at 0xC2 excludes 0xC0 and 0xC1, which could only spell values below 0x80. For C3 A9
  // the result is (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    *cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E0 9F BF would decode to 0x7FF, which fits in two bytes, so the second byte must be at least
    // 0xA0.
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    *cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    *cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

char32_t decodeUtf8(std::string_view text, size_t& i) {
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  char32_t c;
  const size_t n = utf8SequenceLength(text.substr(i), &c);
  if (n == 0) {
    ++i;
    return kInvalidUtf8;
  }
  i += n;
  return c;
}

char32_t decodeUtf8Before(std::string_view text, size_t end) {
  size_t begin = end - 1;
  while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  size_t probe = begin;
  const char32_t c = decodeUtf8(text, probe);
  // The forward decode must land exactly on `end`. For "a\x80" the search steps back to "a",
  // decoding stops at 1 instead of 2, and the stray byte is reported as invalid.
  return probe == end ? c : kInvalidUtf8;
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t word;
      // Copying avoids an unaligned read, and the mask is the same for each byte, so byte order
      // does not matter.
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) { i += 8; continue; }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    char32_t cp;
    const size_t n = utf8SequenceLength(s.substr(i), &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The branches pick the shortest form, as the strict decoder demands: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace text
