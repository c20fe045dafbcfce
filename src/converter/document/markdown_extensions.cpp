/*
 * Adds heading ids, definition lists and fractions to cmark-gfm by editing the finished tree, not
 * by parsing: each is an extension whose post-process function runs when the parser finishes. The
 * first two also set their extension on the nodes they make or change, which sends those nodes to
 * the extension's own HTML renderer; fractions only rewrite text and need none. Each pass joins
 * adjacent text nodes first, so that its patterns can be matched within one node. The extensions
 * are made once per process and shared by the parsers they are attached to.
 */
#include "converter/document/markdown_extensions.h"

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/buffer.h>
#include <cmark-gfm/render.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

namespace {

// ---- shared helpers

std::vector<cmark_node*> nodesOfType(cmark_node* root, cmark_node_type type) {
  // Collects the nodes in document order before anything is changed, because an iterator would not
  // survive its current node being freed. A caller that edits the tree must not free a node it has
  // yet to reach in the list.
  std::vector<cmark_node*> found;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    // A container is visited on entry and again on exit; testing for entry lists it once.
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == type) found.push_back(node);
  }
  cmark_iter_free(iter);
  return found;
}

// The view points into the node, so it is valid only until the literal is replaced or the node
// freed.
std::string_view literalOf(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

// cmark-gfm takes a terminated string, which a view cut from a longer text is not.
void setLiteral(cmark_node* node, std::string_view text) {
  const std::string copy(text);
  cmark_node_set_literal(node, copy.c_str());
}

// Joins runs of adjacent text nodes into one (the parser splits text at
// every character that might start inline syntax).
void joinTextNodes(cmark_node* root) {
  // Holds the first node of each run of two or more. The runs are found before any node is freed,
  // since the nodes to be merged away are in the list from nodesOfType as well.
  std::vector<cmark_node*> starts;
  for (cmark_node* node : nodesOfType(root, CMARK_NODE_TEXT)) {
    cmark_node* prev = cmark_node_previous(node);
    cmark_node* next = cmark_node_next(node);
    const bool afterText = prev && cmark_node_get_type(prev) == CMARK_NODE_TEXT;
    if (!afterText && next && cmark_node_get_type(next) == CMARK_NODE_TEXT) starts.push_back(node);
  }
  for (cmark_node* first : starts) {
    std::string joined(literalOf(first));
    // Freeing a node unlinks it, so the next one to merge is again the direct neighbour of
    // `first`.
    for (cmark_node* next = cmark_node_next(first); next && cmark_node_get_type(next) == CMARK_NODE_TEXT;
         next = cmark_node_next(first)) {
      joined.append(literalOf(next));
      cmark_node_free(next);  // also unlinks it
    }
    setLiteral(first, joined);
  }
}

void put(cmark_html_renderer* renderer, std::string_view s) {
  cmark_strbuf_put(renderer->html, reinterpret_cast<const unsigned char*>(s.data()), static_cast<bufsize_t>(s.size()));
}

// A line feed unless the output is empty or already ends with one.
void lineBreak(cmark_html_renderer* renderer) {
  cmark_strbuf* html = renderer->html;
  if (html->size > 0 && html->ptr[html->size - 1] != '\n') cmark_strbuf_putc(html, '\n');
}

void putEscaped(cmark_html_renderer* renderer, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': put(renderer, "&amp;"); break;
      case '<': put(renderer, "&lt;"); break;
      case '>': put(renderer, "&gt;"); break;
      case '"': put(renderer, "&quot;"); break;
      default: cmark_strbuf_putc(renderer->html, c);
    }
  }
}

// Ignores cmark-gfm's allocator because the id strings come from std::malloc in
// headingIdsPostprocess.
void freeString(cmark_mem*, void* data) { std::free(data); }

// ---- heading identifiers

bool isIdChar(char c) {
  // Any other character between the braces, such as a space or a quote, makes the whole "{#...}"
  // stay heading text.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':' || c == '.';
}

// The id of a heading text ending in " {#id}", and the length of the text before it.
bool splitHeadingId(std::string_view text, std::string_view& id, size_t& keep) {
  if (text.empty() || text.back() != '}') return false;
  const size_t open = text.rfind("{#");
  if (open == std::string_view::npos || open == 0 || (text[open - 1] != ' ' && text[open - 1] != '\t')) return false;
  // In "Intro {#top}" the size is 12 and `open` is 6, so the id is the 12 - 6 - 3 = 3 characters
  // from 8, "top"; `keep` then steps back over the space to 5. Both results count only when true
  // is returned, and `id` is a view into `text`.
  id = text.substr(open + 2, text.size() - open - 3);
  if (id.empty()) return false;
  for (char c : id) {
    if (!isIdChar(c)) return false;
  }
  keep = open;
  while (keep > 0 && (text[keep - 1] == ' ' || text[keep - 1] == '\t')) --keep;
  return true;
}

// Looks only at the last child of a heading, and only if it is text, so an id inside emphasis or
// code stays as written. Headings without an id are left to cmark-gfm's own renderer.
cmark_node* headingIdsPostprocess(cmark_syntax_extension* ext, cmark_parser*, cmark_node* root) {
  joinTextNodes(root);
  for (cmark_node* heading : nodesOfType(root, CMARK_NODE_HEADING)) {
    cmark_node* last = cmark_node_last_child(heading);
    if (!last || cmark_node_get_type(last) != CMARK_NODE_TEXT) continue;
    // "Title {#id}" as its own text, or " {#id}" after emphasis and the like.
    std::string text(literalOf(last));
    std::string_view id;
    size_t keep = 0;
    if (!splitHeadingId(text, id, keep)) {
      // Here the id touches the inline before it, as in "*x*{#top}". A space put in front lets the
      // split accept it, and `keep` comes out as 0, so the text node ends up empty.
      if (text.starts_with("{#") && cmark_node_previous(last)) {
        text = std::string(" ").append(text);
        if (!splitHeadingId(text, id, keep)) continue;
      } else {
        continue;
      }
    }
    // The id is a view into a local string, so the node gets its own copy, which freeString
    // releases along with the node. If the allocation fails, the heading has not been touched yet
    // and keeps its text.
    char* stored = static_cast<char*>(std::malloc(id.size() + 1));
    if (!stored) continue;
    std::memcpy(stored, id.data(), id.size());
    stored[id.size()] = '\0';
    setLiteral(last, std::string_view(text).substr(0, keep));
    cmark_node_set_user_data(heading, stored);
    cmark_node_set_user_data_free_func(heading, freeString);
    // This is what makes the renderer call headingIdsRender for the heading.
    cmark_node_set_syntax_extension(heading, ext);
  }
  return root;
}

void headingIdsRender(cmark_syntax_extension*, cmark_html_renderer* renderer, cmark_node* node, cmark_event_type ev, int) {
  const int level = cmark_node_get_heading_level(node);
  // A level outside 1 to 6 falls back to 1, so the tag name is "h" and one digit, the same on
  // entry and exit.
  const char digit = static_cast<char>('0' + (level >= 1 && level <= 6 ? level : 1));
  if (ev == CMARK_EVENT_ENTER) {
    lineBreak(renderer);
    put(renderer, "<h");
    cmark_strbuf_putc(renderer->html, digit);
    put(renderer, " id=\"");
    const char* id = static_cast<const char*>(cmark_node_get_user_data(node));
    putEscaped(renderer, id ? id : "");
    put(renderer, "\">");
  } else {
    put(renderer, "</h");
    cmark_strbuf_putc(renderer->html, digit);
    put(renderer, ">\n");
  }
}

// ---- definition lists

cmark_node_type& definitionListType() { static cmark_node_type t = cmark_syntax_extension_add_node(0); return t; }
// As for the list type, the number is taken from cmark-gfm on the first call and then kept; the
// argument 0 asks for a block type.
cmark_node_type& termType() { static cmark_node_type t = cmark_syntax_extension_add_node(0); return t; }
cmark_node_type& definitionType() { static cmark_node_type t = cmark_syntax_extension_add_node(0); return t; }
// The emptied paragraph, kept in the list because the text of its inlines
// lives in its buffer; it renders as nothing.
cmark_node_type& spentParagraphType() { static cmark_node_type t = cmark_syntax_extension_add_node(0); return t; }

// cmark-gfm asks this before it links a child to one of our nodes, and a child refused here is not
// attached. Terms and definitions take inlines only, and the emptied paragraph takes nothing.
int definitionCanContain(cmark_syntax_extension*, cmark_node* node, cmark_node_type child) {
  const cmark_node_type type = cmark_node_get_type(node);
  if (type == definitionListType()) return child == termType() || child == definitionType() || child == spentParagraphType();
  if (type == termType() || type == definitionType()) return (child & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE;
  return 0;
}

// Relies on joinTextNodes having run, as the colon and the space could otherwise sit in two nodes.
bool startsDefinition(cmark_node* first) {
  return first && cmark_node_get_type(first) == CMARK_NODE_TEXT && literalOf(first).starts_with(": ");
}

// Splits the paragraph's inlines into lines at its soft breaks.
std::vector<std::vector<cmark_node*>> linesOf(cmark_node* paragraph) {
  // Starts with one line, so callers may read the first entry even for an empty paragraph. The
  // soft breaks belong to no line, while a hard break stays inside its line.
  std::vector<std::vector<cmark_node*>> lines(1);
  for (cmark_node* child = cmark_node_first_child(paragraph); child; child = cmark_node_next(child)) {
    if (cmark_node_get_type(child) == CMARK_NODE_SOFTBREAK) {
      lines.emplace_back();
    } else {
      lines.back().push_back(child);
    }
  }
  return lines;
}

void convertDefinitionParagraph(cmark_syntax_extension* ext, cmark_node* paragraph) {
  const auto lines = linesOf(paragraph);
  // A paragraph converts only if its first line is a term and its second a definition: "Cat\n:
  // purrs" does, but "a\nb\n: c" stays a paragraph.
  if (lines.size() < 2 || lines[0].empty() || startsDefinition(lines[0].front())) return;
  if (lines[1].empty() || !startsDefinition(lines[1].front())) return;

  cmark_mem* mem = cmark_get_default_mem_allocator();
  cmark_node* list = nullptr;
  cmark_node* previous = cmark_node_previous(paragraph);
  // Terms separated by blank lines are paragraphs of their own; one that follows a converted
  // paragraph goes on with its list, so they share a single <dl>.
  if (previous && cmark_node_get_type(previous) == definitionListType()) {
    list = previous;
  } else {
    list = cmark_node_new_with_mem_and_ext(definitionListType(), mem, ext);
    cmark_node_insert_before(paragraph, list);
  }

  cmark_node* current = nullptr;  // the dd that continuation lines join
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // A line directly before a definition is a term even if a definition is open. For "Cat", ":
    // purrs", "softly", "Dog", ": barks" the result is dt, dd, "softly" joined to that dd, then a
    // new dt and dd.
    const bool definition = !line.empty() && startsDefinition(line.front());
    const bool term = !definition && i + 1 < lines.size() && !lines[i + 1].empty() && startsDefinition(lines[i + 1].front());
    if (definition || term || !current) {
      current = cmark_node_new_with_mem_and_ext(definition ? definitionType() : termType(), mem, ext);
      cmark_node_append_child(list, current);
      if (definition) {
        // Cuts off the two characters ": ".
        const std::string_view rest = literalOf(line.front()).substr(2);
        setLiteral(line.front(), rest);
      }
    } else {
      // A continuation line joins the open dd or dt with a soft break.
      cmark_node_append_child(current, cmark_node_new_with_mem(CMARK_NODE_SOFTBREAK, mem));
    }
    for (cmark_node* inline_ : line) {
      cmark_node_unlink(inline_);
      cmark_node_append_child(current, inline_);
    }
  }
  // Only its soft breaks are left; it stays, as nothing, for its text buffer.
  while (cmark_node* left = cmark_node_first_child(paragraph)) cmark_node_free(left);
  // (Its type changes in place, where its parent accepts any block.)
  cmark_node_set_syntax_extension(paragraph, ext);
  // Moving it into the list also leaves the list right in front of the next paragraph, which is
  // how that one finds it as its previous sibling.
  if (cmark_node_set_type(paragraph, spentParagraphType())) {
    cmark_node_unlink(paragraph);
    cmark_node_append_child(list, paragraph);
  }
}

// The paragraphs are listed beforehand; converting one frees only its soft breaks, never a
// paragraph, so the list stays valid.
cmark_node* definitionsPostprocess(cmark_syntax_extension* ext, cmark_parser*, cmark_node* root) {
  joinTextNodes(root);
  for (cmark_node* paragraph : nodesOfType(root, CMARK_NODE_PARAGRAPH)) convertDefinitionParagraph(ext, paragraph);
  return root;
}

// The emptied paragraph comes here too, matches no branch and so writes nothing.
void definitionsRender(cmark_syntax_extension*, cmark_html_renderer* renderer, cmark_node* node, cmark_event_type ev, int) {
  const cmark_node_type type = cmark_node_get_type(node);
  const bool enter = ev == CMARK_EVENT_ENTER;
  if (type == definitionListType()) {
    if (enter) {
      lineBreak(renderer);
      put(renderer, "<dl>\n");
    } else {
      put(renderer, "</dl>\n");
    }
  } else if (type == termType()) {
    put(renderer, enter ? "<dt>" : "</dt>\n");
  } else if (type == definitionType()) {
    put(renderer, enter ? "<dd>" : "</dd>\n");
  }
}

const char* definitionsTypeString(cmark_syntax_extension*, cmark_node* node) {
  const cmark_node_type type = cmark_node_get_type(node);
  if (type == definitionListType()) return "definition_list";
  if (type == termType()) return "definition_term";
  return "definition";
}

// ---- fractions

bool blocksFraction(char c) {
  // Keeps "11/2", "1/2/2024" and "1/2x" as they are. A byte from 0x80 up is part of a character
  // beyond ASCII and is treated like a letter; 0, for no neighbour, does not block.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' ||
         (static_cast<unsigned char>(c) >= 0x80);
}

std::string_view fractionOf(std::string_view three) {
  // The glyphs are U+00BD, U+00BC and U+00BE in UTF-8; an empty view means that the three
  // characters are no known fraction.
  if (three == "1/2") return "\xC2\xBD";
  if (three == "1/4") return "\xC2\xBC";
  if (three == "3/4") return "\xC2\xBE";
  return {};
}

// The last character of the text before `node` in its parent, or 0.
char charBeforeNode(cmark_node* node) {
  cmark_node* prev = cmark_node_previous(node);
  if (!prev || cmark_node_get_type(prev) != CMARK_NODE_TEXT) return 0;
  const std::string_view s = literalOf(prev);
  return s.empty() ? 0 : s.back();
}
// Like charBeforeNode, gives 0 at the end of the parent or next to anything but text, so a
// fraction that fills an emphasis is still replaced.
char charAfterNode(cmark_node* node) {
  cmark_node* next = cmark_node_next(node);
  if (!next || cmark_node_get_type(next) != CMARK_NODE_TEXT) return 0;
  const std::string_view s = literalOf(next);
  return s.empty() ? 0 : s.front();
}

// Visits text nodes only, so code spans and link targets keep their slashes.
cmark_node* fractionsPostprocess(cmark_syntax_extension*, cmark_parser*, cmark_node* root) {
  joinTextNodes(root);
  for (cmark_node* node : nodesOfType(root, CMARK_NODE_TEXT)) {
    const std::string_view text = literalOf(node);
    if (text.find('/') == std::string_view::npos) continue;
    std::string out;
    bool changed = false;
    size_t done = 0;
    for (size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
      // A slash at either end of the text has no digit on one side; past this test the three
      // characters from `start` all exist.
      if (slash == 0 || slash + 1 >= text.size()) continue;
      const size_t start = slash - 1;
      const std::string_view glyph = fractionOf(text.substr(start, 3));
      if (glyph.empty()) continue;
      const char before = start > 0 ? text[start - 1] : charBeforeNode(node);
      const char after = start + 3 < text.size() ? text[start + 3] : charAfterNode(node);
      if (blocksFraction(before) || blocksFraction(after)) continue;
      // In "Add 1/2 cup" the slash is at 5 and `start` at 4: "Add " and the glyph are written,
      // `done` becomes 7, and " cup" follows after the loop.
      out.append(text.substr(done, start - done));
      out.append(glyph);
      done = start + 3;
      changed = true;
    }
    if (!changed) continue;
    out.append(text.substr(done));
    // `text` views the node's old literal, so the node may be changed only now that the last piece
    // has been copied.
    setLiteral(node, out);
  }
  return root;
}

// ---- registration

struct Extensions {
  cmark_syntax_extension* headingIds;
  cmark_syntax_extension* definitions;
  cmark_syntax_extension* fractions;
};

const Extensions& extensions() {
  // A function static is initialised once even if several threads make the first call.
  static const Extensions made = [] {
    Extensions e{};
    e.headingIds = cmark_syntax_extension_new("heading_ids");
    cmark_syntax_extension_set_postprocess_func(e.headingIds, headingIdsPostprocess);
    cmark_syntax_extension_set_html_render_func(e.headingIds, headingIdsRender);

    e.definitions = cmark_syntax_extension_new("definition_lists");
    // Takes the four type numbers inside this guarded step, before any parser has our extensions,
    // and not at whatever moment each is first asked for.
    definitionListType();
    termType();
    definitionType();
    spentParagraphType();
    cmark_syntax_extension_set_postprocess_func(e.definitions, definitionsPostprocess);
    cmark_syntax_extension_set_can_contain_func(e.definitions, definitionCanContain);
    cmark_syntax_extension_set_html_render_func(e.definitions, definitionsRender);
    cmark_syntax_extension_set_get_type_string_func(e.definitions, definitionsTypeString);

    e.fractions = cmark_syntax_extension_new("fractions");
    // With no render function, the changed text is written by cmark-gfm's own text renderer.
    cmark_syntax_extension_set_postprocess_func(e.fractions, fractionsPostprocess);
    return e;
  }();
  return made;
}

}  // namespace

// cmark-gfm runs post-process functions in the order of attachment, so fractions work on the tree
// as the other two have left it.
void attachOwnMarkdownExtensions(cmark_parser* parser) {
  const Extensions& e = extensions();
  cmark_parser_attach_syntax_extension(parser, e.headingIds);
  cmark_parser_attach_syntax_extension(parser, e.definitions);
  cmark_parser_attach_syntax_extension(parser, e.fractions);
}

}  // namespace converter
