/*
 * Turns any string into a name XML accepts, replacing with "_" what may not stand at its position.
 * The text is walked one UTF-8 character at a time: decodeUTF8 gives the code point and its
 * length, and the two character tests tell whether it may begin or continue a name.
 */
#include "converter/data/xml_names.h"

#include <cstdint>

namespace converter {

namespace {

// The colon is left out although XML allows it in names, so "a:b" becomes "a_b".
bool isNameStart(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(uint32_t c) {
  return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Decodes one UTF-8 character at s[i]; returns its length, or 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
size_t decodeUTF8(std::string_view s, size_t i, uint32_t* out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { *out = c; return 1; }
  size_t len;
  uint32_t cp;
  // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only code
  // points past U+10FFFF, so they are refused here.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

}  // namespace

// Different names can give the same result: "a b" and "a_b" both become "a_b". For "1 a" the
// result is "_1_a", the digit kept behind an added "_" and the space replaced.
std::string validXMLName(std::string_view name) {
  if (name.empty()) return "_";
  std::string out;
  out.reserve(name.size() + 1);
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    size_t len = decodeUTF8(name, i, &cp);
    bool valid = len != 0 && (i == 0 ? isNameStart(cp) : isNameChar(cp));
    if (i == 0 && !valid && len != 0 && isNameChar(cp)) {
      out += '_';  // a digit, "-", "." ... may follow but not begin
      valid = true;
    }
    if (valid) {
      out.append(name.substr(i, len));
    } else {
      out += '_';
    }
    // An undecodable byte has length 0 and must still be stepped over, or the loop would never
    // end.
    i += len ? len : 1;
  }
  return out;
}

}  // namespace converter
