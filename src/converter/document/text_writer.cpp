/*
 * Turns the document model into plain text in one pass over its blocks, appending to a single
 * string. Text blocks and tables end with their own blank line, but a list item ends with one line
 * feed, so the blank line after a list is added when the next other block arrives. The numbers
 * vector carries the counters from item to item, and its being non-empty marks a list as open.
 */
#include "converter/document/text_writer.h"

#include <fmt/format.h>

#include <algorithm>

namespace converter {

namespace {

// The text of a table cell on one line.
std::string cellText(const Runs& cell) {
  std::string text = runsText(cell);
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

// The runs' text with `indent` after each line feed.
void appendIndented(std::string& out, const Runs& runs, size_t indent) {
  for (const Run& r : runs) {
    if (r.lineBreak) {
      out += '\n';
      out.append(indent, ' ');
      continue;
    }
    if (indent == 0) {
      out += r.text;
      continue;
    }
    for (size_t at = 0; at < r.text.size();) {
      const size_t nl = r.text.find('\n', at);
      if (nl == std::string::npos) {
        out.append(r.text, at);
        break;
      }
      out.append(r.text, at, nl + 1 - at);
      out.append(indent, ' ');
      at = nl + 1;
    }
  }
}

}  // namespace

std::string modelText(const DocumentModel& doc) {
  std::string out;
  std::vector<int> numbers;  // the last number given at each open list level
  bool outerOrdered = false;
  for (const Block& b : doc.blocks) {
    if (b.kind != BlockKind::ListItem && !numbers.empty()) {
      numbers.clear();
      out += '\n';
    }
    switch (b.kind) {
      case BlockKind::Heading:
      case BlockKind::Paragraph:
      case BlockKind::Quote:
      case BlockKind::CodeBlock:
        appendIndented(out, b.runs, 0);
        out += "\n\n";
        break;
      case BlockKind::ListItem: {
        const size_t depth = static_cast<size_t>(std::clamp(b.depth, 1, kMaxModelNesting));
        // Another kind of list after one at the outermost level: a blank line between them.
        if (depth == 1 && !numbers.empty() && outerOrdered != b.ordered) {
          numbers.clear();
          out += '\n';
        }
        if (depth == 1) outerOrdered = b.ordered;
        // Going deeper adds counters at 0 and coming back drops the deeper ones, so a nested list
        // starts afresh: ordered items at depths 1, 2, 2, 1, 2 get 1, 1, 2, 2, 1.
        numbers.resize(depth, 0);
        const size_t indent = 2 * (depth - 1);
        out.append(indent, ' ');
        const std::string marker = b.ordered ? fmt::format("{}. ", ++numbers.back()) : "- ";
        out += marker;
        // Later lines of the item align with its text, not its marker: at depth 2 after "10. "
        // they are indented by 2 + 4 = 6 spaces.
        appendIndented(out, b.runs, indent + marker.size());
        out += '\n';
        break;
      }
      case BlockKind::Table:
        for (const auto& row : b.rows) {
          for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += '\t';
            out += cellText(row[c]);
          }
          out += '\n';
        }
        out += '\n';
        break;
      case BlockKind::ThematicBreak:
      case BlockKind::PageBreak: break;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace converter
