/*
 * Strips Markdown marks line by line in a single pass, without parsing. stripMarkdown cuts the
 * text at line feeds and stripLine copies each line to the shared output, leaving out the marks it
 * recognises. Nothing is added, so the result is never longer than the input.
 */
#include "converter/document/markdown_text.h"

#include "text/unicode.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace converter {

namespace {

bool isMarker(char c) { return c == '*' || c == '_' || c == '`'; }

// The character that ends just before `end` in `line` (0 at the start).
char32_t charBefore(std::string_view line, size_t end) {
  return end == 0 ? 0 : text::decodeUtf8Before(line, end);
}

// The character that starts at `begin` in `line` (0 at the end).
char32_t charAt(std::string_view line, size_t begin) {
  if (begin >= line.size()) return 0;
  return text::decodeUtf8(line, begin);
}

// `done` is where the text not yet copied begins. For "**a** b" the first run opens and moves it
// to 2, the second closes, copies "a" and moves it to 5, and the end copies " b". A run that
// stays, as in "2 * 3", leaves it unmoved.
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
    const bool opens = after != 0 && !text::isUnicodeSpace(after);
    const bool closes = before != 0 && !text::isUnicodeSpace(before);
    const bool inWord = text::isLetterOrNumber(before) && text::isLetterOrNumber(after);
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
    // A final line feed leaves one more, empty line to strip, so it is kept.
    const size_t end = markdown.find('\n', start);
    stripLine(markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), out);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace converter
