/*
 * Cuts plain text into lines and gathers them into paragraph blocks. Pending lines are views into
 * the caller's text until a blank line, a page end, the end of the text or, in one layout, the
 * line itself flushes them into a block that owns its text.
 */
#include "converter/document/text_model.h"

#include <vector>

namespace converter {

namespace {

bool isBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v') return false;
  }
  return true;
}

void addParagraph(DocumentModel& doc, const std::vector<std::string_view>& lines, TextLayout layout) {
  // Makes repeated flushes harmless, and guarantees the run that back() needs below.
  if (lines.empty()) return;
  Block b;
  for (std::string_view line : lines) {
    if (layout == TextLayout::kJoinedLines) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      // The first line opens the only run and later ones extend it: "a " and " b" give "a b".
      if (b.runs.empty()) {
        b.runs.push_back(Run{std::string(line)});
      } else {
        b.runs.back().text += ' ';
        b.runs.back().text += line;
      }
      continue;
    }
    if (!b.runs.empty()) {
      Run br;
      br.lineBreak = true;
      b.runs.push_back(br);
    }
    b.runs.push_back(Run{std::string(line)});
  }
  // No white space at the end.
  std::string& last = b.runs.back().text;
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
  doc.blocks.push_back(std::move(b));
}

}  // namespace

DocumentModel textModel(std::string_view text, TextLayout layout) {
  DocumentModel doc;
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    // In the other layouts a form feed stays in the line as text.
    size_t end = text.find_first_of(layout == TextLayout::kJoinedLines ? "\n\f" : "\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool pageEnd = end < text.size() && text[end] == '\f';
    if (isBlank(line) || layout == TextLayout::kLineParagraphs) {
      if (!isBlank(line)) lines.push_back(line);
      addParagraph(doc, lines, layout);
      lines.clear();
    } else {
      lines.push_back(line);
    }
    if (pageEnd) {
      // The pending paragraph goes in first, so that the break follows it. "a\f\fb" gives a, one
      // break, b.
      addParagraph(doc, lines, layout);
      lines.clear();
      // A break only between pages that have text.
      if (!doc.blocks.empty() && doc.blocks.back().kind != BlockKind::PageBreak &&
          text.find_first_not_of(" \t\r\n\f", end + 1) != std::string_view::npos) {
        Block br;
        br.kind = BlockKind::PageBreak;
        doc.blocks.push_back(std::move(br));
      }
    }
    // Passes text.size() after the last line, which ends the loop.
    start = end + 1;
  }
  addParagraph(doc, lines, layout);
  return doc;
}

}  // namespace converter
