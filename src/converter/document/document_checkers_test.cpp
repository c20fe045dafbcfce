// The DOCX, EPUB and PPTX outputs read back by independent tools: pandoc and
// python3-docx for DOCX, epubcheck and pandoc for EPUB, LibreOffice (to PDF,
// read with pdftotext) for DOCX and PPTX. Each heavy checker starts once per
// table of cases.
#include "base/files.h"
#include "converter/document/document.h"
#include "converter/document/epub_writer.h"
#include "converter/document/html_model.h"
#include "converter/document/markdown_model.h"
#include "converter/document/text_pdf.h"
#include "process/process.h"
#include "testing/pdf_tools.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// One input case. `ext` names the reader, and `name` becomes the base name of the input and output
// files. It is also the title where the document gives none, so "plain" and "letter" turn up as
// titles in the DOCX test.
struct Source {
  std::string name, ext, content;
};

// Two level-1 headings, so the EPUB splits into two chapters. The ordered list sits inside a
// bullet to test nesting, and the "<" and "&" in the last line must survive escaping in every
// XML-based target.
const std::string kRichMarkdown =
    "# Quarterly Report\n\n"
    "Intro with **bold**, *italic*, ~~struck~~ and a [link](https://example.com/a?b=1&c=2).\n\n"
    "## Lists\n\n"
    "- apples\n- pears\n  1. first step\n  2. second step\n- plums\n\n"
    "> A quoted line.\n\n"
    "```\nint main() { return 0; }\n```\n\n"
    "## Figures\n\n"
    "| Region | Sales |\n|---|---|\n| North | 120 |\n| South | 80 |\n\n"
    "# Outlook\n\nSteady 3 < 4 & more.\n";

// The head's title differs from the h1 on purpose: the DOCX test expects the title "Field Notes",
// which proves that the heading is used and not the title element.
const std::string kRichHTML =
    "<html><head><title>ignored</title></head><body><h1>Field Notes</h1>"
    "<p>See <a href=\"https://example.org/\">the site</a> and <em>this</em>.</p>"
    "<ol><li>one</li><li>two<ul><li>two-a</li></ul></li></ol>"
    "<table><tr><th>Key</th><th>Value</th></tr><tr><td>k1</td><td>v1</td></tr></table>"
    "<h2>Later</h2><p>Caf\xC3\xA9 &amp; co.</p></body></html>";

// Holds both kinds of line end: the single newline inside the second paragraph must come back as a
// line break, the blank lines as paragraph ends.
const std::string kText = "Plain Title\n\nFirst paragraph,\nsecond line of it.\n\nLast paragraph.\n";

// The tests index their results by this order: 0 Markdown, 1 HTML, 2 plain text, 3 RTF. RTF has to
// stay last, because the EPUB test drops the last entry.
std::vector<Source> sources() {
  return {{"rich", "md", kRichMarkdown}, {"page", "html", kRichHTML}, {"plain", "txt", kText},
          {"letter", "rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Dear reader,\\par This is {\\b RTF}.\\par}"}};
}

process::Result run(const std::string& program, std::vector<std::string> args) {
  return process::run({program, std::move(args)});
}

// Wrapping is off so that a paragraph stays on one line and the expected strings do not depend on
// a column width. A failed run is recorded but does not stop the test, so the comparison that
// follows also shows what pandoc printed.
std::string pandocMarkdown(const std::string& path, const std::string& from) {
  const process::Result r = run("/usr/bin/pandoc", {"-f", from, "-t", "markdown", "--wrap=none", path});
  EXPECT_TRUE(r.status) << r.output;
  return r.output;
}

// Converts every file with one LibreOffice run and returns each PDF's text.
std::vector<std::string> libreOfficeText(const ScratchDir& dir, const std::vector<std::string>& files, const std::string& filter) {
  const std::string outDir = dir.file("lo-pdf");
  // The profile lives in the scratch directory, so the run neither touches the user's own
  // LibreOffice profile nor meets an instance already running on it. The import filter is named
  // outright rather than left to detection.
  std::vector<std::string> args = {"-env:UserInstallation=file://" + dir.file("lo-profile"), "--headless",
                                   "--infilter=" + filter, "--convert-to", "pdf", "--outdir", outDir};
  args.insert(args.end(), files.begin(), files.end());
  const process::Result r = run("/usr/bin/soffice", args);
  EXPECT_TRUE(r.status) << r.output;
  std::vector<std::string> texts;
  for (const std::string& f : files) {
    // The name between the last slash and the last dot: in "/a/docx/rich.docx" these are at 7 and
    // 12, so 4 characters from 8 give "rich". All PDFs land in one directory, so the files of one
    // call need different base names.
    const std::string base = f.substr(f.rfind('/') + 1, f.rfind('.') - f.rfind('/') - 1);
    texts.push_back(testing_support::pdfToText(outDir + "/" + base + ".pdf"));
  }
  return texts;
}

// Writes the source under src/ and converts it into a directory named after the target, so
// "rich.md" to docx goes from src/rich.md to docx/rich.docx. The path is returned even when the
// conversion failed; the tool reading it then fails too.
std::string convertTo(const ScratchDir& dir, const Source& s, const std::string& target) {
  const std::string input = dir.write("src/" + s.name + "." + s.ext, s.content);
  EXPECT_TRUE(files::makeDirs(dir.file(target)));
  const std::string output = dir.file(target + "/" + s.name + "." + target);
  Status status = converter::convertDocument(converter::conversionOf(input, output, target, s.ext));
  // The message is evaluated only when the check fails, so `error()` is asked for only when there
  // is one.
  EXPECT_TRUE(status) << s.name << ": " << status.error().text();
  return output;
}

// Converts all four sources first, then hands the same files to three readers. Pandoc checks
// structure and inline marks, python3-docx the style names and the title, LibreOffice that the
// text is really laid out.
TEST(DocumentCheckers, DocxReadsBackInPandocPythonDocxAndLibreOffice) {
  ScratchDir dir;
  std::vector<std::string> files;
  for (const Source& s : sources()) files.push_back(convertTo(dir, s, "docx"));

  // pandoc: the same text and structure.
  EXPECT_EQ(pandocMarkdown(files[0], "docx"),
            "# Quarterly Report\n\n"
            "Intro with **bold**, *italic*, ~~struck~~ and a [link](https://example.com/a?b=1&c=2).\n\n"
            "## Lists\n\n"
            "-   apples\n\n-   pears\n\n    1.  first step\n\n    2.  second step\n\n-   plums\n\n"
            "> A quoted line.\n\n"
            "    int main() { return 0; }\n\n"
            "## Figures\n\n"
            "  ----------------------------------- -----------------------------------\n  Region                              Sales\n\n  North                               120\n\n  South                               80\n  ----------------------------------- -----------------------------------\n\n"
            "# Outlook\n\nSteady 3 \\< 4 & more.\n");
  EXPECT_EQ(pandocMarkdown(files[1], "docx"),
            "# Field Notes\n\nSee [the site](https://example.org/) and *this*.\n\n"
            "1.  one\n\n2.  two\n\n    -   two-a\n\n"
            "  ----------------------------------- -----------------------------------\n  Key                                 Value\n\n  k1                                  v1\n  ----------------------------------- -----------------------------------\n\n"
            "## Later\n\nCaf\xC3\xA9 & co.\n");
  // Pandoc writes a hard line break as a backslash at the line's end, so this shows that the
  // single newline stayed inside its paragraph.
  EXPECT_EQ(pandocMarkdown(files[2], "docx"), "Plain Title\n\nFirst paragraph,\\\nsecond line of it.\n\nLast paragraph.\n");
  EXPECT_EQ(pandocMarkdown(files[3], "docx"), "Dear reader,\n\nThis is **RTF**.\n");

  // python3-docx: paragraph styles, texts and table cells (its paragraph text leaves out hyperlinks).
  std::string script =
      "import sys, docx\n"
      "for path in sys.argv[1:]:\n"
      "    d = docx.Document(path)\n"
      "    print('title:', d.core_properties.title)\n"
      "    for p in d.paragraphs: print(p.style.name + ':', p.text)\n"
      "    for t in d.tables: print('table:', [[c.text for c in r.cells] for r in t.rows])\n";
  // With "-c" Python puts "-c" itself in sys.argv[0], so the script's argv[1:] is exactly the list
  // of files.
  std::vector<std::string> args = {"-c", script};
  args.insert(args.end(), files.begin(), files.end());
  const process::Result py = run("/usr/bin/python3", args);
  ASSERT_TRUE(py.status) << py.output;
  // The script prints all paragraphs before the tables, so a table's line comes after the last
  // paragraph and not where the table stands. The gaps in "and a ." and "See  and this." are the
  // hyperlinks' missing text. Without a heading the title falls back to the file's name.
  EXPECT_EQ(py.output,
            "title: Quarterly Report\n"
            "Heading 1: Quarterly Report\n"
            "Normal: Intro with bold, italic, struck and a .\n"
            "Heading 2: Lists\n"
            "List Paragraph: apples\nList Paragraph: pears\nList Paragraph: first step\nList Paragraph: second step\n"
            "List Paragraph: plums\n"
            "Quote: A quoted line.\n"
            "Source Code: int main() { return 0; }\n"
            "Heading 2: Figures\n"
            "Heading 1: Outlook\n"
            "Normal: Steady 3 < 4 & more.\n"
            "table: [['Region', 'Sales'], ['North', '120'], ['South', '80']]\n"
            "title: Field Notes\n"
            "Heading 1: Field Notes\n"
            "Normal: See  and this.\n"
            "List Paragraph: one\nList Paragraph: two\nList Paragraph: two-a\n"
            "Heading 2: Later\n"
            "Normal: Caf\xC3\xA9 & co.\n"
            "table: [['Key', 'Value'], ['k1', 'v1']]\n"
            "title: plain\n"
            "Normal: Plain Title\n"
            "Normal: First paragraph,\nsecond line of it.\n"
            "Normal: Last paragraph.\n"
            "title: letter\n"
            "Normal: Dear reader,\n"
            "Normal: This is RTF.\n");

  // LibreOffice, once for the table: every word reaches the PDF.
  const auto texts = libreOfficeText(dir, files, "MS Word 2007 XML");
  using testing_support::wordsOf;
  EXPECT_EQ(wordsOf(texts[0]).front(), "Quarterly");
  // Searched as substrings, because the layout decides where lines break. "3 < 4" would be missing
  // if the escaping had gone wrong on either side.
  for (const char* word : {"link", "apples", "second", "quoted", "main()", "Region", "120", "Outlook", "3 < 4"}) {
    EXPECT_NE(texts[0].find(word), std::string::npos) << word << " in " << texts[0];
  }
  // Comparing word lists ignores line breaks and spacing but still catches a lost, doubled or
  // reordered word.
  EXPECT_EQ(wordsOf(texts[2]), wordsOf(kText));
  EXPECT_EQ(wordsOf(texts[3]), (std::vector<std::string>{"Dear", "reader,", "This", "is", "RTF."}));
}

TEST(DocumentCheckers, EpubPassesEpubcheckAndReadsBackInPandoc) {
  ScratchDir dir;
  std::vector<std::string> files;
  std::vector<Source> cases = sources();
  cases.pop_back();  // RTF is not offered as EPUB
  for (const Source& s : cases) files.push_back(convertTo(dir, s, "epub"));
  // Pandoc prefixes each identifier with the chapter file it comes from. The second level-1
  // heading opens chapter2.xhtml, while the heading numbers run on through the book: "Outlook" is
  // h4, not h1.
  EXPECT_EQ(pandocMarkdown(files[0], "epub"),
            "[]{#chapter1.xhtml}\n\n# Quarterly Report {#chapter1.xhtml#h1}\n\n"
            "Intro with **bold**, *italic*, ~~struck~~ and a [link](https://example.com/a?b=1&c=2).\n\n"
            "## Lists {#chapter1.xhtml#h2}\n\n"
            "-   apples\n-   pears\n    1.  first step\n    2.  second step\n-   plums\n\n"
            "> A quoted line.\n\n"
            "    int main() { return 0; }\n\n"
            "## Figures {#chapter1.xhtml#h3}\n\n"
            "  -------- -------\n  Region   Sales\n  North    120\n  South    80\n  -------- -------\n\n"
            "[]{#chapter2.xhtml}\n\n# Outlook {#chapter2.xhtml#h4}\n\nSteady 3 \\< 4 & more.\n");
  // Without a heading the whole text is one chapter and carries no heading identifiers.
  EXPECT_EQ(pandocMarkdown(files[2], "epub"), "[]{#chapter1.xhtml}\n\nPlain Title\n\nFirst paragraph,\\\nsecond line of it.\n\nLast paragraph.\n");

  // epubcheck, once for the table: one book holding every case's document.
  converter::DocumentModel all;
  for (const Source& s : cases) {
    auto doc = s.ext == "md" ? converter::markdownModel(s.content) : converter::htmlModel(s.content);
    ASSERT_TRUE(doc);
    // Only the blocks are joined, in case order. The assertion above must come first, as `doc` has
    // no model to read when parsing failed.
    all.blocks.insert(all.blocks.end(), doc->blocks.begin(), doc->blocks.end());
  }
  const std::string book = dir.file("all.epub");
  // Calls the writer directly because convertDocument would take the title from the first heading.
  // The quotes and ampersand make epubcheck reject the book if the title is not escaped.
  ASSERT_TRUE(converter::writeEpub(all, "All \"cases\" & more", book));
  const process::Result check = run("/usr/bin/java", {"-jar", "/usr/share/java/epubcheck.jar", book});
  EXPECT_TRUE(check.status) << check.output;
  // Asks for this line as well as the exit status, so that a book with mere warnings fails too.
  EXPECT_NE(check.output.find("No errors or warnings detected."), std::string::npos) << check.output;
}

TEST(DocumentCheckers, PptxConvertsInLibreOfficeImpressWithItsText) {
  ScratchDir dir;
  // One deck for each way of cutting slides: by heading, by thematic break and by block count. The
  // plain text has 14 paragraphs, two more than one slide takes. The HTML page has a single
  // top-level heading.
  const std::vector<Source> decks = {
      {"headings", "md", "opening words\n\n## First\n\n- point one\n  - sub point\n\n### Detail\n\n## Second\n\n1. ordered\n\nclosing"},
      {"breaks", "md", "alpha slide\n\n---\n\nbeta slide\n\n---\n\ngamma slide"},
      {"plain", "txt", "p1\n\np2\n\np3\n\np4\n\np5\n\np6\n\np7\n\np8\n\np9\n\np10\n\np11\n\np12\n\np13\n\np14"},
      {"page", "html", kRichHTML},
  };
  std::vector<std::string> files;
  for (const Source& s : decks) files.push_back(convertTo(dir, s, "pptx"));
  const auto texts = libreOfficeText(dir, files, "Impress MS PowerPoint 2007 XML");
  // Splits pdftotext's output into pages and each page into words. A page ends with a form feed,
  // so what follows the last one is not a page: "a\fb\f" gives two pages, cut at 1 and 3, and the
  // search from 4 finds nothing.
  auto pages = [](const std::string& text) {
    std::vector<std::vector<std::string>> out;
    size_t start = 0;
    for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) {
      out.push_back(testing_support::wordsOf(text.substr(start, ff - start)));
    }
    return out;
  };
  using Words = std::vector<std::vector<std::string>>;
  // One slide per smallest heading (the text before the first is a slide of its own) ...
  const Words headed = pages(texts[0]);
  // Stops the test on a wrong count, since the lines below index the slides. The "###" heading
  // must not open a slide: it is below the "##" level that cuts this deck.
  ASSERT_EQ(headed.size(), 3u) << texts[0];
  EXPECT_EQ(headed[0], (std::vector<std::string>{"opening", "words"}));
  // The bullets are drawn as text, so each comes back as a word of its own, and "Detail" stays on
  // the slide of "First".
  EXPECT_EQ(headed[1], (std::vector<std::string>{"First", "\xE2\x80\xA2", "point", "one", "\xE2\x80\xA2", "sub", "point", "Detail"}));
  EXPECT_EQ(headed[2].front(), "Second");
  EXPECT_EQ(headed[2].back(), "closing");
  EXPECT_NE(texts[0].find("1.ordered"), std::string::npos) << "numbered, not bulleted: " << texts[0];
  // ... or per thematic break, or per 12 blocks.
  EXPECT_EQ(pages(texts[1]), (Words{{"alpha", "slide"}, {"beta", "slide"}, {"gamma", "slide"}}));
  const Words plain = pages(texts[2]);
  ASSERT_EQ(plain.size(), 2u) << texts[2];
  // Each paragraph is one word, so the word count is the block count: 12 on the first slide and
  // the remaining 2 on the second.
  EXPECT_EQ(plain[0].size(), 12u);
  EXPECT_EQ(plain[1], (std::vector<std::string>{"p13", "p14"}));
  const Words page = pages(texts[3]);
  // The h2 "Later" does not cut the page, because the h1 above it sets the level, so everything
  // from heading to table lands on one slide.
  ASSERT_EQ(page.size(), 1u) << texts[3];
  for (const char* word : {"Field", "site", "two-a", "Key", "v1", "Later", "Caf\xC3\xA9"}) {
    EXPECT_NE(std::find(page[0].begin(), page[0].end(), word), page[0].end()) << word << " in " << texts[3];
  }
}

}  // namespace
