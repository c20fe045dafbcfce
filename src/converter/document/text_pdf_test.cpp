/*
 * Checks the PDF writer in two ways. Most tests rebuild the expected one-page file byte by byte
 * from a content stream and compare it whole, so any change to the writer's layout, spacing or
 * object order shows up here. The others write a file to a scratch directory and read it back with
 * PDF tools, comparing words and page counts, or look at its mode and at the error of a failed
 * write.
 */
#include "converter/document/text_pdf.h"

#include "testing/pdf_tools.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using converter::buildTextPDF;
using testing_support::ScratchDir;
using testing_support::wordsOf;

// The fixed pieces around the content stream of a one-page file.
std::string onePage(const std::string& stream, const std::string& font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") {
  std::string head =
      "%PDF-1.4\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>\nendobj\n";
  std::string object4 = "4 0 obj\n<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream\nendobj\n";
  // Objects 1 to 4 start at fixed offsets (9, 58, 115 and 241), so these are literals in the table
  // below. Only object 5 and the table itself move with the stream and the font. If the text of
  // head changes, the literals must change with it.
  const size_t at5 = head.size() + object4.size();
  std::string object5 = "5 0 obj\n" + font + "\nendobj\n";
  const size_t xref = at5 + object5.size();
  char entries[200];
  // Each entry is exactly 20 bytes, as the PDF format requires: the space before the line feed
  // counts.
  snprintf(entries, sizeof entries,
           "xref\n0 6\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n"
           "0000000241 00000 n \n%010zu 00000 n \n",
           at5);
  return head + object4 + object5 + entries + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// The text must come already escaped, since the helper adds no backslashes.
std::string lineOps(int y, const std::string& escaped) {
  return "1 0 0 1 40 " + std::to_string(y) + " Tm\n(" + escaped + ") Tj\n";
}

// Empty text is still one empty line on one page. The stream is 3 + 10 + 18 + 6 + 3 = 40 bytes,
// which puts object 5 at 241 + 89 = 330 and the table at 330 + 70 = 400.
TEST(TextPDF, EmptyTextIsTheFixed583Bytes) {
  const std::string pdf = buildTextPDF("");
  EXPECT_EQ(pdf.size(), 583u);
  EXPECT_EQ(pdf, onePage("BT\n/F1 10 Tf\n1 0 0 1 40 780 Tm\n() Tj\nET\n"));
  EXPECT_NE(pdf.find("/Length 40 >>"), std::string::npos);
  EXPECT_EQ(pdf.substr(330, 7), "5 0 obj");
  EXPECT_EQ(pdf.substr(400, 4), "xref");
  EXPECT_TRUE(pdf.ends_with("startxref\n400\n%%EOF\n"));
}

TEST(TextPDF, EscapesAndKeepsAsciiBytesAsTheyAre) {
  EXPECT_EQ(buildTextPDF("Hello (world)\n\\path"),
            onePage("BT\n/F1 10 Tf\n" + lineOps(780, "Hello \\(world\\)") + lineOps(766, "\\\\path") + "ET\n"));
  // Carriage returns stay; a final line feed gives an empty last line.
  EXPECT_EQ(buildTextPDF("a b\r\n"), onePage("BT\n/F1 10 Tf\n" + lineOps(780, "a b\r") + lineOps(766, "") + "ET\n"));
}

// A tab always gives at least one space: "Region" ends at column 6 and gets two, while eight
// characters end on a stop and get a full eight. The count starts again after a line feed.
TEST(TextPDF, TabsAdvanceToTheNextColumnOfEight) {
  const std::string sp8(8, ' ');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"Region\tSales\nNorth\t120", {"Region  Sales", "North   120"}},
      {"\tx", {sp8 + "x"}},
      {"1234567\tx", {"1234567 x"}},
      {"12345678\tx", {"12345678" + sp8 + "x"}},
      {"a\t\tb", {"a" + std::string(15, ' ') + "b"}},
      {"\r\tb", {"\r       b"}},  // a carriage return is a column like any character
  };
  for (const Case& c : cases) {
    std::string ops;
    for (size_t i = 0; i < c.lines.size(); ++i) ops += lineOps(780 - 14 * static_cast<int>(i), c.lines[i]);
    EXPECT_EQ(buildTextPDF(c.text), onePage("BT\n/F1 10 Tf\n" + ops + "ET\n")) << c.text;
  }
  // Columns count code points, not bytes: "é" is one.
  EXPECT_EQ(buildTextPDF("\xc3\xa9\tx"),
            onePage("BT\n/F1 10 Tf\n" + lineOps(780, "\xe9       x") + "ET\n",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

// The last baseline is 780 - 14 * 52 = 52.
TEST(TextPDF, FiftyThreeLinesFillOnePageExactly) {
  std::string text, ops;
  for (int i = 0; i < 53; ++i) {
    // The line feed goes between lines, not after the last: a final one would add a 54th line and
    // with it a second page.
    if (i) text += "\n";
    text += "line " + std::to_string(i);
    ops += lineOps(780 - 14 * i, "line " + std::to_string(i));
  }
  EXPECT_EQ(buildTextPDF(text), onePage("BT\n/F1 10 Tf\n" + ops + "ET\n"));
  EXPECT_NE(ops.find("1 0 0 1 40 52 Tm\n(line 52)"), std::string::npos);
}

TEST(TextPDF, MoreLinesContinueOnFurtherPages) {
  std::string text;
  for (int i = 0; i < 120; ++i) text += "line " + std::to_string(i) + "\n";  // 121 lines with the empty last one
  // The 121 lines fill pages of 53, 53 and 15. Pages are objects 3, 5 and 7, each followed by its
  // content stream, so the font is 3 + 2 * 3 = 9 and the table has 10 entries, object 0 included.
  const std::string pdf = buildTextPDF(text);
  EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>\nendobj\n"), std::string::npos);
  EXPECT_NE(pdf.find("7 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R /Resources << /Font << /F1 9 0 R >> >> >>"),
            std::string::npos);
  EXPECT_NE(pdf.find("(line 52) Tj\nET\n"), std::string::npos);
  EXPECT_NE(pdf.find("BT\n/F1 10 Tf\n1 0 0 1 40 780 Tm\n(line 53) Tj\n"), std::string::npos);
  EXPECT_NE(pdf.find("9 0 obj\n<< /Type /Font"), std::string::npos);
  EXPECT_NE(pdf.find("xref\n0 10\n"), std::string::npos);
  EXPECT_NE(pdf.find("<< /Size 10 /Root 1 0 R >>"), std::string::npos);

  ScratchDir dir;
  const std::string path = dir.file("many.pdf");
  ASSERT_TRUE(converter::textToPDF(text, path));
  const std::string back = testing_support::pdfToText(path);
  // One form feed is expected per page, the last page included.
  EXPECT_EQ(std::count(back.begin(), back.end(), '\f'), 3);
  EXPECT_EQ(wordsOf(back), wordsOf(text));
  EXPECT_EQ(testing_support::renderedPages(path, dir.file("png")), 3);
}

// A break drops just one space, and any others before it stay. In the tab case four spaces follow
// column 60, the third "m" does not fit, and the break takes the last space, so three remain on
// the first line.
TEST(TextPDF, LongLinesWrapAtTheLastSpaceThatFits) {
  // "m" is 833 units wide: 63 fit in the 53200 units of a line, 64 do not.
  const std::string m63(63, 'm');
  struct Case {
    std::string line;
    std::vector<std::string> pieces;
  } cases[] = {
      {m63, {m63}},
      {m63 + "m", {m63, "m"}},
      {std::string(130, 'm'), {m63, m63, "mmmm"}},
      {m63 + " next", {m63, "next"}},  // the space just past the edge is the break
      {"mm " + m63, {"mm", m63}},
      {std::string(40, 'm') + " " + std::string(40, 'm') + " end", {std::string(40, 'm'), std::string(40, 'm') + " end"}},
      // Tabs are spaces by then: 60 "m" (49980 units) and a tab to column 64 leave room for two more "m".
      {std::string(60, 'm') + "\tmmm", {std::string(60, 'm') + "   ", "mmm"}},
  };
  for (const Case& c : cases) {
    std::string ops;
    // Wrapped pieces step down by 14 like lines of their own.
    for (size_t i = 0; i < c.pieces.size(); ++i) ops += lineOps(780 - 14 * static_cast<int>(i), c.pieces[i]);
    EXPECT_EQ(buildTextPDF(c.line), onePage("BT\n/F1 10 Tf\n" + ops + "ET\n")) << c.line;
  }
}

TEST(TextPDF, TextOutsideAsciiIsWinAnsi) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  // é, the euro sign, curly quotes and an en dash exist in the encoding; a
  // CJK character, an emoji and a stray byte do not.
  EXPECT_EQ(buildTextPDF("caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x93\n\xe4\xb8\xad\xf0\x9f\x98\x80\xff!"),
            onePage("BT\n/F1 10 Tf\n" + lineOps(780, "caf\xe9 \x80 \x93q\x94 \x96") + lineOps(766, "??" "?!") + "ET\n", font));

  ScratchDir dir;
  const std::string path = dir.file("u.pdf");
  ASSERT_TRUE(converter::textToPDF("na\xc3\xafve caf\xc3\xa9 \xe2\x80\x94 fin", path));
  // The dash stands between spaces, so it comes back as a word of its own.
  EXPECT_EQ(wordsOf(testing_support::pdfToText(path)), (std::vector<std::string>{"na\xc3\xafve", "caf\xc3\xa9", "\xe2\x80\x94", "fin"}));
}

TEST(TextPDF, WrappedLongTextReadsBackWordForWord) {
  std::string text;
  // A line feed follows every 97th word, so each source line is far wider than the page and must
  // wrap at spaces.
  for (int i = 0; i < 2000; ++i) text += "word" + std::to_string(i) + (i % 97 == 96 ? "\n" : " ");
  text += std::string(300, 'x');
  ScratchDir dir;
  const std::string path = dir.file("wrap.pdf");
  ASSERT_TRUE(converter::textToPDF(text, path));
  auto expected = wordsOf(text);
  // Drops the 300 "x", which cannot come back as one word: at 500 units each, 106 fit on a line,
  // giving pieces of 106, 106 and 88.
  expected.pop_back();
  auto back = wordsOf(testing_support::pdfToText(path));
  // Ensures that there are pieces to join, and that the resize below only ever shortens.
  ASSERT_GT(back.size(), expected.size());
  // The long word comes back in edge-cut pieces.
  std::string tail;
  for (size_t i = expected.size(); i < back.size(); ++i) tail += back[i];
  back.resize(expected.size());
  EXPECT_EQ(back, expected);
  EXPECT_EQ(tail, std::string(300, 'x'));
  EXPECT_GT(testing_support::renderedPages(path, dir.file("png")), 1);
}

// The umask is set explicitly so that the mode does not depend on the environment running the
// test.
TEST(TextPDF, WritesWith0644AndReportsTheWriteError) {
  ScratchDir dir;
  const std::string path = dir.file("out.pdf");
  ::umask(022);
  ASSERT_TRUE(converter::textToPDF("x", path));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The directory "missing" is not created, so opening the file fails. The message is compared
  // whole, which fixes its form: operation, path, system error.
  Status failed = converter::textToPDF("x", dir.file("missing/out.pdf"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "open " + dir.file("missing/out.pdf") + ": No such file or directory");
}

}  // namespace
