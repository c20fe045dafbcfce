/*
 * Turns document model blocks into an XHTML fragment, built up in one string. xhtmlBody walks the
 * blocks in order and hands their inline content to appendRuns, which wraps linked stretches and
 * leaves single runs to appendRun. List items go to a Lists object that keeps its elements open
 * from one block to the next, so it has to be closed before other content and at the end.
 * linksNotKept applies the same link test as the writing code, so its count agrees with the
 * anchors left out.
 */
#include "converter/document/xhtml_body.h"

#include "text/xml_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace converter {

namespace {

bool keptLink(std::string_view link) {
  if (!(link.starts_with("http://") || link.starts_with("https://") || link.starts_with("mailto:"))) return false;
  for (char c : link) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}') {
      return false;
    }
  }
  return true;
}

void appendRun(std::string& out, const Run& r, const PagePictures* pictures) {
  // The index must fit both lists, and an empty source counts as no picture; in those cases the
  // run falls through and its text is written instead of an image.
  if (r.picture >= 0 && pictures && static_cast<size_t>(r.picture) < pictures->sources.size() &&
      static_cast<size_t>(r.picture) < pictures->pictures.size() && !pictures->sources[r.picture].empty()) {
    // A size is written only when both sides are above zero. It is scaled by 4/3, so 72 becomes
    // 96, and is never less than 1.
    const Picture& picture = pictures->pictures[r.picture];
    out += "<img src=\"";
    text::appendXMLAttribute(out, pictures->sources[r.picture]);
    out += "\" alt=\"";
    text::appendXMLAttribute(out, r.text);
    out += '"';
    // CSS pixels, 96 to the inch.
    if (picture.width > 0 && picture.height > 0)
      out += fmt::format(" width=\"{}\" height=\"{}\"", std::max(1L, std::lround(picture.width * 4 / 3)),
                         std::max(1L, std::lround(picture.height * 4 / 3)));
    out += "/>";
    return;
  }
  if (r.lineBreak) {
    out += "<br/>";
    return;
  }
  if (r.bold) out += "<strong>";
  if (r.italic) out += "<em>";
  if (r.strike) out += "<del>";
  if (r.code) out += "<code>";
  text::appendXMLText(out, r.text);
  // Closing tags go in the reverse order of the opening ones, which keeps the XHTML well formed.
  if (r.code) out += "</code>";
  if (r.strike) out += "</del>";
  if (r.italic) out += "</em>";
  if (r.bold) out += "</strong>";
}

void appendRuns(std::string& out, const Runs& runs, const PagePictures* pictures) {
  // The loop header has no increment because both branches advance i: one run without a kept link,
  // or a whole stretch sharing one link, so a link that is partly bold stays a single anchor.
  for (size_t i = 0; i < runs.size();) {
    const std::string& link = runs[i].link;
    if (link.empty() || !keptLink(link)) {
      appendRun(out, runs[i++], pictures);
      continue;
    }
    out += "<a href=\"";
    text::appendXMLAttribute(out, link);
    out += "\">";
    for (; i < runs.size() && runs[i].link == link; ++i) appendRun(out, runs[i], pictures);
    out += "</a>";
  }
}

// Nested ul/ol elements for a run of list items.
class Lists {
 public:
  Lists(std::string& out, const PagePictures* pictures) : out_(out), pictures_(pictures) {}
  // The li of the last item stays open at every level, so a deeper list lands inside it. For x, y,
  // z at depths 1, 2, 1, y opens a second ul within x's li, and z first closes that ul, then ends
  // x's li and starts its own.
  void item(const Block& b) {
    const size_t depth = static_cast<size_t>(std::clamp(b.depth, 1, kMaxModelNesting));
    while (open_.size() > depth) pop();
    // A change between bullets and numbers at the same depth ends the list; the loop below then
    // opens one of the other kind.
    if (open_.size() == depth && open_.back() != b.ordered) pop();
    if (open_.size() == depth) {
      out_ += "</li>\n<li>";
    }
    while (open_.size() < depth) {
      // Levels skipped on the way down become bullet lists with an empty item; an ordered item at
      // depth 3 with nothing open gives ul, ul, ol.
      const bool ordered = open_.size() + 1 == depth ? b.ordered : false;
      out_ += ordered ? "<ol>\n<li>" : "<ul>\n<li>";
      open_.push_back(ordered);
    }
    appendRuns(out_, b.runs, pictures_);
  }
  void closeAll() {
    while (!open_.empty()) pop();
  }

 private:
  // Needs at least one open list. The outermost list ends without a newline, so the next block
  // follows it directly.
  void pop() {
    out_ += open_.back() ? "</li>\n</ol>" : "</li>\n</ul>";
    open_.pop_back();
    if (!open_.empty()) out_ += '\n';
  }
  std::string& out_;
  const PagePictures* pictures_;
  // One entry for each open list, outermost first, true for ol; its size is the current depth.
  std::vector<bool> open_;
};

}  // namespace

// headingNumber is raised before use and belongs to the caller, so ids continue over several
// calls; the id does not follow the level, and an h3 may carry id h2.
std::string xhtmlBody(const std::vector<const Block*>& blocks, int& headingNumber, bool headers,
                      const PagePictures* pictures) {
  std::string out;
  Lists lists(out, pictures);
  for (const Block* bp : blocks) {
    const Block& b = *bp;
    if (b.kind != BlockKind::ListItem) lists.closeAll();
    switch (b.kind) {
      case BlockKind::Heading: {
        const int h = std::clamp(b.level, 1, 6);
        out += fmt::format("<h{} id=\"h{}\">", h, ++headingNumber);
        appendRuns(out, b.runs, pictures);
        out += fmt::format("</h{}>\n", h);
        break;
      }
      case BlockKind::Paragraph:
        out += "<p>";
        appendRuns(out, b.runs, pictures);
        out += "</p>\n";
        break;
      case BlockKind::ListItem: lists.item(b); break;
      case BlockKind::Quote: {
        const int depth = std::clamp(b.depth, 1, kMaxModelNesting);
        for (int i = 0; i < depth; ++i) out += "<blockquote>";
        out += "<p>";
        appendRuns(out, b.runs, pictures);
        out += "</p>";
        for (int i = 0; i < depth; ++i) out += "</blockquote>";
        out += '\n';
        break;
      }
      case BlockKind::CodeBlock:
        out += "<pre><code>";
        // Takes only the text of the runs, so styles and links inside code are not written.
        text::appendXMLText(out, runsText(b.runs));
        out += "</code></pre>\n";
        break;
      case BlockKind::Table: {
        // Limited to the rows there are; with headers off it is 0 and the whole table goes into
        // tbody.
        const size_t head = headers ? std::min(b.headerRows, b.rows.size()) : 0;
        out += head > 0 ? "<table>\n<thead>\n" : "<table>\n<tbody>\n";
        for (size_t r = 0; r < b.rows.size(); ++r) {
          if (r == head && head > 0) out += "</thead>\n<tbody>\n";
          const bool header = r < head;
          out += "<tr>";
          for (const Runs& cell : b.rows[r]) {
            out += header ? "<th>" : "<td>";
            appendRuns(out, cell, pictures);
            out += header ? "</th>" : "</td>";
          }
          out += "</tr>\n";
        }
        // When all rows are header rows the switch to tbody above never happens, so thead is the
        // element still open.
        out += head > 0 && head == b.rows.size() ? "</thead>\n</table>\n" : "</tbody>\n</table>\n";
        break;
      }
      case BlockKind::ThematicBreak: out += "<hr/>\n"; break;
      case BlockKind::PageBreak: out += "<hr class=\"page-break\"/>\n"; break;
    }
  }
  lists.closeAll();
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

size_t linksNotKept(const DocumentModel& doc) {
  size_t dropped = 0;
  const auto count = [&](const Runs& runs) {
    for (size_t i = 0; i < runs.size(); ++i) {
      // Adjacent runs with the same link count once, matching the single anchor appendRuns would
      // write for them.
      if (runs[i].link.empty() || (i > 0 && runs[i - 1].link == runs[i].link)) continue;
      if (!keptLink(runs[i].link)) ++dropped;
    }
  };
  for (const Block& b : doc.blocks) {
    count(b.runs);
    for (const auto& row : b.rows)
      for (const Runs& cell : row) count(cell);
  }
  return dropped;
}

// Writes a whole document, with heading ids starting at h1.
std::string xhtmlBody(const DocumentModel& doc, bool headers, const PagePictures* pictures) {
  std::vector<const Block*> blocks;
  blocks.reserve(doc.blocks.size());
  for (const Block& b : doc.blocks) blocks.push_back(&b);
  int headingNumber = 0;
  return xhtmlBody(blocks, headingNumber, headers, pictures);
}

}  // namespace converter
