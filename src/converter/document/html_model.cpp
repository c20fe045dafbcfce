/*
 * Reads an HTML page into a document model in three stages. nestsTooDeep judges the depth from the
 * raw tags, gumbo then parses the page into a tree held by an Arena, and Walker goes through that
 * tree and turns elements into calls on a ModelBuilder. Walker keeps the open lists, links, quotes
 * and formats as stacks and counters, which enter raises and exit lowers again. Its picture source
 * must be set before the walk and the model taken after it, all while the arena is alive.
 */
#include "converter/document/html_model.h"

#include "text/base64.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <memory>
#include <vector>

namespace converter {

namespace {

// Gumbo's memory comes from an arena freed in one piece, so that a deep tree
// is never walked recursively to be freed.
class Arena {
 public:
  ~Arena() {
    for (void* p : blocks_) std::free(p);
  }
  // Hands out pieces of 1 MiB blocks, which are not returned one by one. Null means that malloc
  // failed.
  void* allocate(size_t size) {
    // Rounds up to a multiple of 16, so 1 becomes 16 and 17 becomes 32, which keeps the next piece
    // aligned for any ordinary type.
    size = (size + 15) & ~size_t{15};
    // A request above 256 KiB gets memory of its own, and the current block stays in use for the
    // small ones.
    if (size > kBlock / 4) {
      void* p = std::malloc(size);
      if (p) blocks_.push_back(p);
      return p;
    }
    // What is left of the old block is given up; that is less than 256 KiB, as larger requests
    // never get here.
    if (left_ < size) {
      current_ = static_cast<char*>(std::malloc(kBlock));
      if (!current_) return nullptr;
      blocks_.push_back(current_);
      left_ = kBlock;
    }
    void* p = current_;
    current_ += size;
    left_ -= size;
    return p;
  }
  static void* alloc(void* self, size_t size) { return static_cast<Arena*>(self)->allocate(size); }
  // Does nothing on purpose: what gumbo releases stays allocated until the arena goes.
  static void release(void*, void*) {}

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  std::vector<void*> blocks_;
  char* current_ = nullptr;
  size_t left_ = 0;
};

// These elements are left out with everything inside them, so no script or style text reaches the
// model.
bool isSkipped(GumboTag tag) {
  return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE ||
         tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_TITLE;
}

// Elements that do no more than end the text before them and after them. Headings, lists, table
// parts, pre, dt and blockquote need more and are handled by name in enter and exit.
bool isBlock(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_MAIN: case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_DD: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_DETAILS: case GUMBO_TAG_FORM: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_CENTER:
    case GUMBO_TAG_BODY: case GUMBO_TAG_DL: case GUMBO_TAG_LEGEND: return true;
    default: return false;
  }
}

// 0 stands for no heading, so callers can use the result as a condition.
int headingLevel(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
  }
}

// Null for an absent attribute, which differs from a present but empty one. The string belongs to
// the parse tree.
const char* attributeOf(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? a->value : nullptr;
}

class Walker {
 public:
  // Goes depth first with a stack of its own, so a deep tree does not use up the call stack. Each
  // node gets one enter and, after its last child, one exit.
  Status walk(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      unsigned next;  // the child to visit next
    };
    std::vector<Frame> stack;
    // Paired with the leave after exit. It comes before the push because it may refuse the
    // nesting, which ends the walk with an error.
    QV_TRY(b_.enter());
    stack.push_back({root, 0});
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector* children = childrenOf(top.node);
      if (!children || top.next >= children->length) {
        exit(top.node);
        stack.pop_back();
        b_.leave();
        continue;
      }
      // Moves on to the next child before anything is pushed: push_back may move the frames and
      // leave `top` dangling.
      const auto* child = static_cast<const GumboNode*>(children->data[top.next++]);
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
          // Inside pre, at any depth, spaces and line breaks are part of the content and bypass
          // the normal text handling.
          if (pre_ > 0) {
            b_.verbatim(child->v.text.text);
          } else {
            b_.text(child->v.text.text);
          }
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          // Breaking here, before enter, leaves out the whole subtree, and no exit is due for it.
          if (child->type == GUMBO_NODE_TEMPLATE || isSkipped(child->v.element.tag)) break;
          QV_TRY(b_.enter());
          enter(child);
          stack.push_back({child, 0});
          break;
        default: break;
      }
    }
    return {};
  }

  DocumentModel finish() { return b_.finish(); }

 private:
  static const GumboVector* childrenOf(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
    return nullptr;
  }

  // Counters instead of flags let formats nest: in a strong inside a b the count goes 1, 2, 1, so
  // the text after the strong is still bold. Of nested links the innermost applies.
  void setFormat() {
    b_.format.bold = bold_ > 0;
    b_.format.italic = italic_ > 0;
    b_.format.strike = strike_ > 0;
    b_.format.code = code_ > 0;
    b_.format.link = links_.empty() ? std::string() : links_.back();
  }

  // Sets what plain text becomes from here on. Called whenever the quote depth changes.
  void base() {
    if (quotes_ > 0) {
      b_.setBase(BlockKind::Quote, quotes_);
    } else {
      b_.setBase(BlockKind::Paragraph);
    }
  }

  // Adjusts a formatting counter for an element; true when it was one.
  bool formatting(GumboTag tag, const GumboElement& e, int step) {
    switch (tag) {
      case GUMBO_TAG_B: case GUMBO_TAG_STRONG: bold_ += step; break;
      case GUMBO_TAG_I: case GUMBO_TAG_EM: case GUMBO_TAG_CITE: case GUMBO_TAG_VAR: case GUMBO_TAG_DFN:
        italic_ += step;
        break;
      case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: case GUMBO_TAG_DEL: strike_ += step; break;
      case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: case GUMBO_TAG_TT: code_ += step; break;
      case GUMBO_TAG_A: {
        const char* href = attributeOf(e, "href");
        // An anchor without a target pushes nothing. On exit the same attribute is read again, so
        // nothing is popped either and the stack stays balanced.
        if (!href || !*href) return true;
        if (step > 0) {
          links_.push_back(href);
        } else {
          links_.pop_back();
        }
        break;
      }
      default: return false;
    }
    setFormat();
    return true;
  }

  void enter(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& e = node->v.element;
    const GumboTag tag = e.tag;
    if (formatting(tag, e, 1)) return;
    if (const int level = headingLevel(tag)) {
      b_.open(BlockKind::Heading, level);
    } else if (isBlock(tag)) {
      // Loose text before an inner block, as in a div that has text and then a p, thus becomes a
      // paragraph of its own.
      b_.close();
    } else if (tag == GUMBO_TAG_DT) {
      b_.close();
      // A term is shown bold by counting it as a b element; its own element is passed along, but
      // is read for links only.
      formatting(GUMBO_TAG_B, e, 1);
    } else if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_MENU) {
      b_.close();
      lists_.push_back(tag == GUMBO_TAG_OL);
    } else if (tag == GUMBO_TAG_LI) {
      b_.close();
      // The level is the number of open lists, and the innermost decides about numbering: an ol
      // inside a ul gives level 2, numbered. An li outside any list still gets level 1.
      b_.setNext(BlockKind::ListItem, std::max<int>(1, static_cast<int>(lists_.size())), !lists_.empty() && lists_.back());
    } else if (tag == GUMBO_TAG_BLOCKQUOTE) {
      b_.close();
      ++quotes_;
      base();
    } else if (tag == GUMBO_TAG_PRE) {
      // Only the outermost pre opens a code block, and its exit closes it, so a nested one does
      // not split the block.
      if (pre_++ == 0) b_.open(BlockKind::CodeBlock);
    } else if (tag == GUMBO_TAG_TABLE) {
      b_.openTable();
    } else if (tag == GUMBO_TAG_TR) {
      b_.openRow();
    } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
      b_.openCell();
      // A row of th cells only is a header row.
      if (tag == GUMBO_TAG_TD) {
        // The first cell decides and any td revokes: th, td sets the mark and clears it; td, th
        // never sets it, since the th is then the second cell.
        b_.headerRow(false);
      } else if (b_.cellsInRow() == 1) {
        b_.headerRow();
      }
    } else if (tag == GUMBO_TAG_HR) {
      b_.addBreak(BlockKind::ThematicBreak);
    } else if (tag == GUMBO_TAG_BR) {
      if (pre_ > 0) {
        b_.verbatim("\n");
      } else {
        b_.lineBreak();
      }
    } else if (tag == GUMBO_TAG_IMG) {
      const char* alt = attributeOf(e, "alt");
      if (std::optional<Picture> picture = dataPicture(e)) {
        b_.picture(std::move(*picture), alt ? alt : "");
        return;
      }
      // An image that could not be loaded is still counted, and its description takes its place in
      // the text.
      b_.image();
      if (alt) b_.text(alt);
    }
  }

  // Has to undo exactly what enter did for the same element, or the counters and stacks would be
  // wrong for the rest of the page. Elements such as br, hr and img change none of them and need
  // nothing here.
  void exit(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& e = node->v.element;
    const GumboTag tag = e.tag;
    if (formatting(tag, e, -1)) return;
    if (headingLevel(tag) || isBlock(tag)) {
      b_.close();
    } else if (tag == GUMBO_TAG_DT) {
      b_.close();
      formatting(GUMBO_TAG_B, e, -1);
    } else if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_MENU) {
      b_.close();
      lists_.pop_back();
    } else if (tag == GUMBO_TAG_LI) {
      b_.close();
      b_.flushNext();
    } else if (tag == GUMBO_TAG_BLOCKQUOTE) {
      b_.close();
      --quotes_;
      // Called after the count is lowered, so text after an inner quote falls back to the outer
      // one, or to plain paragraphs.
      base();
    } else if (tag == GUMBO_TAG_PRE) {
      if (--pre_ == 0) b_.close();
    } else if (tag == GUMBO_TAG_TABLE) {
      b_.closeTable();
    }
  }

  // The picture of an img whose src is a data: URI of Base64 PNG, JPEG or
  // GIF bytes (within the document's bound), at its width and height
  // attributes (CSS pixels); any other source is never fetched.
  std::optional<Picture> dataPicture(const GumboElement& e) {
    const char* src = attributeOf(e, "src");
    if (!src) return std::nullopt;
    std::string_view uri = src;
    const size_t comma = uri.find(',');
    std::optional<std::string> bytes;
    if (!uri.starts_with("data:")) {
      // The source gets the bytes still free as its budget. Without a source, an image that is not
      // a data: URI gives no picture.
      if (load_ && *load_) bytes = (*load_)(uri, kMaxPictureBytes - pictureBytes_);
    } else if (uri.starts_with("data:image/") && comma != std::string_view::npos &&
               uri.substr(0, comma).ends_with(";base64") &&
               (comma + 1 < uri.size() ? (uri.size() - comma - 1) / 4 * 3 : 0) <= kMaxPictureBytes - pictureBytes_) {
      // The size was estimated before decoding, 3 bytes for 4 characters, so 4000 characters count
      // as 3000 bytes and an oversized URI is never decoded.
      bytes = text::decodeBase64(uri.substr(comma + 1));
    }
    // Checks the real size, whichever way the bytes came, so the total cannot pass the bound even
    // if a source ignores its budget.
    if (!bytes || bytes->size() > kMaxPictureBytes - pictureBytes_) return std::nullopt;
    // Goes by the bytes themselves; the type that the URI declares is not used.
    const auto type = pictureType(*bytes);
    if (!type) return std::nullopt;
    pictureBytes_ += bytes->size();
    const auto points = [&](const char* name) {
      const char* v = attributeOf(e, name);
      const double px = v ? std::atof(v) : 0;
      // Pixels to points at 96 to the inch: a width of 200 gives 150. Missing, unreadable,
      // negative and absurdly large values give 0.
      return px > 0 && px < 1e6 ? px * 0.75 : 0.0;
    };
    Picture p{.bytes = std::move(*bytes), .mediaType = type->first, .extension = type->second};
    p.width = points("width");
    p.height = points("height");
    // A single known side is dropped as well, so the size is either complete or absent.
    if (p.width == 0 || p.height == 0) p.width = p.height = 0;
    return p;
  }

  ModelBuilder b_{true};
  size_t pictureBytes_ = 0;
  const PictureLoader* load_ = nullptr;

 public:
  // Pictures from `load`, the document carrying `budget` bytes of them at most.
  void pictures(const PictureLoader* load, size_t budget) {
    // Keeps the pointer, so the loader must outlive the walk.
    load_ = load;
    // Expresses a smaller budget as bytes already used: with a budget of 1000, all but 1000 of the
    // maximum count as spent. The min keeps a larger budget from wrapping below zero.
    pictureBytes_ = kMaxPictureBytes - std::min(budget, kMaxPictureBytes);
  }
  // One entry for each open list, true if it is numbered.
  std::vector<bool> lists_;
  std::vector<std::string> links_;
  int quotes_ = 0, bold_ = 0, italic_ = 0, strike_ = 0, code_ = 0, pre_ = 0;
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// These never hold children, so they add nothing to the depth.
bool isVoid(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                               "meta", "param", "source", "track", "wbr", "keygen", "basefont",
                                               "bgsound", "frame", "image", "isindex", "menuitem"};
  for (std::string_view v : kVoid) {
    if (tag == v) return true;
  }
  return false;
}

// Elements a parser closes when another of their kind starts.
bool closesItsKind(std::string_view tag) {
  static constexpr std::string_view kImplied[] = {"p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup",
                                                  "rb", "rt", "rp", "tbody", "thead", "tfoot", "colgroup", "caption"};
  for (std::string_view v : kImplied) {
    if (tag == v) return true;
  }
  return false;
}

// Whether the page may nest deeper than the model allows, judged from its
// tags alone before the HTML5 parser sees it: that parser spends time in
// proportion to the depth for each tag, so a hostile page of many thousand
// open elements would take minutes. The estimate follows start and end tags
// with a stack (void elements and the elements closed by a sibling aside),
// and errs on the deep side only for pages that leave elements open.
bool nestsTooDeep(std::string_view html) {
  // `open` counts the names on the stack, so that an end tag without a start is recognised without
  // searching the stack. The two must change together.
  std::vector<std::string> stack;
  std::map<std::string, int, std::less<>> open;
  std::string name;
  const size_t n = html.size();
  for (size_t i = 0; i < n;) {
    const size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    i = lt + 1;
    if (html.compare(i, 3, "!--") == 0) {
      const size_t end = html.find("-->", i + 3);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = html[i] == '/';
    if (closing) ++i;
    // A "<" before anything but a letter is text, as in "a < b", or starts a doctype or processing
    // instruction, which is skipped up to its ">".
    if (i >= n || !((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z'))) {
      if (i < n && (html[i] == '!' || html[i] == '?')) {
        const size_t end = html.find('>', i);
        if (end == std::string_view::npos) break;
        i = end + 1;
      }
      continue;
    }
    name.clear();
    while (i < n && html[i] != '>' && html[i] != '/' && html[i] != ' ' && html[i] != '\t' && html[i] != '\n' &&
           html[i] != '\r' && html[i] != '\f') {
      name += lowerAscii(html[i++]);
    }
    // The rest of the tag, quoted attribute values included.
    char quote = 0;
    bool selfClosing = false;
    for (; i < n; ++i) {
      const char c = html[i];
      // Within quotes a ">" is part of the value, as in title="x>y", and does not end the tag.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        selfClosing = i > 0 && html[i - 1] == '/';
        break;
      }
    }
    if (i >= n) break;
    ++i;
    if (closing) {
      auto it = open.find(name);
      // A stray end tag changes nothing. Past this test the name is known to be on the stack, so
      // the loop below stops at it.
      if (it == open.end() || it->second == 0) continue;
      // An end tag also closes what was left open inside: with div, p and b open, "</div>" removes
      // all three.
      while (!stack.empty()) {
        std::string top = std::move(stack.back());
        stack.pop_back();
        --open[top];
        if (top == name) break;
      }
      continue;
    }
    if (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
        name == "plaintext") {
      // Raw text up to the matching end tag.
      const std::string end = "</" + name;
      size_t at = i;
      for (;;) {
        at = html.find("</", at);
        // Without an end tag the rest of the page is raw text, which cannot nest any further.
        if (at == std::string_view::npos) return false;
        bool match = true;
        for (size_t k = 2; k < end.size() && match; ++k) match = at + k < n && lowerAscii(html[at + k]) == end[k];
        if (match) break;
        at += 2;
      }
      // Continues at the end tag itself. The element was never pushed, so that tag is then ignored
      // as a stray one.
      i = at;
      continue;
    }
    if (isVoid(name) || selfClosing) continue;
    // "<p>a<p>b" thus stays at depth 1. It applies just to the innermost element: with a b still
    // open in between, the second p counts as deeper.
    if (closesItsKind(name) && !stack.empty() && stack.back() == name) {
      --open[name];
      stack.pop_back();
    }
    stack.push_back(name);
    ++open[name];
    // html and body come on top of what the page writes.
    if (stack.size() + 2 > static_cast<size_t>(kMaxModelNesting)) return true;
  }
  return false;
}

}  // namespace

Expected<DocumentModel> htmlModel(std::string_view html, const PictureLoader& load, size_t budget) {
  // Must come before the parser runs, whose time is what this check protects.
  if (nestsTooDeep(html)) return kindError(ErrorKind::kTooLarge, "document nested deeper than {} levels", kMaxModelNesting);
  // Declared ahead of the parse and the walk so that it outlives both; it also frees the tree when
  // the walk returns early with an error.
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = Arena::alloc;
  options.deallocator = Arena::release;
  options.userdata = &arena;
  // The parser's error list is not read here, so it is kept to one entry.
  options.max_errors = 1;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!output) return Error(ErrorKind::kTooLarge, "parsing HTML: out of memory");
  Walker walker;
  walker.pictures(&load, budget);
  QV_TRY(walker.walk(output->document));
  // The arena frees the tree.
  return walker.finish();
}

}  // namespace converter
