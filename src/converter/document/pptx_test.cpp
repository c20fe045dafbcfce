/*
 * Checks the PPTX reader on packages built in memory and on a deck written by pandoc. The small
 * helpers wrap strings into presentation, relationship and slide XML, deck() puts them together as
 * a valid package, and with() changes one part of it for each case. textOf() then zips and reads
 * the result. The last test goes through the full document conversion and needs pandoc and the
 * poppler tools installed.
 */
#include "converter/document/pptx.h"

#include "converter/document/document.h"
#include "process/process.h"
#include "testing/pdf_tools.h"
#include "testing/scratch.h"
#include "testing/zip_writer.h"

#include <gtest/gtest.h>

namespace {

using testing_support::makeZip;
using testing_support::ScratchDir;
using testing_support::ZipEntry;

const std::string kNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

std::string presentation(const std::string& ids) {
  return "<p:presentation " + kNs + "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>";
}

std::string rels(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body + "</Relationships>";
}

// The type is only the last part of the URI, which is also all the reader looks at when it
// searches for "/notesSlide".
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
         "\" Target=\"" + target + "\"/>";
}

// The placeholder may be empty, which makes an ordinary text box.
std::string shape(const std::string& placeholder, const std::string& paragraphs) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + placeholder + "</p:nvPr></p:nvSpPr><p:txBody>" +
         paragraphs + "</p:txBody></p:sp>";
}

std::string slide(const std::string& shapes) {
  return "<p:sld " + kNs + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
}

// The slide list names rId7 before rId3, so slide2.xml comes first. Neither the file names, the
// order of the relationships nor the numeric ids would give that order, so a reader that went by
// one of the first two would fail the test.
std::vector<ZipEntry> deck() {
  return {
      {"ppt/presentation.xml", presentation("<p:sldId id=\"256\" r:id=\"rId7\"/><p:sldId id=\"257\" r:id=\"rId3\"/>")},
      {"ppt/_rels/presentation.xml.rels", rels(rel("rId3", "slide", "slides/slide1.xml") + rel("rId7", "slide", "slides/slide2.xml"))},
      {"ppt/slides/slide1.xml",
       slide(shape("<p:ph type=\"title\"/>", "<a:p><a:r><a:t>Title A</a:t></a:r></a:p>") +
             shape("<p:ph idx=\"1\"/>", "<a:p><a:r><a:t>p</a:t></a:r><a:r><a:rPr b=\"1\"/><a:t>1 &amp; 2</a:t></a:r></a:p><a:p/>"
                                        "<a:p><a:r><a:t>line</a:t></a:r><a:br/><a:r><a:t>break</a:t></a:r></a:p>"))},
      {"ppt/slides/slide2.xml", slide(shape("<p:ph type=\"title\"/>", "<a:p><a:r><a:t>Title B</a:t></a:r></a:p>"))},
      {"ppt/slides/_rels/slide2.xml.rels", rels(rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                                                rel("rId2", "notesSlide", "../notesSlides/notesSlide9.xml"))},
      {"ppt/notesSlides/notesSlide9.xml",
       "<p:notes " + kNs + "><p:cSld><p:spTree>" + shape("<p:ph type=\"sldImg\"/>", "") +
           shape("<p:ph type=\"body\" idx=\"1\"/>", "<a:p><a:r><a:t>spoken words</a:t></a:r></a:p>") +
           shape("<p:ph type=\"sldNum\" idx=\"5\"/>", "<a:p><a:r><a:t>2</a:t></a:r></a:p>") + "</p:spTree></p:cSld></p:notes>"},
  };
}

// Errors come back as text with "error: " in front, so that one string comparison covers success
// and failure alike.
std::string textOf(const std::vector<ZipEntry>& entries) {
  auto archive = zip::Archive::fromMemory(makeZip(entries));
  if (!archive) return "error: " + archive.error().text();
  auto text = converter::pptxArchiveText(*archive);
  return text ? *text : "error: " + text.error().text();
}

// Replaces the part if the name exists and adds it otherwise. The entries are taken by value, so
// calls can be nested to change several parts.
std::vector<ZipEntry> with(std::vector<ZipEntry> entries, const std::string& name, const std::string& content) {
  bool found = false;
  for (ZipEntry& e : entries) {
    if (e.name == name) e.content = content, found = true;
  }
  if (!found) entries.push_back({name, content});
  return entries;
}

TEST(PptxSource, SlidesInPresentationOrderWithNotes) {
  // The empty paragraph gives no line, the two runs "p" and "1 & 2" join without a space, and the
  // notes' slide number "2" is absent because it lies outside the body placeholder.
  EXPECT_EQ(textOf(deck()), "Title B\nNotes:\nspoken words\n\nTitle A\np1 & 2\nline\nbreak\n");
}

TEST(PptxSource, BadPresentationsAreRefused) {
  std::string many;
  // One more than kMaxSlides. All name the same slide, which shows that repeats are counted.
  for (int i = 0; i < 10001; ++i) many += "<p:sldId id=\"1\" r:id=\"rId3\"/>";
  std::vector<ZipEntry> noPresentation = deck();
  // Relies on deck() listing the presentation part first.
  noPresentation.erase(noPresentation.begin());
  struct Case {
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {noPresentation, "ppt/presentation.xml not found in pptx"},
      {with(deck(), "ppt/presentation.xml", presentation(many)), "PPTX of more than 10000 slides"},
      {with(deck(), "ppt/presentation.xml", presentation("<p:sldId id=\"1\" r:id=\"rId99\"/>")), "slide rId99 has no relationship"},
      {with(deck(), "ppt/_rels/presentation.xml.rels", rels(rel("rId3", "slide", "../../../etc/passwd") + rel("rId7", "slide", "slides/slide2.xml"))),
       "slide rId3 points outside the package"},
      {with(deck(), "ppt/_rels/presentation.xml.rels", rels(rel("rId3", "slide", "slides/slide1.xml") + rel("rId7", "slide", "slides/gone.xml"))),
       "slide rId7: ppt/slides/gone.xml not found in pptx"},
      {with(deck(), "ppt/slides/slide1.xml", "<p:sld><a:p>"), "parsing ppt/slides/slide1.xml: no element found at line 1, column 13"},
  };
  // In the last case the unclosed "<p:sld><a:p>" is 12 characters long, so the parser misses the
  // rest at column 13.
  for (const Case& c : cases) EXPECT_EQ(textOf(c.entries), "error: " + c.error);
  // One slide of 1 MiB named 300 times: refused by the bytes the slides
  // name, counted before each is read, not only by their count.
  std::string words(1 << 20, 'a');
  // A fixed seed gives varied letters that are the same on each run. The unsigned arithmetic wraps
  // by definition, and the upper bits modulo 26 pick a letter from 'a' to 'z'.
  uint32_t seed = 5;
  for (char& c : words) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
  std::string repeated;
  // The limit is 256 MiB and each naming adds a little over 1 MiB with its markup, so the 256th
  // already passes it, while 300 stays far below the limit on the number of slides.
  for (int i = 0; i < 300; ++i) repeated += "<p:sldId id=\"1\" r:id=\"rId3\"/>";
  EXPECT_EQ(textOf(with(with(deck(), "ppt/presentation.xml", presentation(repeated)), "ppt/slides/slide1.xml",
                        slide(shape("", "<a:p><a:r><a:t>" + words + "</a:t></a:r></a:p>")))),
            "error: too large: the slides name more than 268435456 bytes of parts");
  // Notes that point at the slide itself or outside are left out.
  EXPECT_EQ(textOf(with(deck(), "ppt/slides/_rels/slide2.xml.rels", rels(rel("rId2", "notesSlide", "slide2.xml")))),
            "Title B\n\nTitle A\np1 & 2\nline\nbreak\n");
  // The 1500 open groups pass the limit of 1000 levels, and that must be reported before the
  // missing end tags are noticed.
  std::string deep = "<p:sld>";
  for (int i = 0; i < 1500; ++i) deep += "<p:grpSp>";
  EXPECT_EQ(textOf(with(deck(), "ppt/slides/slide1.xml", deep)),
            "error: parsing ppt/slides/slide1.xml: XML nested deeper than 1000 levels");
}

TEST(PptxSource, DeckWrittenByPandocConverts) {
  ScratchDir dir;
  const std::string md = dir.write("d.md", "# Slide One\n\ntext one\n\n::: notes\nspoken words\n:::\n\n# Slide Two\n\n- a point\n");
  const std::string pptx = dir.file("d.pptx");
  // The program is named by its full path, so this test does not depend on the search path for
  // pandoc.
  const process::Result made = process::run({"/usr/bin/pandoc", {md, "-o", pptx}});
  ASSERT_TRUE(made.status) << made.output;
  // Slide titles are headings, the body's bulleted paragraph a list item.
  struct Case {
    std::string target, output;
  } cases[] = {
      {"txt", "Slide One\n\ntext one\n\nNotes:\n\nspoken words\n\nSlide Two\n\n- a point\n"},
      {"md", "# Slide One\n\ntext one\n\nNotes:\n\nspoken words\n\n# Slide Two\n\n- a point\n"},
      {"html", "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Slide One</title>\n</head>\n<body>\n"
               "<h1 id=\"h1\">Slide One</h1>\n<p>text one</p>\n<p>Notes:</p>\n<p>spoken words</p>\n<hr class=\"page-break\"/>\n"
               "<h1 id=\"h2\">Slide Two</h1>\n<ul>\n<li>a point</li>\n</ul>\n</body>\n</html>\n"},
  };
  // The target serves both as the format and as the file's extension, so each output goes to a
  // file of its own.
  for (const Case& c : cases) {
    const std::string out = dir.file("out." + c.target);
    ASSERT_TRUE(converter::convertDocument(converter::conversionOf(pptx, out, c.target, "pptx"))) << c.target;
    EXPECT_EQ(testing_support::readFile(out), c.output) << c.target;
  }
  // PDF: one landscape page per slide, the slide's words on its page.
  const std::string pdf = dir.file("out.pdf");
  ASSERT_TRUE(converter::convertDocument(converter::conversionOf(pptx, pdf, "pdf", "pptx")));
  // The expected line keeps pdfinfo's column padding, so the spaces after the label matter. 792 x
  // 612 points is 11 by 8.5 inches, a landscape page.
  const process::Result info = process::run({"pdfinfo", {pdf}});
  EXPECT_NE(info.output.find("Pages:           2\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("792 x 612 pts"), std::string::npos) << info.output;
  // pdftotext ends each page with a form feed, so the text before the first one is the first
  // slide's page and the rest belongs to the second.
  const std::string pages = testing_support::pdfToText(pdf);
  // The closing "1" here and "2" below are page numbers: they stand in neither the Markdown source
  // nor the text outputs above.
  EXPECT_EQ(testing_support::wordsOf(pages.substr(0, pages.find('\f'))),
            (std::vector<std::string>{"Slide", "One", "text", "one", "Notes:", "spoken", "words", "1"}));
  // The escaped bytes are the UTF-8 form of the bullet U+2022, drawn where the text outputs have
  // "- ".
  EXPECT_EQ(testing_support::wordsOf(pages.substr(pages.find('\f') + 1)), (std::vector<std::string>{"Slide", "Two", "\xE2\x80\xA2", "a", "point", "2"}));
}

}  // namespace
