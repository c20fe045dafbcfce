#include "text/white_space.h"

namespace converter {

namespace {

// The length of the white-space character encoded exactly by `c`, or 0.
size_t spaceLength(std::string_view c) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(c[i]); };
  if (c.size() == 1) return (b(0) == ' ' || (b(0) >= '\t' && b(0) <= '\r')) ? 1 : 0;
  if (c.size() == 2) return b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (c.size() != 3) return 0;
  if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
  if (b(0) == 0xE2 && b(1) == 0x80) return (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80 ? 3 : 0;
  if (b(0) == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;
  if (b(0) == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
  return 0;
}

}  // namespace

size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return spaceLength(s.substr(0, 1));
  size_t len = c >= 0xE0 ? 3 : 2;
  return s.size() >= len ? spaceLength(s.substr(0, len)) : 0;
}

size_t trailingSpace(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (size_t n = spaceLength(s.substr(s.size() - len))) return n;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace converter
