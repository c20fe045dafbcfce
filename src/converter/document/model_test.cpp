/*
 * Checks how Markdown, HTML, plain text and DOCX input become a DocumentModel. Table-driven tests
 * pass a source to a helper that runs the reader and flattens the resulting model, or its error,
 * into one string, so a whole document is compared in a single equality. DOCX cases first build a
 * package in memory around a body of markup, because styles, numbering and links live in parts
 * beside the body. The remaining tests cover the bounds on nesting and table width, and how a
 * title is chosen.
 */
#include "converter/document/docx_model.h"
#include "converter/document/html_model.h"
#include "converter/document/markdown_model.h"
#include "converter/document/model.h"
#include "converter/document/text_model.h"
#include "testing/zip_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace converter;

// A compact picture of a model: one line per block; runs with their marks
// ([b:..] bold, [i:..] italic, [s:..] struck, [c:..] code, [a=URL:..] link),
// "|" for a line break.
std::string describeRuns(const Runs& runs) {
  std::string out;
  for (const Run& r : runs) {
    // A break run contributes only "|"; its text, marks and link, if set, do not show in the
    // picture.
    if (r.lineBreak) {
      out += "|";
      continue;
    }
    std::string t = r.text;
    // The wrapping order is fixed, code innermost and link outermost, so expected strings must
    // nest the same way: a bold italic run "BI" inside a link reads [a=URL:[b:[i:BI]]].
    if (r.code) t = "[c:" + t + "]";
    if (r.strike) t = "[s:" + t + "]";
    if (r.italic) t = "[i:" + t + "]";
    if (r.bold) t = "[b:" + t + "]";
    if (!r.link.empty()) t = "[a=" + r.link + ":" + t + "]";
    out += t;
  }
  return out;
}

// The number after a block's letters is the level for headings and the depth for list items and
// quotes, so "ol2 c" is an ordered item at depth 2. Each block ends with a line feed, and an empty
// model gives an empty string.
std::string describe(const DocumentModel& doc) {
  std::string out;
  for (const Block& b : doc.blocks) {
    switch (b.kind) {
      case BlockKind::Heading: out += "h" + std::to_string(b.level) + " " + describeRuns(b.runs); break;
      case BlockKind::Paragraph: out += "p " + describeRuns(b.runs); break;
      case BlockKind::ListItem: out += (b.ordered ? "ol" : "ul") + std::to_string(b.depth) + " " + describeRuns(b.runs); break;
      case BlockKind::Quote: out += "q" + std::to_string(b.depth) + " " + describeRuns(b.runs); break;
      case BlockKind::CodeBlock: out += "code " + describeRuns(b.runs); break;
      case BlockKind::ThematicBreak: out += "hr"; break;
      case BlockKind::PageBreak: out += "page"; break;
      case BlockKind::Table:
        out += "table";
        // " /" opens a row and ";" closes a cell, which keeps empty cells visible: a row of "3"
        // and an empty cell prints " / 3; ;".
        for (const auto& row : b.rows) {
          out += " /";
          for (const Runs& cell : row) out += " " + describeRuns(cell) + ";";
        }
        break;
    }
    out += "\n";
  }
  return out;
}

// A refused document becomes "error: " plus the error text, so success and failure can be checked
// with the same string comparison.
std::string ofMarkdown(const std::string& md) {
  auto doc = markdownModel(md);
  return doc ? describe(*doc) : "error: " + doc.error().text();
}

std::string ofHTML(const std::string& html) {
  auto doc = htmlModel(html);
  return doc ? describe(*doc) : "error: " + doc.error().text();
}

struct Case {
  std::string source, model;
};

TEST(DocumentModel, FromMarkdown) {
  // A plain line end inside a paragraph is expected as a space, two trailing spaces as a break. A
  // link around mixed text gives one run per style, each carrying the URL. A second paragraph
  // inside a list item becomes a block of its own, and a short table row is filled up with empty
  // cells.
  const Case cases[] = {
      {"# One\n\n## Two *it* **bo** ~~st~~ `co`", "h1 One\nh2 Two [i:it] [b:bo] [s:st] [c:co]\n"},
      {"a\nb  \nc [x **y**](http://u) ![alt text](i.png)", "p a b|c [a=http://u:x ][a=http://u:[b:y]] alt text\n"},
      {"- a\n- b\n  1. c\n  2. d\n\n  more\n- e", "ul1 a\nul1 b\nol2 c\nol2 d\np more\nul1 e\n"},
      {"> q1\n>\n> > q2\n\nafter", "q1 q1\nq2 q2\np after\n"},
      {"```\nx < 1\n\ty\n```\n\n---\n\n<div>raw <b>html</b></div>", "code x < 1\n\ty\nhr\np raw html\n"},
      {"| A | B |\n|---|---|\n| 1 | **2** |\n| 3 |", "table / A; B; / 1; [b:2]; / 3; ;\n"},
      {"Term\n: Definition", "p [b:Term]\np Definition\n"},
      {"- \n- x", "ul1 \nul1 x\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ofMarkdown(c.source), c.model) << c.source;
}

TEST(DocumentModel, FromHTML) {
  // Text in title, style and script must not appear, and runs of white space shrink to one space
  // except in pre, where only the line feed right after the tag is dropped. An li closes the one
  // before it, an a without href leaves plain text, and paragraphs holding only spaces give no
  // block.
  const Case cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><h1>Head  <em>line</em></h1>\n<p>a\n  b<br>c</p>"
       "<script>x()</script></body></html>",
       "h1 Head [i:line]\np a b|c\n"},
      {"<p><b>B <i>BI</i></b> <s>S</s> <code>C</code> <a href=\"https://e.org/?a=1&amp;b\">L</a> <a>no href</a></p>",
       "p [b:B ][b:[i:BI]] [s:S] [c:C] [a=https://e.org/?a=1&b:L] no href\n"},
      {"<ul><li>one<li>two<ol><li>deep</li></ol></li></ul><p>after</p>", "ul1 one\nul1 two\nol2 deep\np after\n"},
      {"<blockquote><p>q</p><blockquote>qq</blockquote></blockquote>", "q1 q\nq2 qq\n"},
      {"<pre>\n  keep   this\n\tand this</pre><hr><div>loose <img alt=\"picture\" src=x> text</div>",
       "code   keep   this\n\tand this\nhr\np loose picture text\n"},
      {"<table><tr><th>A</th><th>B</th></tr>\n<tr><td>1</td><td><p>x</p><p>y</p></td></tr></table>",
       "table / A; B; / 1; x|y;\n"},
      {"<h7>not a heading</h7>text &amp; &lt;tag&gt; &eacute;", "p not a headingtext & <tag> \xC3\xA9\n"},
      {"<p>   </p><p></p>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ofHTML(c.source), c.model) << c.source;
}

// The refusals must arrive as ordinary errors for input nested 1200 deep, against a bound of 1000,
// in both HTML and Markdown.
TEST(DocumentModel, NestingPastTheBoundIsRefused) {
  std::string deepHTML, deepQuote;
  for (int i = 0; i < 1200; ++i) deepHTML += "<div>";
  deepHTML += "x";
  for (int i = 0; i < 1200; ++i) deepQuote += "> ";
  EXPECT_EQ(ofHTML(deepHTML), "error: document nested deeper than 1000 levels");
  EXPECT_EQ(ofMarkdown(deepQuote + "x"), "error: document nested deeper than 1000 levels");
  std::string wide = "|", rule = "|";
  // Builds a header and its rule with 1001 columns, one more than the bound allows.
  for (int i = 0; i < 1001; ++i) wide += " a |", rule += "---|";
  EXPECT_EQ(ofMarkdown(wide + "\n" + rule + "\n"), "error: Markdown table wider than 1000 columns");
  // A hundred thousand open elements are refused at once (the HTML5 parser
  // would spend minutes on them), and so are formatting elements left open.
  struct Deep {
    // `unit` is repeated `times` times and never closed. The third unit has a ">" inside a quoted
    // attribute, which does not end the tag.
    std::string unit;
    int times;
  } deep[] = {{"<div>", 100000}, {"<span><b>", 100000}, {"<i class=\"a>b\">", 2000}};
  for (const Deep& d : deep) {
    std::string page;
    for (int i = 0; i < d.times; ++i) page += d.unit;
    EXPECT_EQ(ofHTML(page), "error: document nested deeper than 1000 levels") << d.unit;
  }
  // Elements closed by their end tags, by a sibling of their kind or void ones
  // do not add up; nor do tags inside comments and scripts.
  std::string flat;
  // Within each unit the p and li have no end tags of their own and are closed by what follows, so
  // 3000 units in a row must stay shallow.
  for (int i = 0; i < 3000; ++i) flat += "<div><p>a<li>b<br><img src=x><!-- <div> --><script>'<div>'</script></div>";
  auto doc = htmlModel(flat);
  ASSERT_TRUE(doc) << doc.error().text();
  // Each unit yields two blocks, the paragraph "a" and the list item "b", hence 3000 * 2 = 6000.
  EXPECT_EQ(doc->blocks.size(), 6000u);
  std::string fine;
  // 900 open elements stay below the bound of 1000, so the page must still be read even though
  // none is closed.
  for (int i = 0; i < 900; ++i) fine += "<div>";
  EXPECT_EQ(ofHTML(fine + "x"), "p x\n");
}

TEST(DocumentModel, FromText) {
  // The layout decides what a line end means. With kBlankLineParagraphs it is a break inside the
  // paragraph, with kLineParagraphs it starts a new block, and with kJoinedLines it becomes a
  // space. Leading spaces survive in the first layout, which is why " three " is expected as "p
  // three". A form feed gives a page break only when text follows it.
  struct TextCase {
    std::string text;
    TextLayout layout;
    std::string model;
  } cases[] = {
      {"one\r\ntwo\n\n\n three \n  \nlast\n", TextLayout::kBlankLineParagraphs, "p one|two\np  three\np last\n"},
      {"Hello World\n\nnext\nline", TextLayout::kLineParagraphs, "p Hello World\np next\np line\n"},
      {"A line\n  wrapped here\n\nNew para\n\fPage two\n\f", TextLayout::kJoinedLines,
       "p A line wrapped here\np New para\npage\np Page two\n"},
      {"", TextLayout::kBlankLineParagraphs, ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(describe(textModel(c.text, c.layout)), c.model) << c.text;
}

std::string docxOf(const std::string& body, const std::string& extras = "") {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  std::vector<testing_support::ZipEntry> entries = {
      {"word/document.xml", "<w:document " + w + "><w:body>" + body + "</w:body></w:document>"},
      {"word/styles.xml", "<w:styles " + w + "><w:style w:styleId=\"Ueberschrift2\"><w:name w:val=\"heading 2\"/></w:style>"
                          "<w:style w:styleId=\"Zitat\"><w:name w:val=\"Quote\"/></w:style></w:styles>"},
      {"word/numbering.xml",
       "<w:numbering " + w + "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
       "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
       "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
       "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>"},
      {"word/_rels/document.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId9\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"https://x.org/\" "
       "TargetMode=\"External\"/></Relationships>"},
  };
  (void)extras;
  return testing_support::makeZip(entries);
}

// Opening the package and reading the model can each fail; both failures come back in the same
// "error: " form.
std::string ofDocx(const std::string& body) {
  auto archive = zip::Archive::fromMemory(docxOf(body));
  if (!archive) return "error: " + archive.error().text();
  auto doc = docxModel(*archive);
  return doc ? describe(*doc) : "error: " + doc.error().text();
}

// The property element is left out entirely when `props` is empty, so plain paragraphs are tested
// without one.
std::string para(const std::string& props, const std::string& runs) {
  return "<w:p>" + (props.empty() ? "" : "<w:pPr>" + props + "</w:pPr>") + runs + "</w:p>";
}
// `text` goes in unescaped, so callers must pass valid XML character data. xml:space="preserve"
// marks its outer spaces as significant.
std::string run(const std::string& text, const std::string& props = "") {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

TEST(DocumentModel, FromDocxBody) {
  // Title and Heading1 are not defined in the package's styles, so they have to be recognised by
  // id alone. List levels count from 0 in the file and from 1 in the model: ilvl 1 of number 2
  // becomes "ul2". A property with the value "0" is off, deleted text is left out, and an empty
  // paragraph gives no block.
  const Case cases[] = {
      {para("<w:pStyle w:val=\"Title\"/>", run("T")) + para("<w:pStyle w:val=\"Heading1\"/>", run("H1")) +
           para("<w:pStyle w:val=\"Ueberschrift2\"/>", run("H2")) + para("<w:pStyle w:val=\"Zitat\"/>", run("Q")),
       "h1 T\nh1 H1\nh2 H2\nq1 Q\n"},
      {para("", run("b", "<w:b/>") + run("notb", "<w:b w:val=\"0\"/>") + run("i", "<w:i/>") + run("s", "<w:strike/>") +
                    "<w:hyperlink r:id=\"rId9\">" + run("link") + "</w:hyperlink>" + "<w:r><w:tab/><w:t>t</w:t><w:br/><w:t>n</w:t></w:r>"),
       "p [b:b]notb[i:i][s:s][a=https://x.org/:link]\tt|n\n"},
      {para("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>", run("bullet")) +
           para("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>", run("first")) +
           para("<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"2\"/></w:numPr>", run("sub")),
       "ul1 bullet\nol1 first\nul2 sub\n"},
      {"<w:tbl><w:tr><w:tc>" + para("", run("a")) + "</w:tc><w:tc>" + para("", run("b")) + para("", run("c")) +
           "</w:tc></w:tr></w:tbl>" + para("", "<w:r><w:br w:type=\"page\"/></w:r>") + para("", run("after")),
       "table / a; b|c;\npage\np after\n"},
      {para("", "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>" + run("kept")) + para("", ""), "p kept\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ofDocx(c.source), c.model) << c.source;

  std::string deep;
  for (int i = 0; i < 1100; ++i) deep += "<w:tbl>";
  // Only the first 62 characters are compared, which ends the check right after "1000 ".
  EXPECT_EQ(ofDocx(deep).substr(0, 62), "error: parsing word/document.xml: XML nested deeper than 1000 ");
}

// The first heading in document order wins whatever its level: "## Sub" comes before "# Main".
// Marks are dropped from the title, and without a heading the second argument is returned.
TEST(DocumentModel, TitleIsTheFirstHeading) {
  EXPECT_EQ(documentTitle(*markdownModel("text\n\n## Sub *title*\n\n# Main"), "file"), "Sub title");
  EXPECT_EQ(documentTitle(*markdownModel("no heading"), "file"), "file");
}

}  // namespace
