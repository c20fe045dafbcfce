#include "converter/records/delimited.h"

#include "text/white_space.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace converter {

namespace {

// Non-zero when some byte of `w` equals `c`.
uint64_t hasByte(uint64_t w, unsigned char c) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHigh;
}

}  // namespace

DelimitedLines::DelimitedLines(char delimiter) : delimiter_(delimiter), line_(4096, '\0') {
  special_[static_cast<unsigned char>('\n')] = special_[static_cast<unsigned char>('\r')] = true;
  special_[static_cast<unsigned char>('"')] = special_[static_cast<unsigned char>(delimiter)] = true;
}

// Fields are scanned eight bytes at a time.
bool DelimitedLines::needsQuotes(std::string_view field) const {
  if (field.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(field[0]);
  const bool maySpace = first <= ' ' || first >= 0x80;  // anything else is no white space
  if ((maySpace && text::leadingSpace(field) != 0) || field == "\\.") return true;
  const unsigned char d = static_cast<unsigned char>(delimiter_);
  const char* p = field.data();
  size_t n = field.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (hasByte(w, '\n') | hasByte(w, '\r') | hasByte(w, '"') | hasByte(w, d)) return true;
  }
  for (; n > 0; ++p, --n)
    if (special_[static_cast<unsigned char>(*p)]) return true;
  return false;
}

std::string_view DelimitedLines::line(std::span<const std::string_view> fields) {
  // Room for every field quoted with each byte doubled.
  size_t bound = fields.size() + 1;
  for (std::string_view f : fields) bound += 2 * f.size() + 2;
  if (line_.size() < bound) line_.resize(std::max(bound, 2 * line_.size()));
  char* const start = line_.data();
  char* p = start;
  if (fields.size() == 1 && fields[0].empty()) {
    std::memcpy(p, "\"\"\n", 3);  // a record of one empty field, which a bare empty line would lose
    return {start, 3};
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) *p++ = delimiter_;
    const std::string_view field = fields[i];
    if (!needsQuotes(field)) {
      if (!field.empty()) std::memcpy(p, field.data(), field.size());  // an empty view may have no data
      p += field.size();
      continue;
    }
    *p++ = '"';
    for (char c : field) {
      *p++ = c;
      if (c == '"') *p++ = '"';
    }
    *p++ = '"';
  }
  *p++ = '\n';
  return {start, static_cast<size_t>(p - start)};
}

}  // namespace converter
