/*
 * Turns HTML into text in one forward scan, with no tree: tags are dropped, and in plain mode some
 * of them leave a line feed or a tab in their place. Character references are decoded after the
 * scan, so a "<" written as "&lt;" is never taken for a tag. The Markdown path first swaps a fixed
 * list of exact tags for marks and then runs the same scan, which adds no breaks in that mode. The
 * PDF path passes the plain text on to textToPDF.
 */
#include "converter/document/html_text.h"

#include "converter/document/html_entities.h"
#include "converter/document/text_pdf.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace converter {

namespace {

// Markdown mode writes nothing for a tag and keeps blank lines as they are; it also asks
// decodeReferences to leave markup references such as "&lt;" undecoded.
enum class Mode { Plain, Markdown };

// How a tag breaks the text of a plain output.
enum class Break { Inline, Line, Block, Row, Cell };

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Expects a lower-case name. An empty name, which stripTags passes for a doctype or an overlong
// tag, matches nothing and counts as inline.
Break breakOf(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",       "div",    "li",     "h1",     "h2",   "h3",       "h4",      "h5",      "h6",     "blockquote",
      "pre",     "hr",     "table",  "ul",     "ol",   "dl",       "dt",      "dd",      "section", "article",
      "header",  "footer", "nav",    "aside",  "main", "figure",   "figcaption", "address", "caption", "title",
      "thead",   "tbody",  "tfoot",  "form",   "fieldset", "legend", "details", "summary", "body",   "head",
  };
  if (name == "br") return Break::Line;
  if (name == "tr") return Break::Row;
  if (name == "td" || name == "th") return Break::Cell;
  for (std::string_view block : kBlocks) {
    if (name == block) return Break::Block;
  }
  return Break::Inline;
}

// Finds the end tag "</name" (any case) at or after `from`, followed by a
// character that cannot continue a tag name.
size_t findEndTag(std::string_view text, size_t from, std::string_view name) {
  for (size_t i = text.find("</", from); i != std::string_view::npos; i = text.find("</", i + 2)) {
    if (text.size() - i - 2 < name.size()) return std::string_view::npos;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = lowerAscii(text[i + 2 + k]) == name[k];
    const size_t after = i + 2 + name.size();
    // The next character must end the name: "</scripts>" does not close "script", while text that
    // stops right after the name does.
    if (same && (after == text.size() || !(isAsciiLetter(text[after]) || (text[after] >= '0' && text[after] <= '9')))) return i;
  }
  return std::string_view::npos;
}

// At most one blank line in a row: runs of three or more line feeds (with
// only spaces, tabs and carriage returns between) become two.
std::string collapseBlankLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\n') {
      out += text[i++];
      continue;
    }
    size_t j = i, lastFeed = i;
    int feeds = 0;
    for (; j < text.size() && (text[j] == '\n' || text[j] == ' ' || text[j] == '\t' || text[j] == '\r'); ++j) {
      if (text[j] == '\n') { ++feeds; lastFeed = j; }
    }
    // Only white space up to the last feed is dealt with here; spaces after it are kept as the
    // next line's indent, so "\n \n\n  b" becomes "\n\n  b".
    if (feeds >= 3) {
      out += "\n\n";
      i = lastFeed + 1;
    } else {
      out.append(text.substr(i, lastFeed + 1 - i));
      i = lastFeed + 1;
    }
  }
  return out;
}

bool isLayoutSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string stripTags(std::string_view text, Mode mode) {
  std::string out;
  out.reserve(text.size());
  size_t runStart = 0;       // where the text since the last tag begins in `out`
  int inPre = 0;             // open pre elements, whose white space is text
  bool skipLeading = false;  // drop the layout white space after a break
  bool skipOneFeed = false;  // drop the line feed right after <pre>
  int cellsInRow = 0;
  auto endLine = [&] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };

  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<' && i + 1 < text.size() &&
        (isAsciiLetter(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '!' || text[i + 1] == '?')) {
      // Comments come first because they may hold a ">", which would end an ordinary tag.
      if (text.compare(i, 4, "<!--") == 0) {
        const size_t end = text.find("-->", i + 4);
        i = end == std::string_view::npos ? text.size() : end + 3;
        continue;
      }
      const size_t end = text.find('>', i + 1);
      if (end == std::string_view::npos) break;  // an unclosed tag swallows the rest
      size_t j = i + 1;
      const bool closing = text[j] == '/';
      if (closing) ++j;
      // Characters past the twelfth are counted but not stored, so a longer name turns into an
      // empty one below and cannot match by its first letters.
      std::array<char, 12> nameBuf{};
      size_t nameLen = 0;
      for (; j < end && (isAsciiLetter(text[j]) || (text[j] >= '0' && text[j] <= '9')); ++j) {
        if (nameLen < nameBuf.size()) nameBuf[nameLen] = lowerAscii(text[j]);
        ++nameLen;
      }
      const std::string_view name = nameLen <= nameBuf.size() ? std::string_view(nameBuf.data(), nameLen) : std::string_view();

      if (mode == Mode::Plain) {
        const Break kind = breakOf(name);
        // Trimming stops at runStart, so the line feeds that earlier breaks wrote stay:
        // "a<br><br>b" keeps both.
        if (kind != Break::Inline) {
          // White space that only lays out the markup around a break is not text.
          if (inPre == 0) {
            while (out.size() > runStart && isLayoutSpace(out.back())) out.pop_back();
          }
          switch (kind) {
            case Break::Inline: break;
            case Break::Line: out += '\n'; break;
            case Break::Block: endLine(); cellsInRow = 0; break;
            case Break::Row: endLine(); cellsInRow = 0; break;
            // The tab goes in front of each opening cell but the row's first, so
            // "<td></td><td>v</td>" gives a tab and "v"; a closing tag only trims.
            case Break::Cell:
              if (!closing) {
                if (cellsInRow > 0) out += '\t';
                ++cellsInRow;
              }
              break;
          }
          // A stray "</pre>" must not take the count below zero, or a later "<pre>" would lose its
          // white space.
          if (name == "pre") inPre = closing ? std::max(0, inPre - 1) : inPre + 1;
          skipLeading = inPre == 0;
          skipOneFeed = name == "pre" && !closing;
        }
      }
      i = end + 1;
      // Moves to the end tag, not past it, so the next round treats it as a usual tag; with no end
      // tag, the rest of the input is dropped as content.
      if (!closing && (name == "script" || name == "style") && text[end - 1] != '/') {
        const size_t close = findEndTag(text, i, name);
        i = close == std::string_view::npos ? text.size() : close;
      }
      runStart = out.size();
      continue;
    }
    if (c == '>') {
      ++i;
      continue;
    }
    if (skipLeading && isLayoutSpace(c)) {
      ++i;
      continue;
    }
    if (skipOneFeed) {
      skipOneFeed = false;
      if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
        i += c == '\n' ? 1 : 2;
        continue;
      }
    }
    skipLeading = false;
    const size_t start = i;
    const char32_t cp = text::decodeUtf8(text, i);
    if (cp == text::kInvalidUtf8) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  std::string decoded = decodeReferences(out, mode == Mode::Markdown);
  // After decoding, so that "&#10;" cannot add blank lines either.
  if (mode == Mode::Plain) decoded = collapseBlankLines(decoded);
  // Trimming after decoding means that a "&nbsp;" at either end goes too.
  return std::string(text::trimSpace(decoded));
}

// Builds the result in one pass and does not search inserted text again. `from` must not be empty,
// as the search position would then stand still.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  out.append(text, done);
  text = std::move(out);
}

}  // namespace

std::string stripHTMLTags(std::string_view html) { return stripTags(html, Mode::Plain); }

// The swaps must come before stripTags, which in this mode removes tags without a trace. A tag
// with attributes or capitals matches no step and is simply removed: "<H1>T</H1>" gives "T", while
// "<h1>T</h1>" gives "# T".
std::string htmlToMarkdown(std::string_view html) {
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"<br>", "\n"},   {"<br/>", "\n"}, {"<br />", "\n"}, {"<p>", "\n"},   {"</p>", "\n"},
      {"<strong>", "**"}, {"</strong>", "**"}, {"<em>", "*"}, {"</em>", "*"}, {"<h1>", "# "},
      {"</h1>", "\n"},  {"<h2>", "## "}, {"</h2>", "\n"},  {"<h3>", "### "}, {"</h3>", "\n"},
  };
  std::string text(html);
  for (const auto& [from, to] : kSteps) replaceAll(text, from, to);
  return std::string(text::trimSpace(stripTags(text, Mode::Markdown)));
}

Status htmlToPDF(std::string_view html, const std::string& output) { return textToPDF(stripHTMLTags(html), output); }

}  // namespace converter
