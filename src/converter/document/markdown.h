// Markdown rendered to an HTML fragment with cmark-gfm: tables, "~~"
// strikethrough, automatic links, task lists, smart punctuation ("--" en
// dash, "---" em dash, curly quotes, as UTF-8 characters), raw HTML kept as
// written, XHTML empty elements, and our heading ids, definition lists and
// fractions.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// The HTML fragment of the Markdown text (no page wrapper). Bytes that are
// not UTF-8 become U+FFFD.
std::string renderMarkdown(std::string_view markdown);

}  // namespace converter
