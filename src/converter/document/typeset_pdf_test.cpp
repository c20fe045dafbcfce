// The typeset PDF writer, read back with poppler's tools: the words of every
// script an installed font covers, page by page; headings taller than body
// text, table rules drawn, fonts embedded, links and the title kept; a
// character no font covers fails the conversion.
#include "converter/document/typeset_pdf.h"

#include "converter/document/markdown_model.h"
#include "process/process.h"
#include "testing/pdf_tools.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

namespace converter {
namespace {

using testing_support::ScratchDir;
using testing_support::wordsOf;

DocumentModel markdown(std::string_view text) {
  auto doc = markdownModel(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
  return doc ? std::move(*doc) : DocumentModel{};
}

std::string tool(const std::string& program, std::vector<std::string> args) {
  process::Result r = process::run({program, std::move(args)});
  EXPECT_TRUE(r.status) << program << ": " << r.output;
  return r.output;
}

// True when `want` appears in `words` in order (other words, such as list
// markers and page numbers, may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& words, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& w : want) {
    while (at < words.size() && words[at] != w) ++at;
    if (at == words.size()) return ::testing::AssertionFailure() << "missing or out of order: " << w;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The height of each word's box as pdftotext -bbox reports it.
std::map<std::string, double> wordHeights(const std::string& pdf) {
  const std::string html = tool("pdftotext", {"-bbox", pdf, "-"});
  std::map<std::string, double> heights;
  static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
    heights[(*it)[5]] = std::stod((*it)[4]) - std::stod((*it)[2]);
  }
  return heights;
}

TEST(TypesetPDF, EveryScriptOfTheInstalledFontsIsKept) {
  ScratchDir dir;
  const std::string pdf = dir.file("out.pdf");
  const char* source =
      "# Привет мир\n\n"
      "Καλημέρα κόσμε, *Łódź* and **naïve** café with `code` and ~~struck~~ text.\n\n"
      "1. first item\n2. second item\n   - nested bullet\n\n"
      "> quoted words\n\n"
      "```\nint main() { return 0; }\n```\n\n"
      "| Stadt | Город |\n|---|---|\n| Zürich | Київ |\n\n"
      "---\n\n"
      "A [link here](https://example.org/page) ends it.\n";
  ASSERT_TRUE(writeTypesetPDF(markdown(source), "Привет мир", pdf));
  const std::vector<std::string> words = wordsOf(testing_support::pdfToText(pdf));
  EXPECT_TRUE(inOrder(words, {"Привет", "мир", "Καλημέρα", "κόσμε,", "Łódź", "and", "naïve", "café", "with", "code",
                              "struck", "text.", "1.", "first", "item", "2.", "second", "item", "nested", "bullet",
                              "quoted", "words", "int", "main()", "{", "return", "0;", "}", "Stadt", "Город", "Zürich",
                              "Київ", "A", "link", "here", "ends", "it."}));
  EXPECT_TRUE(std::find(words.begin(), words.end(), "?") == words.end());

  // Headings are set larger than body text.
  auto heights = wordHeights(pdf);
  ASSERT_TRUE(heights.count("Привет") && heights.count("café"));
  EXPECT_GT(heights["Привет"], 1.5 * heights["café"]);

  // The table's cells stand apart: each column starts at its own place.
  const std::string layout = tool("pdftotext", {"-layout", pdf, "-"});
  EXPECT_NE(layout.find("Zürich"), std::string::npos);
  EXPECT_EQ(layout.find("ZürichКиїв"), std::string::npos);

  // Fonts are embedded (as subsets); the link and the title are in the file.
  const std::string fonts = tool("pdffonts", {pdf});
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find(" no "), std::string::npos) << "every font embedded:\n" << fonts;
  const std::string info = tool("pdfinfo", {pdf});
  EXPECT_NE(info.find("Привет мир"), std::string::npos) << info;
  std::ifstream file(pdf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("https://example.org/page"), std::string::npos);
}

TEST(TypesetPDF, LongDocumentsBreakIntoNumberedPages) {
  ScratchDir dir;
  std::string source = "# Report\n\n";
  for (int i = 0; i < 120; ++i) source += fmt::format("Paragraph {} says something worth reading twice.\n\n", i);
  source += "| n | square |\n|---|---|\n";
  for (int i = 0; i < 80; ++i) source += fmt::format("| {} | {} |\n", i, i * i);
  const std::string pdf = dir.file("long.pdf");
  ASSERT_TRUE(writeTypesetPDF(markdown(source), "Report", pdf));
  const std::string text = testing_support::pdfToText(pdf);
  std::vector<std::string> pages;
  for (size_t start = 0, end; (end = text.find('\f', start)) != std::string::npos; start = end + 1) {
    pages.push_back(text.substr(start, end - start));
  }
  ASSERT_GE(pages.size(), 3u);
  std::vector<std::string> want{"Report"};
  for (int i = 0; i < 120; ++i) want.push_back(std::to_string(i));
  EXPECT_TRUE(inOrder(wordsOf(text), want));
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto words = wordsOf(pages[p]);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), std::to_string(p + 1)) << "page number in the footer of page " << p + 1;
  }
  // A table row is never cut by a page end: every row's two numbers are on one page.
  for (int i = 0; i < 80; ++i) {
    const std::string row = fmt::format("{} {}", i, i * i);
    bool found = false;
    for (const std::string& page : pages) found = found || page.find(row) != std::string::npos;
    EXPECT_TRUE(found) << row;
  }
  EXPECT_EQ(testing_support::renderedPages(pdf, dir.file("pages")), int(pages.size()));
}

TEST(TypesetPDF, TableRulesAreDrawn) {
  ScratchDir dir;
  const std::string pdf = dir.file("table.pdf");
  ASSERT_TRUE(writeTypesetPDF(markdown("| a | b |\n|---|---|\n| 1 | 2 |\n"), "", pdf));
  tool("pdftoppm", {"-r", "36", "-gray", "-f", "1", "-l", "1", pdf, dir.file("page")});
  std::ifstream file(dir.file("page-1.pgm"), std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  file >> magic >> width >> height >> max;
  file.get();
  std::vector<unsigned char> pixels(size_t(width) * height);
  file.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  ASSERT_EQ(magic, "P5");
  // Three horizontal rules (top, between the rows, bottom) span most of the text width.
  int rules = 0;
  for (int y = 0; y < height; ++y) {
    int dark = 0;
    for (int x = 0; x < width; ++x) dark += pixels[size_t(y) * width + x] < 200;
    if (dark > width * 6 / 10) ++rules;
  }
  EXPECT_GE(rules, 3);
}

TEST(TypesetPDF, ACharacterNoFontCoversFailsAndLeavesNothing) {
  ScratchDir dir;
  const std::string pdf = dir.file("out.pdf");
  // Unassigned code points: no font has them.
  auto s = writeTypesetPDF(markdown("Greek \xCD\xB8 and \xCD\xB9 twice \xCD\xB8.\n"), "", pdf);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "no installed font covers U+0378 (and 1 more); install a font such as fonts-noto-cjk");
  EXPECT_EQ(dir.read("out.pdf"), "<missing>");
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{});
}

TEST(TypesetPDF, ChineseWhereAFontHasIt) {
  const std::string fonts = tool("fc-list", {":charset=4e2d", "family"});
  if (fonts.empty()) GTEST_SKIP() << "no installed font covers U+4E2D (install fonts-noto-cjk to run this case)";
  ScratchDir dir;
  const std::string pdf = dir.file("zh.pdf");
  ASSERT_TRUE(writeTypesetPDF(markdown("中文 文字\n"), "", pdf));
  EXPECT_TRUE(inOrder(wordsOf(testing_support::pdfToText(pdf)), {"中文", "文字"}));
}

TEST(TypesetPDF, PlainTextKeepsItsLinesInMonospace) {
  ScratchDir dir;
  const std::string pdf = dir.file("text.pdf");
  ASSERT_TRUE(writeTypesetTextPDF("Привет\tмир\nsecond line\n\nnext \xff paragraph\n", "", pdf));
  const std::string text = testing_support::pdfToText(pdf);
  EXPECT_TRUE(inOrder(wordsOf(text), {"Привет", "мир", "second", "line", "next", "\xEF\xBF\xBD", "paragraph"})) << text;
  EXPECT_NE(tool("pdffonts", {pdf}).find("Mono"), std::string::npos);
  EXPECT_TRUE(fitsWinAnsi("caf\xC3\xA9 \xE2\x82\xAC 10"));
  EXPECT_FALSE(fitsWinAnsi("\xD0\x9F"));
  EXPECT_FALSE(fitsWinAnsi("bad \xff byte"));
}

}  // namespace
}  // namespace converter
