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

// The same HTML, rendered in pieces of about `pieceSize` bytes on every
// processor and handed to `sink` in order, so that only a few pieces' trees
// are held at once. A text longer than twice `pieceSize` is cut before ATX
// headings at column 0 below a blank line, where every block before has
// ended. False when the text cannot be cut so (it holds a link reference
// definition, which serves every piece, or no such heading), or a cut
// turns out to lie inside a fenced code or HTML block: some pieces may then
// have been handed over already, and the caller renders the whole text. An
// error `sink` returns stops the rendering and is returned.
Expected<bool> renderMarkdownInPieces(std::string_view markdown, size_t pieceSize,
                                      const std::function<Status(std::string_view html)>& sink);

// The most columns a table may have. cmark-gfm's table extension takes time
// quadratic in a row's cells, so wider tables are refused before rendering.
inline constexpr size_t kMaxMarkdownTableColumns = 1000;

// Fails with "Markdown table wider than 1000 columns" when a table's header,
// delimiter or any of its rows has more cells than that. A table starts at
// a delimiter row ("|---|:-:|") under a header line and runs to the next
// blank line.
Status checkMarkdownTables(std::string_view markdown);

}  // namespace converter
