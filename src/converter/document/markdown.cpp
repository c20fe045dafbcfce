/*
 * Parses Markdown with cmark-gfm and gives out either the tree, through a callback, or its HTML.
 * Both paths set the parser up alike, so a tree walker sees the nodes the HTML is made from. The
 * table check is a separate scan of the raw lines; neither path runs it, so a caller has to do so
 * beforehand.
 */
#include "converter/document/markdown.h"

#include "converter/document/markdown_extensions.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace converter {

namespace {

// One set serves both stages: smart punctuation, "~~" matching and UTF-8 validation act while
// parsing, and the option that keeps raw HTML acts while rendering.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_SMART | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_VALIDATE_UTF8;
constexpr const char* kGfmExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

// Extensions can be found by name only after this has run; call_once lets several threads arrive
// together.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// The cells of a table line: its unescaped pipes, plus one, less a leading
// and a trailing pipe. Only counts past the bound matter, so code spans
// (whose pipes cmark-gfm also splits at) need no special care.
size_t cellsOf(std::string_view line) {
  size_t pipes = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') ++i;
    else if (line[i] == '|') ++pipes;
  }
  const size_t first = line.find_first_not_of(" \t");
  const size_t last = line.find_last_not_of(" \t\r");
  if (first == std::string_view::npos) return 0;
  // "| a | b |" has three pipes: 3 + 1, less one at each end, is 2 cells.
  size_t cells = pipes + 1;
  if (line[first] == '|') --cells;
  // A line that is a single "|" must not lose the same pipe twice, and an escaped last pipe is
  // text.
  if (last != first && line[last] == '|' && (last == 0 || line[last - 1] != '\\')) --cells;
  return cells;
}

// "|---|:-:|", "--- | ---": dashes, colons, pipes and spaces, at least one
// dash and one pipe.
bool isDelimiterRow(std::string_view line) {
  // Inside a block quote the row follows its markers.
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t>")));
  bool dash = false, pipe = false;
  for (char c : line) {
    if (c == '-') dash = true;
    else if (c == '|') pipe = true;
    else if (c != ':' && c != ' ' && c != '\t' && c != '\r') return false;
  }
  return dash && pipe;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

Status checkMarkdownTables(std::string_view markdown) {
  std::string_view previous;
  bool inTable = false;
  size_t at = 0;
  // With "<=" the empty line after a final line feed is visited too; the loop ends because `at`
  // then moves past the size.
  while (at <= markdown.size()) {
    size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(at, end - at);
    if (isBlank(line)) {
      inTable = false;
    } else if (!inTable && isDelimiterRow(line) && !previous.empty() && !isBlank(previous)) {
      inTable = true;
      // The header came before the table was known, so it is measured now; the check below takes
      // the delimiter row and the rows after it.
      if (cellsOf(previous) > kMaxMarkdownTableColumns) return Error("Markdown table wider than 1000 columns");
    }
    if (inTable && cellsOf(line) > kMaxMarkdownTableColumns) return Error("Markdown table wider than 1000 columns");
    previous = line;
    at = end + 1;
  }
  return {};
}

void walkMarkdownTree(std::string_view markdown, const std::function<void(cmark_node* root)>& walk) {
  registerOnce();
  cmark_parser* parser = cmark_parser_new(kOptions);
  for (const char* name : kGfmExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  attachOwnMarkdownExtensions(parser);
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  walk(document);
  cmark_node_free(document);
  cmark_parser_free(parser);
}

std::string renderMarkdown(std::string_view markdown) {
  registerOnce();
  cmark_parser* parser = cmark_parser_new(kOptions);
  for (const char* name : kGfmExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  attachOwnMarkdownExtensions(parser);
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  // The extension list belongs to the parser, which therefore has to outlive the rendering.
  char* html = cmark_render_html(document, kOptions, cmark_parser_get_syntax_extensions(parser));
  std::string out = html ? html : "";
  // The parser uses cmark-gfm's default allocator, so its buffer goes back through free.
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

}  // namespace converter
