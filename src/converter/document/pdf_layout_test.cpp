/*
 * Builds small word-box XHTML strings, runs them through parseWordBoxes and pdfLayoutModel, and
 * compares the text the Markdown and plain text writers make of the model. The helpers nest as the
 * elements do: words in a line, lines in a block, blocks in a page. Boxes are placed by hand, so
 * the coordinates alone decide which words share a row, a cell or a table.
 */
#include "converter/document/pdf_layout.h"

#include "converter/document/markdown_writer.h"
#include "converter/document/text_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using converter::PdfLines;

// A word box as pdftotext writes it, 10 points high at `y`.
std::string word(double x, double width, double y, const std::string& text) {
  // The text goes in unescaped, so a caller can pass a character reference and must not pass bare
  // markup.
  return fmt::format("<word xMin=\"{}\" yMin=\"{}\" xMax=\"{}\" yMax=\"{}\">{}</word>", x, y, x + width, y + 10, text);
}

std::string page(const std::string& blocks) {
  return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<head><title>t</title></head><body><doc><page width=\"612\" height=\"792\">" +
         blocks + "</page></doc></body></html>";
}

// Each call opens a new block number in the parser, and words of different blocks never share a
// cell, however close they stand.
std::string block(const std::string& lines) { return "<flow><block>" + lines + "</block></flow>"; }
std::string line(const std::string& words) { return "<line>" + words + "</line>"; }

// A parse error comes back as text, so one comparison serves both good and bad input.
std::string markdownOf(const std::string& xhtml, PdfLines lines = PdfLines::kJoined) {
  auto pages = converter::parseWordBoxes(xhtml);
  if (!pages) return "error: " + pages.error().text();
  return converter::modelMarkdown(converter::pdfLayoutModel(*pages, lines));
}

TEST(PdfLayout, ParagraphsInReadingOrderAndTablesWhereWordsAlign) {
  // Two lines of one block, then a table whose cells are blocks of their own
  // (a right-aligned number column, a two-word cell), then a row of two
  // columns, which is no table.
  const std::string para = block(line(word(50, 30, 10, "First") + word(83, 30, 10, "line")) + line(word(50, 40, 22, "second")));
  std::string table;
  const char* cells[3][3] = {{"City", "Country", "Population"}, {"Z&#252;rich", "Schweiz", "421878"}, {"Den", "Haag", "9"}};
  // Rows are 10 high and 15 apart, so the gap of 5 is well under the limit of three row heights,
  // 30.
  for (int r = 0; r < 3; ++r) {
    const double y = 50 + 15 * r;
    table += block(line(word(50, 30, y, cells[r][0])));
    // Neder ends at 170 and land starts at 172: a gap of 2, within half the height of 5, in one
    // block, so they share a cell.
    table += r == 2 ? block(line(word(150, 20, y, "Neder") + word(172, 20, y, "land"))) : block(line(word(150, 40, y, cells[r][1])));
    // The 9 spans 290 to 300, inside the header's 250 to 300, and starts after the second column's
    // end at 192, so it lines up.
    table += block(line(word(r == 2 ? 290 : 250, r == 2 ? 10 : 50, y, cells[r][2])));
  }
  const std::string two = block(line(word(50, 30, 120, "left"))) + block(line(word(300, 30, 120, "right")));
  const std::string xhtml = page(para + table + two);
  EXPECT_EQ(markdownOf(xhtml),
            "First line second\n\n| City | Country | Population |\n| --- | --- | --- |\n| Z\xC3\xBCrich | Schweiz | 421878 |\n"
            "| Den | Neder land | 9 |\n\nleft\n\nright\n");
  auto pages = converter::parseWordBoxes(xhtml);
  ASSERT_TRUE(pages);
  EXPECT_EQ(converter::modelText(converter::pdfLayoutModel(*pages, PdfLines::kKept)),
            "First line\nsecond\n\nCity\tCountry\tPopulation\nZ\xC3\xBCrich\tSchweiz\t421878\nDen\tNeder land\t9\n\nleft\n\nright\n");
}

TEST(PdfLayout, OneRowOfThreeIsNoTableAndRightToLeftCellsReadFromTheRight) {
  // A lone row of three cells stays text.
  EXPECT_EQ(markdownOf(page(block(line(word(50, 20, 10, "a"))) + block(line(word(150, 20, 10, "b"))) +
                            block(line(word(250, 20, 10, "c"))))),
            "a\n\nb\n\nc\n");
  // Arabic glyph clusters in visual order, touching: one word, read right to left.
  const std::string alif = "\xD8\xA7", lam = "\xD9\x84", qaf = "\xD9\x82";
  std::string rows;
  rows += block(line(word(50, 10, 10, "x"))) + block(line(word(150, 10, 10, "y"))) + block(line(word(250, 10, 10, "z")));
  // The clusters touch (50 to 55, 55 to 60, 60 to 65), so they are joined without spaces, starting
  // from the rightmost.
  rows += block(line(word(50, 5, 25, qaf) + word(55, 5, 25, lam) + word(60, 5, 25, alif))) +
          block(line(word(150, 10, 25, "2"))) + block(line(word(250, 10, 25, "3")));
  EXPECT_EQ(markdownOf(page(rows)), "| x | y | z |\n| --- | --- | --- |\n| " + alif + lam + qaf + " | 2 | 3 |\n");
}

TEST(PdfLayout, PagesAndBadBoxes) {
  const std::string two = "<doc><page>" + block(line(word(1, 5, 1, "one"))) + "</page><page>" + block(line(word(1, 5, 1, "two"))) +
                          "</page></doc>";
  auto pages = converter::parseWordBoxes(two);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ(converter::pdfLayoutModel(*pages, PdfLines::kJoined).blocks.size(), 3u);  // a page break between
  // Unreadable, non-finite and absent coordinates all become 0, and the word is still kept.
  EXPECT_EQ(markdownOf("<doc><page><word xMin=\"x\" yMax=\"nan\">w</word></page></doc>"), "w\n");
  // The input is 11 characters long, so the error points just past its end.
  EXPECT_EQ(markdownOf("<doc><page>"), "error: parsing the word boxes: no element found at line 1, column 12");
  // A page opening inside a word: the word ends there.
  EXPECT_EQ(markdownOf("<doc><page><word xMin=\"1\">a<page>b</page></word></page></doc>"), "a\n");
}

}  // namespace
