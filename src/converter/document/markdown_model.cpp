/*
 * Turns cmark-gfm's tree into a DocumentModel in one pass of the library's iterator. Entering a
 * node opens blocks or raises format counters on the ModelBuilder, and leaving it closes or lowers
 * them again, so both switches must stay in balance. Text takes whatever format is set when it
 * arrives, hence a block is closed before the state around it changes. Table width is checked
 * before parsing, and a failure during the walk discards the model built so far.
 */
#include "converter/document/markdown_model.h"

#include "converter/document/html_text.h"
#include "converter/document/markdown.h"

#include <cmark-gfm.h>

#include <cstring>
#include <vector>

namespace converter {

namespace {

// Gives an empty view for a node without a literal. The view points into the node, so it must be
// used while the tree lives.
std::string_view literalOf(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

// These types must be the ones for which cmark sends an enter event but no exit event. One missing
// here would raise the depth in walk() with no leave() to match it.
bool isLeaf(cmark_node_type type) {
  switch (type) {
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE: return true;
    default: return false;
  }
}

class Walker {
 public:
  Status walk(cmark_node* root) {
    cmark_iter* iter = cmark_iter_new(root);
    Status status;
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter);
      if (ev == CMARK_EVENT_ENTER) {
        if (!isLeaf(cmark_node_get_type(node))) {
          // Counted before the node is handled, so a tree that is too deep stops here. The break
          // still reaches cmark_iter_free, and the error is returned.
          status = b_.enter();
          if (!status) break;
        }
        enterNode(node);
      } else if (ev == CMARK_EVENT_EXIT) {
        b_.leave();
        exitNode(node);
      }
    }
    cmark_iter_free(iter);
    return status;
  }

  DocumentModel finish() { return b_.finish(); }

 private:
  // Rebuilds the format from the counters and the link stack, so in strong text nested in strong
  // text the inner exit leaves bold on. `code` is not touched, since the code span case sets and
  // clears it around a single text.
  void setFormat() {
    b_.format.bold = bold_ > 0;
    b_.format.italic = italic_ > 0;
    b_.format.strike = strike_ > 0;
    b_.format.link = links_.empty() ? std::string() : links_.back();
  }

  // Sets the kind that text takes when no block was asked for: inside two nested quotes it is
  // Quote with depth 2, and after the inner one ends, Quote with depth 1.
  void base() {
    if (quotes_ > 0) {
      b_.setBase(BlockKind::Quote, quotes_);
    } else {
      b_.setBase(BlockKind::Paragraph);
    }
  }

  void enterNode(cmark_node* node) {
    const char* typeName = cmark_node_get_type_string(node);
    const std::string_view nodeType = typeName ? typeName : "";
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_IMAGE: b_.image(); return;
      case CMARK_NODE_HEADING: b_.open(BlockKind::Heading, cmark_node_get_heading_level(node)); return;
      case CMARK_NODE_PARAGRAPH: b_.close(); return;
      case CMARK_NODE_BLOCK_QUOTE:
        b_.close();
        ++quotes_;
        base();
        return;
      case CMARK_NODE_LIST: lists_.push_back(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST); return;
      case CMARK_NODE_ITEM:
        b_.close();
        // Nothing is opened yet: the item's first text opens the block, and later paragraphs of
        // the item fall back to the base kind. For "- a" holding "- b", the list stack has two
        // entries at b, so its depth is 2.
        b_.setNext(BlockKind::ListItem, static_cast<int>(lists_.size()), !lists_.empty() && lists_.back());
        return;
      case CMARK_NODE_CODE_BLOCK: {
        std::string_view code = literalOf(node);
        // cmark ends the literal with a line feed that belongs to the fence, so "int x;\n" is kept
        // as "int x;". Only one is removed, and blank lines at the end of the code stay.
        if (code.ends_with('\n')) code.remove_suffix(1);
        b_.open(BlockKind::CodeBlock);
        b_.verbatim(code);
        b_.close();
        return;
      }
      case CMARK_NODE_HTML_BLOCK: {
        const std::string text = stripHTMLTags(literalOf(node));
        if (!text.empty()) {
          b_.close();
          b_.text(text);
          b_.close();
        }
        return;
      }
      case CMARK_NODE_THEMATIC_BREAK: b_.addBreak(BlockKind::ThematicBreak); return;
      case CMARK_NODE_TEXT: b_.text(literalOf(node)); return;
      case CMARK_NODE_SOFTBREAK: b_.text(" "); return;
      case CMARK_NODE_LINEBREAK: b_.lineBreak(); return;
      case CMARK_NODE_CODE:
        b_.format.code = true;
        b_.text(literalOf(node));
        b_.format.code = false;
        return;
      case CMARK_NODE_EMPH: ++italic_; setFormat(); return;
      case CMARK_NODE_STRONG: ++bold_; setFormat(); return;
      case CMARK_NODE_LINK: {
        const char* url = cmark_node_get_url(node);
        links_.push_back(url ? url : "");
        setFormat();
        return;
      }
      // Extension nodes get their type numbers at run time and cannot be case labels, so they are
      // told apart by name below. Inline HTML also comes here and matches nothing, which drops the
      // tag while the text around it arrives as nodes of its own.
      default: break;
    }
    if (nodeType == "strikethrough") {
      ++strike_;
      setFormat();
    } else if (nodeType == "table") {
      b_.openTable();
    } else if (nodeType == "table_row" || nodeType == "table_header") {
      b_.openRow();
      if (nodeType == "table_header") b_.headerRow();
    } else if (nodeType == "table_cell") {
      b_.openCell();
    } else if (nodeType == "definition_term") {
      b_.close();
      ++bold_;
      setFormat();
    } else if (nodeType == "definition") {
      b_.close();
    }
  }

  void exitNode(cmark_node* node) {
    const char* typeName = cmark_node_get_type_string(node);
    const std::string_view nodeType = typeName ? typeName : "";
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
      case CMARK_NODE_PARAGRAPH: b_.close(); return;
      case CMARK_NODE_BLOCK_QUOTE:
        b_.close();
        --quotes_;
        base();
        return;
      case CMARK_NODE_LIST: lists_.pop_back(); return;
      case CMARK_NODE_ITEM:
        b_.close();
        // An item that never had text still has its kind pending, and this writes it as an empty
        // list item.
        b_.flushNext();
        return;
      case CMARK_NODE_EMPH: --italic_; setFormat(); return;
      case CMARK_NODE_STRONG: --bold_; setFormat(); return;
      case CMARK_NODE_LINK:
        links_.pop_back();
        setFormat();
        return;
      default: break;
    }
    if (nodeType == "strikethrough") {
      --strike_;
      setFormat();
    } else if (nodeType == "table") {
      b_.closeTable();
    } else if (nodeType == "definition_term") {
      // Closed while bold is still counted. Rows and cells need no such step, because the next
      // row, cell or closeTable() ends them.
      b_.close();
      --bold_;
      setFormat();
    } else if (nodeType == "definition") {
      b_.close();
    }
  }

  ModelBuilder b_{false};
  std::vector<bool> lists_;  // ordered?
  std::vector<std::string> links_;
  int quotes_ = 0, bold_ = 0, italic_ = 0, strike_ = 0;
};

}  // namespace

Expected<DocumentModel> markdownModel(std::string_view markdown) {
  QV_TRY(checkMarkdownTables(markdown));
  Walker walker;
  Status status;
  walkMarkdownTree(markdown, [&](cmark_node* root) { status = walker.walk(root); });
  if (!status) return std::move(status).error();
  return walker.finish();
}

}  // namespace converter
