/*
 * Writes a DocumentModel as Markdown, block by block, into one growing string. modelMarkdown()
 * writes each block's marker and hands its runs to an InlineWriter, which escapes text and chooses
 * the marks by the characters on both sides. List items depend on the items before them, so the
 * open levels are kept from block to block. Any other block ends the list.
 */
#include "converter/document/markdown_writer.h"

#include <algorithm>
#include <fmt/format.h>

namespace converter {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isPunctuation(char c) { return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~'); }
// Bytes outside ASCII count as word characters, so a letter such as "é" beside a mark is treated
// like "e".
bool isWordChar(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && !isPunctuation(c); }

// Writes inline text, escaping what Markdown would read as markup. `prefix`
// follows every line feed (a list item's indent, a quote's marks).
class InlineWriter {
 public:
  InlineWriter(std::string& out, std::string_view prefix, bool oneLine)
      : out_(out), prefix_(prefix), oneLine_(oneLine) {}

  void runs(const Runs& runs) {
    // The character after run i, as emphasis marks see it (a link's "]" is punctuation).
    const auto after = [&](size_t i) -> char {
      // The end of the runs and a line break both act as white space, which lets a mark close
      // there.
      if (i + 1 >= runs.size() || runs[i + 1].lineBreak) return ' ';
      if (runs[i + 1].link != runs[i].link) return runs[i + 1].link.empty() && !runs[i].link.empty() ? ']' : '[';
      return runs[i + 1].text.empty() ? ' ' : runs[i + 1].text.front();
    };
    for (size_t i = 0; i < runs.size();) {
      const std::string& link = runs[i].link;
      if (link.empty()) {
        run(runs[i], after(i));
        ++i;
        continue;
      }
      // Neighbouring runs with the same target share one pair of brackets, so a link with a bold
      // word in the middle stays one link.
      size_t end = i;
      while (end < runs.size() && runs[end].link == link) ++end;
      out_ += '[';
      for (; i < end; ++i) run(runs[i], after(i));
      out_ += "](";
      for (char c : link) {
        // These characters would end or break the target, so "a b(c)" is written as
        // "a%20b%28c%29". A "%" is not touched, which keeps targets that are already encoded.
        if (c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\n' || c == '\t' || c == '\r') {
          out_ += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        } else {
          out_ += c;
        }
      }
      out_ += ')';
      lineStart_ = false;
    }
  }

 private:
  void run(const Run& r, char next) {
    if (r.lineBreak) {
      if (oneLine_) {
        out_ += ' ';
        return;
      }
      out_ += "\\\n";
      // Without the prefix the next line could fall out of its list item or quote.
      out_ += prefix_;
      lineStart_ = true;
      return;
    }
    if (r.code) {
      code(r.text);
      return;
    }
    // Emphasis marks hold the text itself; white space at its edges stays outside.
    std::string_view text = r.text;
    // Marks do not work next to white space on their inner side, so bold " x " is written as "
    // **x** ".
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos || !(r.bold || r.italic || r.strike)) {
      plain(text);
      return;
    }
    const size_t last = text.find_last_not_of(" \t\n");
    plain(text.substr(0, first));
    // Marks only open after white space or punctuation, or before a word
    // character, and close likewise; where they could not, the HTML
    // elements hold the text instead.
    const char before = out_.empty() || lineStart_ ? ' ' : out_.back();
    const char end = last + 1 < text.size() ? text[last + 1] : next;
    // For bold "(b)" right after "a", the mark would stand between a word character and
    // punctuation and could not open, so the result is "a<strong>(b)</strong>".
    const bool marksHold = !(isPunctuation(text[first]) && isWordChar(before)) && !(isPunctuation(text[last]) && isWordChar(end));
    const std::string marks = std::string(r.strike ? "~~" : "") + (r.bold ? "**" : "") + (r.italic ? "*" : "");
    if (marksHold) {
      out_ += marks;
    } else {
      out_ += std::string(r.strike ? "<del>" : "") + (r.bold ? "<strong>" : "") + (r.italic ? "<em>" : "");
    }
    lineStart_ = false;
    plain(text.substr(first, last + 1 - first));
    if (marksHold) {
      // Each mark repeats a single character, so the reversed string closes them in the right
      // order: "~~**" is closed by "**~~".
      out_.append(marks.rbegin(), marks.rend());
    } else {
      out_ += std::string(r.italic ? "</em>" : "") + (r.bold ? "</strong>" : "") + (r.strike ? "</del>" : "");
    }
    plain(text.substr(last + 1));
  }

  void code(std::string_view text) {
    size_t longest = 0, current = 0;
    for (char c : text) {
      current = c == '`' ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    // A fence longer than any run of backticks inside cannot be closed early: "a``b" gets three. A
    // backtick at the edge would join the fence, hence the padding space, which a Markdown reader
    // strips again.
    const std::string fence(longest + 1, '`');
    const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
    out_ += fence;
    if (pad) out_ += ' ';
    for (char c : text) out_ += c == '\n' ? ' ' : c;
    if (pad) out_ += ' ';
    out_ += fence;
    lineStart_ = false;
  }

  void plain(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Hard breaks are runs of their own. A raw line feed written here would start a line without
      // the prefix, so it becomes a space.
      if (c == '\n' || c == '\r') {
        out_ += ' ';
        continue;
      }
      if (lineStart_) {
        lineStart_ = false;
        if (c == '#' || c == '+' || c == '-' || c == '=' || c == '>') out_ += '\\';
        // "12. x" would start a list, so it is written as "12\. x". The digits are copied at once
        // and i is left on the last of them, so that the loop goes on with the full stop.
        if (isAsciiDigit(c)) {
          size_t end = i;
          while (end < text.size() && isAsciiDigit(text[end])) ++end;
          out_.append(text.substr(i, end - i));
          if (end < text.size() && (text[end] == '.' || text[end] == ')')) out_ += '\\';
          i = end - 1;
          continue;
        }
      }
      switch (c) {
        case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '|': case '~':
          out_ += '\\';
          break;
        case '&':
          // Only what could begin an entity is escaped: "&amp;" becomes "\&amp;", and "a & b"
          // stays.
          if (i + 1 < text.size() && (isAsciiLetter(text[i + 1]) || text[i + 1] == '#')) out_ += '\\';
          break;
        default: break;
      }
      out_ += c;
    }
  }

  std::string& out_;
  // A view, so the caller's string must live until runs() returns.
  std::string_view prefix_;
  bool oneLine_;  // line breaks become spaces (headings, table cells)
  // True at first because text after a list, quote or heading marker is also read as a fresh
  // start: "- " there would open a list.
  bool lineStart_ = true;
};

void appendInline(std::string& out, const Runs& runs, std::string_view prefix = {}, bool oneLine = false) {
  InlineWriter(out, prefix, oneLine).runs(runs);
}

// The lists open around the item being written: each level's marker width.
struct ListLevel {
  bool ordered;
  int number;
  size_t indent;  // the columns its items' text starts at
};

void appendTable(std::string& out, const Block& b) {
  size_t columns = 0;
  // The widest row sets the width and shorter ones get empty cells, so rows of 2 and 3 cells both
  // come out with 3.
  for (const auto& row : b.rows) columns = std::max(columns, row.size());
  if (columns == 0) return;
  const Runs empty;
  for (size_t r = 0; r < b.rows.size(); ++r) {
    out += '|';
    for (size_t c = 0; c < columns; ++c) {
      out += ' ';
      appendInline(out, c < b.rows[r].size() ? b.rows[r][c] : empty, {}, true);
      out += " |";
    }
    out += '\n';
    if (r == 0) {
      out += '|';
      for (size_t c = 0; c < columns; ++c) out += " --- |";
      out += '\n';
    }
  }
  out += '\n';
}

}  // namespace

std::string modelMarkdown(const DocumentModel& doc) {
  std::string out;
  std::vector<ListLevel> lists;
  for (const Block& b : doc.blocks) {
    if (b.kind != BlockKind::ListItem && !lists.empty()) {
      lists.clear();
      // Items end with one line feed, so this second one gives the blank line that keeps the next
      // block out of the last item.
      out += '\n';
    }
    switch (b.kind) {
      case BlockKind::Heading:
        out.append(static_cast<size_t>(std::clamp(b.level, 1, 6)), '#');
        out += ' ';
        appendInline(out, b.runs, {}, true);
        out += "\n\n";
        break;
      case BlockKind::Paragraph:
        appendInline(out, b.runs);
        out += "\n\n";
        break;
      case BlockKind::ListItem: {
        // Deeper levels are dropped first, so a sublist opened again later counts from 1.
        const size_t depth = static_cast<size_t>(std::clamp(b.depth, 1, kMaxModelNesting));
        while (lists.size() > depth) lists.pop_back();
        if (lists.size() == depth && lists.back().ordered != b.ordered) {
          // Another kind of list at this level: a blank line ends the one before.
          lists.pop_back();
          if (lists.empty()) out += '\n';
        }
        while (lists.size() < depth) {
          const size_t indent = lists.empty() ? 0 : lists.back().indent;
          // Levels that the document skips are filled with unordered ones of width 2. A first item
          // at depth 3 is thus written four columns in.
          lists.push_back({lists.size() + 1 == depth && b.ordered, 0, indent + 2});
        }
        ListLevel& level = lists.back();
        const size_t outer = lists.size() > 1 ? lists[lists.size() - 2].indent : 0;
        const std::string marker = level.ordered ? fmt::format("{}. ", ++level.number) : "- ";
        // Set again for each item because the marker grows: text under "9. " starts at column 3,
        // under "10. " at column 4, and nested items must follow it.
        level.indent = outer + marker.size();
        out.append(outer, ' ');
        out += marker;
        appendInline(out, b.runs, std::string(level.indent, ' '));
        out += '\n';
        break;
      }
      case BlockKind::Quote: {
        std::string prefix;
        for (int i = 0; i < std::clamp(b.depth, 1, kMaxModelNesting); ++i) prefix += "> ";
        out += prefix;
        appendInline(out, b.runs, prefix);
        out += "\n\n";
        break;
      }
      case BlockKind::CodeBlock: {
        const std::string text = runsText(b.runs);
        size_t longest = 0, current = 0;
        for (char c : text) {
          current = c == '`' ? current + 1 : 0;
          longest = std::max(longest, current);
        }
        // Code is not escaped, so the fence must be longer than any run of backticks in it: text
        // with three gets a fence of four.
        const std::string fence(std::max<size_t>(3, longest + 1), '`');
        out += fence + "\n" + text;
        if (!text.empty() && text.back() != '\n') out += '\n';
        out += fence + "\n\n";
        break;
      }
      case BlockKind::Table: appendTable(out, b); break;
      case BlockKind::ThematicBreak: out += "---\n\n"; break;
      case BlockKind::PageBreak: break;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace converter
