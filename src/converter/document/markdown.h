// Markdown rendered to an HTML fragment with cmark-gfm: tables, "~~"
// strikethrough, automatic links, task lists, smart punctuation ("--" en
// dash, "---" em dash, curly quotes, as UTF-8 characters), raw HTML kept as
// written, XHTML empty elements, and our heading ids, definition lists and
// fractions.
#pragma once

#include "base/error.h"

#include <functional>
#include <string>
#include <string_view>

struct cmark_node;

namespace converter {

// Calls `walk` with the root of the Markdown text's tree, parsed with the
// settings of renderMarkdown; the tree lives until `walk` returns.
void walkMarkdownTree(std::string_view markdown, const std::function<void(cmark_node* root)>& walk);

// The HTML fragment of the Markdown text (no page wrapper). Bytes that are
// not UTF-8 become U+FFFD.
std::string renderMarkdown(std::string_view markdown);

// The most columns a table may have. cmark-gfm's table extension takes time
// quadratic in a row's cells, so wider tables are refused before rendering.
inline constexpr size_t kMaxMarkdownTableColumns = 1000;

// Fails with "Markdown table wider than 1000 columns" when a table's header,
// delimiter or any of its rows has more cells than that. A table starts at
// a delimiter row ("|---|:-:|") under a header line and runs to the next
// blank line.
Status checkMarkdownTables(std::string_view markdown);

}  // namespace converter
