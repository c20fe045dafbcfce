/*
 * Writes a document model as an EPUB 3 archive. epubChapters splits the blocks, writeEpub renders
 * each chapter to a page and gathers the contents list beside it, then the package document is
 * composed from the finished pages and the pictures, and last of all the parts go into the zip.
 * The numbering ties the parts together: chapter and picture numbers count from 1 and must be the
 * same in the pages, the contents list, the manifest and the file names.
 */
#include "converter/document/epub_writer.h"

#include "converter/document/xhtml_body.h"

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

// Leaves body and html open; the caller has to close both. The title is escaped here, so it is
// passed as plain text.
std::string xhtmlHead(std::string_view title) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      "<head><meta charset=\"utf-8\"/><title>";
  text::appendXMLText(s, title);
  s += "</title></head>\n<body>\n";
  return s;
}

// Returns 0 when there is no heading, which epubChapters takes as no splitting. Headings of levels
// 3, 2 and 3 give 2.
int smallestHeadingLevel(const DocumentModel& doc) {
  int level = 0;
  for (const Block& b : doc.blocks) {
    if (b.kind == BlockKind::Heading && (level == 0 || b.level < level)) level = b.level;
  }
  return level;
}

// A 128-bit FNV-1a hash of the chapters, as the text of a version 4 style UUID.
std::string contentId(const std::vector<std::string>& chapters) {
  // The product wraps at 128 bits, as the hash intends. The input is whole pages with their heads,
  // so a changed title gives another id, while the same pages give the same one.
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
  // Sets the version and variant bits and keeps the rest: 0xA7 becomes 0x47 here, and 0xF1 becomes
  // 0xB1 below.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format("urn:uuid:{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// UTC, as the "Z" claims. The result has 20 characters and fits the buffer with its end mark.
std::string modifiedNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

// The pointers refer to doc.blocks, so the result is good for as long as the document lives and
// its blocks stay unchanged.
std::vector<std::vector<const Block*>> epubChapters(const DocumentModel& doc) {
  const int level = smallestHeadingLevel(doc);
  std::vector<std::vector<const Block*>> chapters(1);
  for (const Block& b : doc.blocks) {
    // The list starts with one empty chapter, and the emptiness test lets an opening heading go
    // into it. Paragraph, H2, paragraph, H3, H2 become three chapters: the paragraph, then H2 to
    // H3, then the last H2.
    if (level != 0 && b.kind == BlockKind::Heading && b.level == level && !chapters.back().empty()) chapters.emplace_back();
    chapters.back().push_back(&b);
  }
  return chapters;
}

Status writeEpub(const DocumentModel& doc, std::string_view title, const std::string& output) {
  const auto chapterBlocks = epubChapters(doc);
  PagePictures pictures{.pictures = doc.pictures, .sources = {}};
  // Named relative to the EPUB folder, where the pages and the package document also lie, so the
  // same string serves for all of them.
  for (size_t i = 0; i < doc.pictures.size(); ++i)
    pictures.sources.push_back(fmt::format("images/picture{}.{}", i + 1, doc.pictures[i].extension));
  std::vector<std::string> chapters;
  std::string navItems;
  int headingNumber = 0;
  for (size_t c = 0; c < chapterBlocks.size(); ++c) {
    // Taken before xhtmlBody gets the counter, so the links below count from where the page's
    // heading ids start: after two earlier headings the first link is to h3.
    const int first = headingNumber;
    std::string body = xhtmlBody(chapterBlocks[c], headingNumber, false, &pictures);
    // The contents list: every heading, in order.
    int number = first;
    for (const Block* b : chapterBlocks[c]) {
      if (b->kind != BlockKind::Heading) continue;
      navItems += fmt::format("<li><a href=\"chapter{}.xhtml#h{}\">", c + 1, ++number);
      std::string text = runsText(b->runs);
      // A line break inside a heading would otherwise split its entry in the contents list.
      std::replace(text.begin(), text.end(), '\n', ' ');
      text::appendXMLText(navItems, text);
      navItems += "</a></li>\n";
    }
    std::string page = xhtmlHead(title);
    page += body;
    page += "</body>\n</html>\n";
    chapters.push_back(std::move(page));
  }
  // A contents list needs an entry. Without headings there is exactly one chapter, so the link to
  // chapter1 is right.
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
  // Has to come before the pages are moved into the zip below.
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
  for (size_t i = 0; i < doc.pictures.size(); ++i)
    opf += fmt::format("<item id=\"picture{}\" href=\"{}\" media-type=\"{}\"/>\n", i + 1, pictures.sources[i],
                       doc.pictures[i].mediaType);
  opf += "</manifest>\n<spine>\n";
  for (size_t c = 0; c < chapters.size(); ++c) opf += fmt::format("<itemref idref=\"chapter{}\"/>\n", c + 1);
  opf += "</spine>\n</package>\n";

  auto zip = zip::Writer::create(output);
  if (!zip) return std::move(zip).error();
  // EPUB wants this entry first and uncompressed, so that the file type can be told from the first
  // bytes.
  QV_TRY(zip->add("mimetype", "application/epub+zip", zip::Method::Stored));
  QV_TRY(zip->add("META-INF/container.xml", std::string(kContainer)));
  QV_TRY(zip->add("EPUB/package.opf", std::move(opf)));
  QV_TRY(zip->add("EPUB/nav.xhtml", std::move(nav)));
  for (size_t c = 0; c < chapters.size(); ++c) {
    // The pages are empty after this; nothing further down reads them.
    QV_TRY(zip->add(fmt::format("EPUB/chapter{}.xhtml", c + 1), std::move(chapters[c])));
  }
  // Compressed pictures stay as they are.
  for (size_t i = 0; i < doc.pictures.size(); ++i)
    QV_TRY(zip->add("EPUB/" + pictures.sources[i], doc.pictures[i].bytes, zip::Method::Stored));
  // A zip's directory stands at its end, so the book is complete only if this succeeds.
  return zip->close();
}

}  // namespace converter
