#include "converter/document/epub_writer.h"

#include "text/xml_text.h"
#include "zip/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace converter {

namespace {

constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"EPUB/package.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
    "</container>\n";

std::string xhtmlHead(std::string_view title) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      "<head><meta charset=\"utf-8\"/><title>";
  text::appendXMLText(s, title);
  s += "</title></head>\n<body>\n";
  return s;
}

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

void appendRun(std::string& out, const Run& r) {
  if (r.lineBreak) {
    out += "<br/>";
    return;
  }
  if (r.bold) out += "<strong>";
  if (r.italic) out += "<em>";
  if (r.strike) out += "<del>";
  if (r.code) out += "<code>";
  text::appendXMLText(out, r.text);
  if (r.code) out += "</code>";
  if (r.strike) out += "</del>";
  if (r.italic) out += "</em>";
  if (r.bold) out += "</strong>";
}

void appendRuns(std::string& out, const Runs& runs) {
  for (size_t i = 0; i < runs.size();) {
    const std::string& link = runs[i].link;
    if (link.empty() || !keptLink(link)) {
      appendRun(out, runs[i++]);
      continue;
    }
    out += "<a href=\"";
    text::appendXMLAttribute(out, link);
    out += "\">";
    for (; i < runs.size() && runs[i].link == link; ++i) appendRun(out, runs[i]);
    out += "</a>";
  }
}

// Nested ul/ol elements for a run of list items.
class Lists {
 public:
  explicit Lists(std::string& out) : out_(out) {}
  void item(const Block& b) {
    const size_t depth = static_cast<size_t>(std::clamp(b.depth, 1, kMaxModelNesting));
    while (open_.size() > depth) pop();
    if (open_.size() == depth && open_.back() != b.ordered) pop();
    if (open_.size() == depth) {
      out_ += "</li>\n<li>";
    }
    while (open_.size() < depth) {
      const bool ordered = open_.size() + 1 == depth ? b.ordered : false;
      out_ += ordered ? "<ol>\n<li>" : "<ul>\n<li>";
      open_.push_back(ordered);
    }
    appendRuns(out_, b.runs);
  }
  void closeAll() {
    while (!open_.empty()) pop();
  }

 private:
  void pop() {
    out_ += open_.back() ? "</li>\n</ol>" : "</li>\n</ul>";
    open_.pop_back();
    if (!open_.empty()) out_ += '\n';
  }
  std::string& out_;
  std::vector<bool> open_;
};

int smallestHeadingLevel(const DocumentModel& doc) {
  int level = 0;
  for (const Block& b : doc.blocks) {
    if (b.kind == BlockKind::Heading && (level == 0 || b.level < level)) level = b.level;
  }
  return level;
}

// A 128-bit FNV-1a hash of the chapters, as the text of a version 4 style UUID.
std::string contentId(const std::vector<std::string>& chapters) {
  unsigned __int128 h = (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const unsigned __int128 prime = (static_cast<unsigned __int128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
  for (const std::string& c : chapters) {
    for (unsigned char byte : c) {
      h ^= byte;
      h *= prime;
    }
  }
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(h >> (8 * i));
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format("urn:uuid:{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string modifiedNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

std::vector<std::vector<const Block*>> epubChapters(const DocumentModel& doc) {
  const int level = smallestHeadingLevel(doc);
  std::vector<std::vector<const Block*>> chapters(1);
  for (const Block& b : doc.blocks) {
    if (level != 0 && b.kind == BlockKind::Heading && b.level == level && !chapters.back().empty()) chapters.emplace_back();
    chapters.back().push_back(&b);
  }
  return chapters;
}

std::string epubChapterBody(const std::vector<const Block*>& blocks, int& headingNumber) {
  std::string out;
  Lists lists(out);
  for (const Block* bp : blocks) {
    const Block& b = *bp;
    if (b.kind != BlockKind::ListItem) lists.closeAll();
    switch (b.kind) {
      case BlockKind::Heading: {
        const int h = std::clamp(b.level, 1, 6);
        out += fmt::format("<h{} id=\"h{}\">", h, ++headingNumber);
        appendRuns(out, b.runs);
        out += fmt::format("</h{}>\n", h);
        break;
      }
      case BlockKind::Paragraph:
        out += "<p>";
        appendRuns(out, b.runs);
        out += "</p>\n";
        break;
      case BlockKind::ListItem: lists.item(b); break;
      case BlockKind::Quote: {
        const int depth = std::clamp(b.depth, 1, kMaxModelNesting);
        for (int i = 0; i < depth; ++i) out += "<blockquote>";
        out += "<p>";
        appendRuns(out, b.runs);
        out += "</p>";
        for (int i = 0; i < depth; ++i) out += "</blockquote>";
        out += '\n';
        break;
      }
      case BlockKind::CodeBlock:
        out += "<pre><code>";
        text::appendXMLText(out, runsText(b.runs));
        out += "</code></pre>\n";
        break;
      case BlockKind::Table:
        out += "<table>\n<tbody>\n";
        for (const auto& row : b.rows) {
          out += "<tr>";
          for (const Runs& cell : row) {
            out += "<td>";
            appendRuns(out, cell);
            out += "</td>";
          }
          out += "</tr>\n";
        }
        out += "</tbody>\n</table>\n";
        break;
      case BlockKind::ThematicBreak: out += "<hr/>\n"; break;
      case BlockKind::PageBreak: out += "<hr class=\"page-break\"/>\n"; break;
    }
  }
  lists.closeAll();
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

Status writeEpub(const DocumentModel& doc, std::string_view title, const std::string& output) {
  const auto chapterBlocks = epubChapters(doc);
  std::vector<std::string> chapters;
  std::string navItems;
  int headingNumber = 0;
  for (size_t c = 0; c < chapterBlocks.size(); ++c) {
    const int first = headingNumber;
    std::string body = epubChapterBody(chapterBlocks[c], headingNumber);
    // The contents list: every heading, in order.
    int number = first;
    for (const Block* b : chapterBlocks[c]) {
      if (b->kind != BlockKind::Heading) continue;
      navItems += fmt::format("<li><a href=\"chapter{}.xhtml#h{}\">", c + 1, ++number);
      std::string text = runsText(b->runs);
      std::replace(text.begin(), text.end(), '\n', ' ');
      text::appendXMLText(navItems, text);
      navItems += "</a></li>\n";
    }
    std::string page = xhtmlHead(title);
    page += body;
    page += "</body>\n</html>\n";
    chapters.push_back(std::move(page));
  }
  if (navItems.empty()) {
    navItems = "<li><a href=\"chapter1.xhtml\">";
    text::appendXMLText(navItems, title.empty() ? std::string_view("Start") : title);
    navItems += "</a></li>\n";
  }
  std::string nav = xhtmlHead(title);
  nav += "<nav epub:type=\"toc\" id=\"toc\">\n<h1>Contents</h1>\n<ol>\n" + navItems + "</ol>\n</nav>\n</body>\n</html>\n";

  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\" xml:lang=\"en\">\n"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<dc:identifier id=\"uid\">";
  opf += contentId(chapters);
  opf += "</dc:identifier>\n<dc:title>";
  text::appendXMLText(opf, title.empty() ? std::string_view("Untitled") : title);
  opf += "</dc:title>\n<dc:language>en</dc:language>\n<meta property=\"dcterms:modified\">";
  opf += modifiedNow();
  opf += "</meta>\n</metadata>\n<manifest>\n"
         "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
  for (size_t c = 0; c < chapters.size(); ++c) {
    opf += fmt::format("<item id=\"chapter{0}\" href=\"chapter{0}.xhtml\" media-type=\"application/xhtml+xml\"/>\n", c + 1);
  }
  opf += "</manifest>\n<spine>\n";
  for (size_t c = 0; c < chapters.size(); ++c) opf += fmt::format("<itemref idref=\"chapter{}\"/>\n", c + 1);
  opf += "</spine>\n</package>\n";

  auto zip = zip::Writer::create(output);
  if (!zip) return std::move(zip).error();
  QV_TRY(zip->add("mimetype", "application/epub+zip", zip::Method::Stored));
  QV_TRY(zip->add("META-INF/container.xml", std::string(kContainer)));
  QV_TRY(zip->add("EPUB/package.opf", std::move(opf)));
  QV_TRY(zip->add("EPUB/nav.xhtml", std::move(nav)));
  for (size_t c = 0; c < chapters.size(); ++c) {
    QV_TRY(zip->add(fmt::format("EPUB/chapter{}.xhtml", c + 1), std::move(chapters[c])));
  }
  return zip->close();
}

}  // namespace converter
