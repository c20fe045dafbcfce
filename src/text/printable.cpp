/*
 * Walks a string once, judging ASCII bytes directly and the rest through utf8SequenceLength, and
 * changes what could steer a terminal or spoil a line. printable overwrites bytes in a copy and so
 * keeps the length, while shownName builds a new string with escapes that may be longer. After a
 * broken byte both go on at the very next one, so a valid character behind it survives.
 */
#include "text/printable.h"

#include "text/utf8.h"

namespace text {

std::string printable(std::string_view s, bool keepLineFeeds) {
  std::string out(s);
  size_t i = 0;
  while (i < out.size()) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(keepLineFeeds && c == '\n')) || c == 0x7f) out[i] = '?';
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8SequenceLength(std::string_view(out).substr(i), &cp);
    if (n == 0 || (cp >= 0x80 && cp < 0xA0)) {
      // A broken sequence: its first byte goes, the rest is looked at again.
      // A C1 control: both of its bytes go.
      const size_t bad = n == 0 ? 1 : n;
      for (size_t k = 0; k < bad; ++k) out[i + k] = '?';
      i += bad;
      continue;
    }
    i += n;
  }
  return out;
}

namespace {

// "\\u" or "\\x" and `digits` hexadecimal digits of `value`.
void appendEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  // Highest digit first: 0x1b with four digits uses the shifts 12, 8, 4 and 0 and gives "001b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// All of these lie below U+10000, so the four digits shownName writes are enough; a larger code
// point added here would lose its top digits.
bool reordersOrHides(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string shownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) appendEscape(out, "\\u", c, 4);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8SequenceLength(name.substr(i), &cp);
    if (n == 0) {
      // Just this byte is escaped, as two digits, to tell it from the four-digit form used for
      // decoded characters.
      appendEscape(out, "\\x", c, 2);
      ++i;
      continue;
    }
    if ((cp >= 0x80 && cp < 0xA0) || reordersOrHides(cp)) {
      appendEscape(out, "\\u", static_cast<uint32_t>(cp), 4);
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace text
