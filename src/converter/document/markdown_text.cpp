#include "converter/document/markdown_text.h"

#include "text/utf8.h"

#include <utf8proc.h>

namespace converter {

namespace {

bool isMarker(char c) { return c == '*' || c == '_' || c == '`'; }

bool isLetterOrDigit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == kInvalidUtf8) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The character that ends just before `end` in `line` (0 at the start).
char32_t charBefore(std::string_view line, size_t end) {
  if (end == 0) return 0;
  size_t begin = end - 1;
  while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(line[begin]) & 0xC0) == 0x80) --begin;
  size_t probe = begin;
  const char32_t c = decodeUtf8(line, probe);
  return probe == end ? c : kInvalidUtf8;
}

// The character that starts at `begin` in `line` (0 at the end).
char32_t charAt(std::string_view line, size_t begin) {
  if (begin >= line.size()) return 0;
  return decodeUtf8(line, begin);
}

void stripLine(std::string_view line, std::string& out) {
  size_t start = 0;
  while (start < line.size() && (line[start] == '#' || line[start] == ' ')) ++start;
  line.remove_prefix(start);
  size_t done = 0;
  for (size_t i = 0; i < line.size();) {
    if (!isMarker(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] == line[i]) ++end;
    const char32_t before = charBefore(line, i);
    const char32_t after = charAt(line, end);
    const bool opens = after != 0 && !isUnicodeSpace(after);
    const bool closes = before != 0 && !isUnicodeSpace(before);
    const bool inWord = isLetterOrDigit(before) && isLetterOrDigit(after);
    if ((opens || closes) && !inWord) {
      out.append(line.substr(done, i - done));
      done = end;
    }
    i = end;
  }
  out.append(line.substr(done));
}

}  // namespace

std::string stripMarkdown(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  for (size_t start = 0;;) {
    const size_t end = markdown.find('\n', start);
    stripLine(markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), out);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace converter
