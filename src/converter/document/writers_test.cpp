/*
 * Tests for the document writers that compare whole output strings or split sizes with expected
 * values written out in the test. Nearly all input starts as Markdown, which of() turns into a
 * DocumentModel that is then handed to one writer; one test builds its model by hand. The EPUB
 * test goes two steps, from chapters to their XHTML, with a heading counter passed along. Because
 * the strings are compared exactly, a change in spacing or attribute order in a writer fails here
 * too.
 */
#include "converter/document/docx_writer.h"
#include "converter/document/epub_writer.h"
#include "converter/document/html_writer.h"
#include "converter/document/markdown_model.h"
#include "converter/document/markdown_writer.h"
#include "converter/document/pptx_writer.h"
#include "converter/document/text_writer.h"
#include "converter/document/xhtml_body.h"

#include <gtest/gtest.h>

namespace {

using namespace converter;

// Dereferences the result without testing it, so md must be Markdown that markdownModel accepts.
DocumentModel of(const std::string& md) { return *markdownModel(md); }

// Pins down how ids are handed out: the bullet list uses numId 1, the first ordered list 2 and the
// next one 3, while the first external link gets rId3. The link to #local becomes an anchor and
// takes no relationship. The tab inside the code line must become a w:tab element between two text
// elements.
TEST(DocumentWriters, DocxBodyXml) {
  std::vector<std::string> links;
  int ordered = 0;
  const std::string xml = docxDocumentXml(
      of("## T & U\n\n**b** [x](https://a/?q=1&r=\"2\") [y](https://a/?q=1&r=\"2\") [z](#local)\n\n"
         "1. one\n2. two\n\n- dot\n\n1. again\n\ntext\n\n    code\tline"),
      links, ordered);
  // Keeps only what lies between the opening body tag and the section properties; 8 is the length
  // of "<w:body>", skipped at the start and taken off the count.
  const std::string body = xml.substr(xml.find("<w:body>") + 8, xml.find("<w:sectPr>") - xml.find("<w:body>") - 8);
  EXPECT_EQ(body,
            "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t xml:space=\"preserve\">T &amp; U</w:t></w:r></w:p>"
            "<w:p><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">b</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
            "<w:hyperlink r:id=\"rId3\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r></w:hyperlink>"
            "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
            "<w:hyperlink r:id=\"rId3\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t xml:space=\"preserve\">y</w:t></w:r></w:hyperlink>"
            "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
            "<w:hyperlink w:anchor=\"local\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t xml:space=\"preserve\">z</w:t></w:r></w:hyperlink></w:p>"
            "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">one</w:t></w:r></w:p>"
            "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">two</w:t></w:r></w:p>"
            "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">dot</w:t></w:r></w:p>"
            "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">again</w:t></w:r></w:p>"
            "<w:p><w:r><w:t xml:space=\"preserve\">text</w:t></w:r></w:p>"
            "<w:p><w:pPr><w:pStyle w:val=\"SourceCode\"/></w:pPr><w:r><w:t xml:space=\"preserve\">code</w:t><w:tab/><w:t xml:space=\"preserve\">line</w:t></w:r></w:p>");
  // One relationship per target; each ordered list numbered from 1 on a numId of its own.
  EXPECT_EQ(links, (std::vector<std::string>{"https://a/?q=1&r=\"2\""}));
  // The docx writer reports through this out parameter how many ordered lists it met: "one, two"
  // and "again" are two lists, since a bullet item stands between them.
  EXPECT_EQ(ordered, 2);
}

// The h3 stays inside the chapter of the h2 above it, so only the two h2 headings start chapters.
// The javascript link loses its anchor but keeps its word, and the table's first row is written
// with td cells because no headers argument is passed.
TEST(DocumentWriters, EpubChaptersAndBody) {
  // Held in a local that outlives the chapters, because xhtmlBody works on pointers to blocks.
  const DocumentModel doc = of("intro\n\n## A\n\n### A1\n\n- x\n  - y\n- z\n\n## B\n\n> q\n\n| h |\n|---|\n| c |\n\n[bad](javascript:x) [ok](https://e/)");
  const auto chapters = epubChapters(doc);
  ASSERT_EQ(chapters.size(), 3u);  // before the first h2, then one per h2
  // One counter serves all three calls, so heading ids stay unique across the chapters: A and A1
  // take h1 and h2, and B goes on with h3.
  int headings = 0;
  EXPECT_EQ(xhtmlBody(chapters[0], headings), "<p>intro</p>\n");
  EXPECT_EQ(xhtmlBody(chapters[1], headings),
            "<h2 id=\"h1\">A</h2>\n<h3 id=\"h2\">A1</h3>\n<ul>\n<li>x<ul>\n<li>y</li>\n</ul>\n</li>\n<li>z</li>\n</ul>\n");
  EXPECT_EQ(xhtmlBody(chapters[2], headings),
            "<h2 id=\"h3\">B</h2>\n<blockquote><p>q</p></blockquote>\n<table>\n<tbody>\n<tr><td>h</td></tr>\n<tr><td>c</td></tr>\n"
            "</tbody>\n</table>\n<p>bad <a href=\"https://e/\">ok</a></p>\n");
}

// In the first case level 1 is the smallest present, so only "Top" splits: lead, One, a and b make
// four body blocks, then c and Two make two under the title. A heading with nothing after it still
// gets a slide, two breaks in a row add no empty slide, and an empty document gives one slide with
// no title.
TEST(DocumentWriters, PptxSlideSplits) {
  struct Case {
    std::string md;
    // Parallel to titled, with one entry for each expected slide; a heading used as the slide's
    // title is not counted in its body.
    std::vector<size_t> bodySizes;
    std::vector<bool> titled;
  } cases[] = {
      // The smallest level present splits; deeper headings stay in the body.
      {"lead\n\n## One\n\na\n\nb\n\n# Top\n\nc\n\n## Two", {4, 2}, {false, true}},
      {"# A\n\nx\n\n# B", {1, 0}, {true, true}},
      {"a\n\n---\n\nb\n\n---\n\n---\n\nc", {1, 1, 1}, {false, false, false}},
      {"", {0}, {false}},
      // Without headings or breaks: 12 blocks to a slide.
      {"p\n\np\n\np\n\np\n\np\n\np\n\np\n\np\n\np\n\np\n\np\n\np\n\np", {12, 1}, {false, false}},
  };
  for (const Case& c : cases) {
    const DocumentModel doc = of(c.md);
    const auto slides = pptxSlides(doc);
    std::vector<size_t> sizes;
    std::vector<bool> titled;
    for (const Slide& s : slides) {
      sizes.push_back(s.body.size());
      // A null title marks a slide that no heading started.
      titled.push_back(s.title != nullptr);
    }
    EXPECT_EQ(sizes, c.bodySizes) << c.md;
    EXPECT_EQ(titled, c.titled) << c.md;
  }
}

// Markdown and plain text from the model: each case is read from Markdown,
// so the Markdown written must read back as the same model.
TEST(DocumentWriters, MarkdownAndTextKeepTheStructure) {
  // The expected strings differ where the formats do: a bullet under "1." is indented by three
  // spaces in Markdown, the width of that marker, but by two in text. The short table row "3" is
  // filled up to two cells in both. A hash is escaped only at the start of a line, where it would
  // make a heading.
  struct Case {
    std::string md, markdown, text;
  } cases[] = {
      {"# T\n\n## Sub *it* **b**\n\npara ~~s~~ `c` [l](https://e/x)", "# T\n\n## Sub *it* **b**\n\npara ~~s~~ `c` [l](https://e/x)\n",
       "T\n\nSub it b\n\npara s c l\n"},
      {"- a\n- b\n  1. c\n  2. d\n- e\n\nafter", "- a\n- b\n  1. c\n  2. d\n- e\n\nafter\n",
       "- a\n- b\n  1. c\n  2. d\n- e\n\nafter\n"},
      {"1. one\n   - two\n\n- x", "1. one\n   - two\n\n- x\n", "1. one\n  - two\n\n- x\n"},
      {"| A | B |\n|---|---|\n| 1 | a\\|b |\n| 3 |", "| A | B |\n| --- | --- |\n| 1 | a\\|b |\n| 3 |  |\n",
       "A\tB\n1\ta|b\n3\t\n"},
      {"> q\n\n```\nco`de\n```\n\n---\n\nx  \ny", "> q\n\n```\nco`de\n```\n\n---\n\nx\\\ny\n", "q\n\nco`de\n\nx\ny\n"},
      // Literal Markdown characters stay text.
      {"\\*a\\* \\_b\\_ \\[c\\] \\<d> 2\\*3 \\# e &amp;x", "\\*a\\* \\_b\\_ \\[c\\] \\<d> 2\\*3 # e \\&x\n", "*a* _b_ [c] <d> 2*3 # e &x\n"},
      {"\\# h\n\n1\\. n\n\n\\- m\n\n\\+ p", "\\# h\n\n1\\. n\n\n\\- m\n\n\\+ p\n", "# h\n\n1. n\n\n- m\n\n+ p\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const DocumentModel doc = of(c.md);
    EXPECT_EQ(modelMarkdown(doc), c.markdown) << c.md;
    EXPECT_EQ(modelText(doc), c.text) << c.md;
    // Compares the second writing with the expected string rather than the models themselves, so a
    // construct that reads back differently shows up as changed Markdown.
    const DocumentModel back = of(modelMarkdown(doc));
    EXPECT_EQ(modelMarkdown(back), c.markdown) << c.md;
  }
}

// Emphasis beside a word with punctuation at its edge cannot be written with
// marks, which would not take effect there: the HTML elements hold it.
TEST(DocumentWriters, MarkdownEmphasisThatMarksCannotHold) {
  DocumentModel doc;
  Block p{.kind = BlockKind::Paragraph};
  using R = converter::Run;
  // The bold "q" has a letter before its opening quote mark, so asterisks there could not open;
  // the italic "Note:" ends in a colon with a letter after it, so an asterisk there could not
  // close. "fine" has a space before it and a full stop after it, so plain marks work.
  p.runs = {R{.text = "a"},  R{.text = "\"q\"", .bold = true}, R{.text = "x "}, R{.text = "Note:", .italic = true},
            R{.text = "y "}, R{.text = "fine", .bold = true},   R{.text = "."}};
  doc.blocks.push_back(p);
  EXPECT_EQ(modelMarkdown(doc), "a<strong>\"q\"</strong>x <em>Note:</em>y **fine**.\n");
}

// Unlike the EPUB chapter, the page puts the header row in thead with th cells. The table follows
// the closing ul tag with no newline between them, and the title is escaped like the body text.
TEST(DocumentWriters, HTMLPageDeclaresUTF8) {
  EXPECT_EQ(modelHTML(of("# A & B\n\n- x\n\n| h |\n|---|\n| c |"), "A & B"),
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>A &amp; B</title>\n</head>\n<body>\n"
            "<h1 id=\"h1\">A &amp; B</h1>\n<ul>\n<li>x</li>\n</ul><table>\n<thead>\n<tr><th>h</th></tr>\n</thead>\n<tbody>\n<tr><td>c</td></tr>\n"
            "</tbody>\n</table>\n</body>\n</html>\n");
}

}  // namespace
