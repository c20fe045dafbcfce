#include "converter/document/markdown.h"

#include "base/parallel.h"
#include "converter/document/markdown_extensions.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace converter {

namespace {

// One set serves both stages: smart punctuation, "~~" matching and UTF-8 validation act while
// parsing, and the option that keeps raw HTML acts while rendering.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_SMART | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_VALIDATE_UTF8;
constexpr const char* kGfmExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

// cmark-gfm turns its extensions' special characters on in one table of
// the whole process while it parses a text's inlines and off again when
// done, so inlines parsed on two threads at once lose them (an autolink
// or a strikethrough left as text): the inline parsing, inside
// cmark_parser_finish, takes turns. Block parsing and rendering do not.
std::mutex& inlineTurn() {
  static std::mutex turn;
  return turn;
}

cmark_node* finishParse(cmark_parser* parser) {
  std::lock_guard<std::mutex> guard(inlineTurn());
  return cmark_parser_finish(parser);
}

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

// The line `line` (1-based) of `text`.
std::string_view lineOf(std::string_view text, int line) {
  size_t at = 0;
  for (int n = 1; n < line && at != std::string_view::npos; ++n) {
    at = text.find('\n', at);
    if (at != std::string_view::npos) ++at;
  }
  if (at == std::string_view::npos || at > text.size()) return {};
  const size_t end = text.find('\n', at);
  return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool containsNoCase(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (startsWithNoCase(text.substr(i), needle)) return true;
  }
  return false;
}

// The end marker of an HTML block that blank lines do not end (CommonMark's
// kinds 1 to 5, by the block's start), or nothing.
std::string_view htmlBlockEnd(std::string_view literal) {
  literal.remove_prefix(std::min(literal.size(), literal.find_first_not_of(' ')));
  for (std::string_view tag : {"script", "pre", "style", "textarea"}) {
    if (literal.size() > tag.size() + 1 && literal[0] == '<' && startsWithNoCase(literal.substr(1), tag)) {
      const char after = literal[tag.size() + 1];
      if (after == ' ' || after == '\t' || after == '>' || after == '\n' || after == '\r') {
        if (tag == "script") return "</script>";
        if (tag == "pre") return "</pre>";
        if (tag == "style") return "</style>";
        return "</textarea>";
      }
    }
  }
  if (literal.starts_with("<!--")) return "-->";
  if (literal.starts_with("<?")) return "?>";
  if (literal.starts_with("<![CDATA[")) return "]]>";
  if (literal.size() > 2 && literal.starts_with("<!") && std::isalpha(static_cast<unsigned char>(literal[2]))) return ">";
  return {};
}

// Whether the last top-level block of the tree of `text` ended by itself:
// not a fenced code block without its closing fence, nor an HTML block of
// a kind blank lines do not end without its end marker.
bool lastBlockClosed(cmark_node* document, std::string_view text) {
  cmark_node* last = cmark_node_last_child(document);
  if (!last) return true;
  if (cmark_node_get_type(last) == CMARK_NODE_CODE_BLOCK) {
    int length = 0, offset = 0;
    char fence = 0;
    if (!cmark_node_get_fenced(last, &length, &offset, &fence)) return true;
    std::string_view line = lineOf(text, cmark_node_get_end_line(last));
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos || first > 3) return false;
    const size_t run = line.find_first_not_of(fence, first);
    const size_t fences = (run == std::string_view::npos ? line.size() : run) - first;
    return fences >= size_t(length) && (run == std::string_view::npos || isBlank(line.substr(run)));
  }
  if (cmark_node_get_type(last) == CMARK_NODE_HTML_BLOCK) {
    const char* literal = cmark_node_get_literal(last);
    std::string_view html = literal ? literal : "";
    const std::string_view end = htmlBlockEnd(html);
    if (end.empty()) return true;
    while (html.ends_with('\n') || html.ends_with('\r')) html.remove_suffix(1);
    const size_t lineStart = html.rfind('\n');
    return containsNoCase(html.substr(lineStart == std::string_view::npos ? 0 : lineStart + 1), end);
  }
  return true;
}

// The first line at or after `from` that is an ATX heading at column 0
// ("#" to "######" and a space or the line's end) below a blank line; npos
// when there is none. Such a line closes every block before it but a fenced
// code block or an HTML block open at the top level, which
// lastBlockClosed tells.
size_t headingAfter(std::string_view text, size_t from) {
  for (size_t at = text.find('\n', from); at != std::string_view::npos && at + 1 < text.size(); at = text.find('\n', at + 1)) {
    const size_t line = at + 1;
    if (text[line] != '#') continue;
    const size_t hashes = text.find_first_not_of('#', line);
    if (hashes != std::string_view::npos && (hashes - line > 6 || (text[hashes] != ' ' && text[hashes] != '\t' &&
                                                                  text[hashes] != '\n' && text[hashes] != '\r'))) {
      continue;
    }
    // The line before, from the line feed before it.
    const size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    if (isBlank(text.substr(start, at - start))) return line;
  }
  return std::string_view::npos;
}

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
  cmark_node* document = finishParse(parser);
  walk(document);
  cmark_node_free(document);
  cmark_parser_free(parser);
}

namespace {

// The HTML of one text; with `closed`, false when the text's last top-level
// block is a fenced code block or an HTML block still open at its end
// (either would go on past the end in a longer text).
std::string render(std::string_view markdown, bool* closed) {
  registerOnce();
  cmark_parser* parser = cmark_parser_new(kOptions);
  for (const char* name : kGfmExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  attachOwnMarkdownExtensions(parser);
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = finishParse(parser);
  if (closed) *closed = lastBlockClosed(document, markdown);
  char* html = cmark_render_html(document, kOptions, cmark_parser_get_syntax_extensions(parser));
  std::string out = html ? html : "";
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

}  // namespace

std::string renderMarkdown(std::string_view markdown) { return render(markdown, nullptr); }

Expected<bool> renderMarkdownInPieces(std::string_view markdown, size_t pieceSize,
                                      const std::function<Status(std::string_view html)>& sink) {
  // A link reference definition anywhere serves links everywhere.
  if (markdown.size() <= 2 * pieceSize || markdown.find("]:") != std::string_view::npos) return false;
  std::vector<size_t> cuts;
  for (size_t at = pieceSize; at < markdown.size(); at = std::max(at + pieceSize, cuts.empty() ? 0 : cuts.back() + 1)) {
    const size_t cut = headingAfter(markdown, at);
    if (cut == std::string_view::npos) break;
    cuts.push_back(cut);
  }
  if (cuts.empty()) return false;
  const size_t count = cuts.size() + 1;
  struct Piece {
    std::string html;
    bool closed = true;
  };
  bool unsound = false;
  Status failed;
  const unsigned workers = std::max(1u, parallel::availableWorkers());
  parallel::forEachInOrder<Piece>(
      count, workers, workers + 1,
      [&](size_t k) {
        const size_t from = k == 0 ? 0 : cuts[k - 1], to = k + 1 == count ? markdown.size() : cuts[k];
        Piece piece;
        piece.html = render(markdown.substr(from, to - from), k + 1 < count ? &piece.closed : nullptr);
        return piece;
      },
      [&](size_t, Piece& piece) {
        if (!piece.closed) {
          unsound = true;
          return false;
        }
        failed = sink(piece.html);
        return bool(failed);
      });
  if (unsound) return false;
  if (!failed) return std::move(failed).error();
  return true;
}

}  // namespace converter
