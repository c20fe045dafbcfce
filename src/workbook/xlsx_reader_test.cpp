/*
 * Builds workbooks as real zip files in a scratch directory, reads them back through XlsxWorkbook
 * and compares cell texts, types, numbers and error texts with literal values. Most tests describe
 * the workbook in a WorkbookLayout and replace single XML parts when the markup itself is under
 * test; the fixture writes the file and the test opens it and reads a sheet. The later tests check
 * that cutting XML into pieces changes nothing: one parse gives the reference, which is rendered
 * as a string, error or not, and compared with reads at several piece sizes. How many pieces were
 * used is asserted only when more than one worker is available.
 */
#include "workbook/xlsx_reader.h"

#include "base/parallel.h"
#include "testing/hostile.h"
#include "testing/scratch.h"
#include "testing/xlsx_builder.h"

#include "zip/writer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace workbook {
namespace {

using testing_support::ScratchDir;
using testing_support::WorkbookLayout;
using testing_support::ZipEntry;
using Rows = std::vector<std::vector<std::string>>;

// Copies the displayed texts out of the table. rowTexts fills `cells` with views, and building
// each row as strings gives a result that can outlive the table, which firstSheet depends on. A
// row of width 0 becomes an empty vector, so gaps between rows stay visible in comparisons.
Rows texts(const Table& table) {
  Rows out;
  std::vector<std::string_view> cells;
  for (size_t r = 0; r < table.rowCount(); ++r) {
    table.rowTexts(r, table.rowWidth(r), cells);
    out.emplace_back(cells.begin(), cells.end());
  }
  return out;
}

// googletest builds a new fixture for each TEST_F, so tests don't share a directory. Within one
// test the file name is fixed: a second write() replaces the workbook of the first, which the
// tests that loop over cases rely on.
class WorkbookTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
  // assertion. After a failed write the path is still returned, and the test goes on to report the
  // failed open as well.
  std::string write(const WorkbookLayout& layout) {
    const std::string path = dir_.file("book.xlsx");
    EXPECT_TRUE(testing_support::writeWorkbook(path, layout));
    return path;
  }
  // The rows of the first sheet, or the error text.
  Expected<Rows> firstSheet(const WorkbookLayout& layout) {
    // An error from opening and one from reading come back in the same form, so a test that must
    // know which stage failed calls open and readRows itself.
    auto book = XlsxWorkbook::open(write(layout));
    if (!book) return std::move(book).error();
    auto table = book->readRows(0);
    if (!table) return std::move(table).error();
    // The table and the workbook end with this function, so the texts have to be copied here and
    // not returned as views.
    return texts(*table);
  }
  ScratchDir dir_;
};

TEST_F(WorkbookTest, ReadsCellsAsDisplayed) {
  WorkbookLayout layout;
  // The part pushed below takes the place of the one made from this list: cell I4 uses index 4,
  // "bold plain", which only that part holds.
  layout.sharedStrings = std::vector<std::string>{"name", "Ann", "", "x<y & z"};
  // A cell's s attribute counts these from 1, as s="1" on B2 picks the date format. Cells without
  // s are shown as general numbers.
  layout.formats = {"yyyy-mm-dd", "0.00", "0%", "[h]:mm"};
  // Rich text with a phonetic run, which is not displayed.
  layout.parts.push_back({"xl/sharedStrings.xml",
                        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<si><t>name</t></si><si><t>Ann</t></si><si><t></t></si><si><t>x&lt;y &amp; z</t></si>"
                        "<si><r><rPr><b/></rPr><t>bold </t></r><r><t>plain</t></r><rPh sb=\"0\" eb=\"1\"><t>ruby</t></rPh></si></sst>"});
  layout.sheets = {{"Data",
                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>when</t></is></c>"
                  "<c r=\"C1\" t=\"inlineStr\"><is><r><t>amo</t></r><r><t>unt</t></r></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" s=\"1\"><v>45000</v></c><c r=\"C2\" s=\"2\"><v>1.005</v></c>"
                  "<c r=\"D2\" s=\"3\"><v>0.125</v></c><c r=\"E2\" s=\"4\"><v>1.5</v></c></row>"
                  // Row 3 is missing; row 4 has gaps, a formula's cached text and number, booleans and an error.
                  "<row r=\"4\"><c r=\"B4\" t=\"b\"><v>1</v></c><c r=\"C4\" t=\"b\"><v>0</v></c>"
                  "<c r=\"E4\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"F4\" t=\"str\"><f>A2&amp;\"!\"</f><v>Ann!</v></c>"
                  "<c r=\"G4\"><f>1+2</f><v>3</v></c><c r=\"H4\" t=\"s\"><v>3</v></c><c r=\"I4\" t=\"s\"><v>4</v></c>"
                  "<c r=\"J4\" s=\"2\"/><c r=\"K4\" t=\"s\"><v>2</v></c></row>"
                  // Cells without references follow one another; a general number keeps 15 digits.
                  "<row><c><v>0.30000000000000004</v></c><c><v>-12</v></c><c><v>-0</v></c><c><v>1.50</v></c><c><v>0.00001</v></c>"
                  "<c><v>1234567890123456</v></c><c><v>-0.0001</v></c><c><v>1e3</v></c><c><v>12abc</v></c></row>"
                  // Empty rows at the end are dropped.
                  "<row r=\"9\"><c r=\"A9\" s=\"2\"/></row><row r=\"10\"/>"}};
  auto rows = firstSheet(layout);
  ASSERT_TRUE(rows) << rows.error().text();
  // Some values traced: 1.005 is stored as a double just below it yet shows as 1.01, so rounding
  // goes by the decimal digits; 0.125 is 12.5%, rounded up to 13%; 1.5 days is 36:00. Row 4 has ""
  // for the missing A4 and D4 but stops at I4, since J4 has only a style and K4 shows an empty
  // string. The row without a number follows row 4, and 12abc, not being a number, stays as text.
  const Rows expected = {
      {"name", "when", "amount"},
      {"Ann", "2023-03-15", "1.01", "13%", "36:00"},
      {},
      {"", "TRUE", "FALSE", "", "#DIV/0!", "Ann!", "3", "x<y & z", "bold plain"},
      {"0.3", "-12", "0", "1.5", "1E-05", "1.23456789012346E+15", "-0.0001", "1000", "12abc"},
  };
  EXPECT_EQ(*rows, expected);
}

TEST_F(WorkbookTest, SheetNamesInWorkbookOrder) {
  WorkbookLayout layout;
  // The names are out of alphabetical order, so a reader that sorted them would fail, and the
  // differing contents show that index 1 means the second name in this order.
  layout.sheets = {{"Zeta", testing_support::inlineRows({{"z"}})}, {"Alpha", testing_support::inlineRows({{"a"}})}};
  auto book = XlsxWorkbook::open(write(layout));
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(book->sheetNames(), (std::vector<std::string>{"Zeta", "Alpha"}));
  auto second = book->readRows(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(texts(*second), (Rows{{"a"}}));
  book->close();
  book->close();
  // After close the workbook object is still usable, but a read gives an error instead of rows.
  EXPECT_FALSE(book->readRows(0));
}

TEST_F(WorkbookTest, DateSystem1904AndPrefixedElements) {
  WorkbookLayout layout;
  // The 1904 system counts from a day 1462 days later than the 1900 one, so 43538 here is the same
  // day as 45000 there: 43538 + 1462 = 45000, or 2023-03-15.
  layout.date1904 = true;
  layout.formats = {"yyyy-mm-dd"};
  layout.parts.push_back({"xl/worksheets/sheet1.xml",
                        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
                        "<x:row r=\"1\"><x:c r=\"A1\" s=\"1\"><x:v>43538</x:v></x:c></x:row></x:sheetData></x:worksheet>"});
  // The sheet still has to be listed so that the workbook names it; its rows are left empty
  // because the part above supplies the XML.
  layout.sheets = {{"S", ""}};
  auto rows = firstSheet(layout);
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(*rows, (Rows{{"2023-03-15"}}));
}

TEST_F(WorkbookTest, DateSystemComesFromTheMainNamespaceOnly) {
  // Excel writes an <x14:workbookPr> of its own inside <extLst>; it says
  // nothing of the date system, wherever it stands.
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // This element has the same local name but no date1904. A reader that matched local names alone
  // would meet it after the real workbookPr and could fall back to the 1900 system, turning
  // 2023-03-15 into 2019-03-14.
  const std::string ext = "<extLst><ext uri=\"{A}\" xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
                          "<x14:workbookPr defaultImageDpi=\"220\"/></ext></extLst>";
  const std::string sheets = "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
  const std::string rel = " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  struct Case {
    std::string workbook;
    const char* date;
    // The number expected from the cell, whichever system the file uses: a stored 43538 is
    // reported as 45000 in a 1904 workbook and stays 43538 in a 1900 one. Both are whole numbers,
    // so comparing doubles exactly is sound.
    double serial;  // in the 1900 date system
  };
  // The first two cases set the 1904 system, without and with a prefix and with both spellings of
  // true. The last two must stay in the 1900 system: one has no date1904 at all, the other has it
  // only in a foreign namespace.
  const std::vector<Case> cases = {
      {"<workbook xmlns=\"" + main + "\"" + rel + "><workbookPr date1904=\"1\"/>" + sheets + ext + "</workbook>", "2023-03-15", 45000},
      {"<x:workbook xmlns:x=\"" + main + "\"" + rel + "><x:workbookPr date1904=\"true\"/><x:sheets><x:sheet name=\"S\" r:id=\"rId1\"/></x:sheets>" + ext +
           "</x:workbook>", "2023-03-15", 45000},
      {"<workbook xmlns=\"" + main + "\"" + rel + "><workbookPr/>" + sheets + ext + "</workbook>", "2019-03-14", 43538},
      // A date1904 in a namespace of its own is not the workbook's.
      {"<workbook xmlns=\"" + main + "\"" + rel + " xmlns:o=\"urn:other\"><o:workbookPr date1904=\"1\"/>" + sheets + "</workbook>", "2019-03-14", 43538},
  };
  for (const Case& c : cases) {
    WorkbookLayout layout;
    layout.formats = {"yyyy-mm-dd"};
    layout.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43538</v></c></row>"}};
    layout.parts.push_back({"xl/workbook.xml", c.workbook});
    auto book = XlsxWorkbook::open(write(layout));
    ASSERT_TRUE(book) << book.error().text();
    auto table = book->readRows(0);
    ASSERT_TRUE(table) << table.error().text();
    std::vector<SheetCell> cells;
    // Asks for exactly one cell, the only one in the row, so cells[0] below exists.
    table->rowCells(0, 1, cells);
    EXPECT_EQ(cells[0].text, c.date) << c.workbook;
    EXPECT_EQ(cells[0].number, c.serial) << c.workbook;
    EXPECT_EQ(table->formatCode(cells[0].format), "yyyy-mm-dd");
  }
}

TEST_F(WorkbookTest, CellsKeepTheirTypes) {
  WorkbookLayout layout;
  layout.sharedStrings = std::vector<std::string>{"s"};
  layout.formats = {"0.00%", "@"};
  layout.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>0.5</v></c><c r=\"C1\"><v>12</v></c>"
                       "<c r=\"D1\" t=\"b\"><v>0</v></c><c r=\"E1\" t=\"e\"><v>#REF!</v></c><c r=\"F1\" t=\"str\"><f>A1</f><v>s</v></c>"
                       "<c r=\"G1\" s=\"2\"><v>7</v></c><c r=\"H1\"><v>x1</v></c></row>"}};
  auto book = XlsxWorkbook::open(write(layout));
  ASSERT_TRUE(book) << book.error().text();
  auto table = book->readRows(0);
  ASSERT_TRUE(table) << table.error().text();
  std::vector<SheetCell> cells;
  table->rowCells(0, table->rowWidth(0), cells);
  std::vector<std::string> got;
  // Each cell is flattened to type|number|text|format code, so one comparison covers the four
  // fields and a failure shows them together. The type is printed as its enum value, so reordering
  // CellType changes the expected strings.
  for (const SheetCell& c : cells) got.push_back(fmt::format("{}|{}|{}|{}", static_cast<int>(c.type), c.number, c.text, table->formatCode(c.format)));
  // The last two cells are the less obvious ones. G1 has the text format "@" but no t attribute,
  // so it stays a number with value 7; H1 has no t either, but x1 does not parse as a number and
  // becomes text. Number is 0 for text, boolean and error cells here.
  EXPECT_EQ(got, (std::vector<std::string>{"2|0|s|", "1|0.5|50.00%|0.00%", "1|12|12|", "3|0|FALSE|", "4|0|#REF!|", "2|0|s|", "1|7|7|@", "2|0|x1|"}));
}

TEST_F(WorkbookTest, ZipWithoutWorkbookPartHasNoSheets) {
  const std::string path = dir_.file("book.ods");
  ASSERT_TRUE(testing_support::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                                               {"content.xml", "<office:document-content/>"}}));
  auto book = XlsxWorkbook::open(path);
  // Opening succeeds although no workbook can be read, so a caller has to check for an empty sheet
  // list and not only for an error.
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_TRUE(book->sheetNames().empty());
}

TEST_F(WorkbookTest, RefusesFilesThatAreNotWorkbooks) {
  // The signature that opens a compound document, filled up with zeros to 512 bytes, the size of
  // that format's header. It has to be recognised before the zip check, or the error would be the
  // "not a zip archive" one tested next.
  std::string xls("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  xls += std::string(504, '\0');
  auto old = XlsxWorkbook::open(dir_.write("old.xls", xls));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().text(), "unsupported workbook file format");

  const std::string text = dir_.write("text.xlsx", "just some text, not a zip");
  auto notZip = XlsxWorkbook::open(text);
  ASSERT_FALSE(notZip);
  EXPECT_EQ(notZip.error().text(), "open " + text + ": not a zip archive");

  WorkbookLayout layout;
  layout.sheets = {{"S", testing_support::inlineRows({{"a", "b"}, {"1", "2"}})}};
  std::string whole = testing_support::makeZip(testing_support::workbookEntries(layout));
  // A zip is found from the directory at its end, which the first half lacks. The file still
  // begins like a zip, so looking at its start alone would not be enough to refuse it.
  auto truncated = XlsxWorkbook::open(dir_.write("cut.xlsx", whole.substr(0, whole.size() / 2)));
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().text().find("not a zip archive"), std::string::npos) << truncated.error().text();
}

TEST_F(WorkbookTest, BadSheetContentNamesTheCause) {
  struct BadCase {
    std::string rows;
    bool sharedStrings;
    // Compared as a whole, position included. Column 158 in the last case lies well past the 35
    // characters of its row text, because the XML that the builder puts before the rows is on the
    // same line and counts; changing that wrapper moves the number.
    std::string expected;
  } cases[] = {
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", false,
       "cell A1 refers to shared string 0, but the workbook has no shared strings"},
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>", true, "shared string 5 is out of range (the workbook has 1)"},
      {"<row r=\"1\"><c r=\"B1\" t=\"s\"><v>x</v></c></row>", true, "invalid shared string index \"x\" in cell B1"},
      {"<row r=\"1\"><c r=\"ZZZZZZ99999999\"><v>1</v></c></row>", true, "cell reference ZZZZZZ99999999 is out of range"},
      {"<row r=\"1\"><c r=\"A99999999\"><v>1</v></c></row>", true, "cell reference A99999999 is out of range"},
      {"<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>", true, "invalid cell reference 1A"},
      {"<row r=\"99999999\"><c><v>1</v></c></row>", true, "row number 99999999 is out of range"},
      {"<row r=\"1\"><c r=\"A1\"><v>1</v></row>", true,
       "parsing xl/worksheets/sheet1.xml: mismatched tag at line 1, column 158"},
  };
  for (const BadCase& c : cases) {
    WorkbookLayout layout;
    // Left unset, the workbook has no shared strings at all, which has an error text of its own;
    // with one string, index 5 is out of range instead.
    if (c.sharedStrings) layout.sharedStrings = std::vector<std::string>{"only"};
    layout.sheets = {{"S", c.rows}};
    auto rows = firstSheet(layout);
    ASSERT_FALSE(rows) << c.rows;
    EXPECT_EQ(rows.error().text(), c.expected);
  }
}

TEST_F(WorkbookTest, BadWorkbookPartsFailAtOpening) {
  WorkbookLayout layout;
  layout.sheets = {{"S", ""}};
  layout.parts.push_back({"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"</sheets></workbook>"});
  // The workbook part is parsed by open, so its errors appear here and not at the first readRows,
  // unlike the sheet errors of the test before.
  auto book = XlsxWorkbook::open(write(layout));
  ASSERT_FALSE(book);
  // rfind from position 0 compares with the start of the text only, which leaves the column open.
  EXPECT_EQ(book.error().text().rfind("parsing xl/workbook.xml: not well-formed (invalid token) at line 1", 0), 0u) << book.error().text();
}

TEST_F(WorkbookTest, RefusesASheetThatInflatesTooFar) {
  WorkbookLayout layout;
  layout.sheets = {{"S", testing_support::inlineRows({{"a"}})}};
  std::vector<ZipEntry> entries = testing_support::workbookEntries(layout);
  // Finds the sheet's place among the entries, which setStatedSize needs. The loop has no end
  // test, so workbookEntries must yield an entry of this name.
  int sheetIndex = 0;
  while (entries[static_cast<size_t>(sheetIndex)].name != "xl/worksheets/sheet1.xml") ++sheetIndex;
  entries[static_cast<size_t>(sheetIndex)].deflate = false;
  std::string data = testing_support::makeZip(entries);
  // The directory claims the sheet inflates to 3 GiB, as a zip bomb's would.
  testing_support::setStatedSize(data, sheetIndex, 3u << 30);
  auto book = XlsxWorkbook::open(dir_.write("bomb.xlsx", data));
  // Opening does not read the sheet, so it succeeds; the size is checked when the rows are asked
  // for.
  ASSERT_TRUE(book) << book.error().text();
  auto table = book->readRows(0);
  ASSERT_FALSE(table);
  // 3 << 30 is 3221225472, above the 2 GiB limit yet still within the 32-bit size field of a zip.
  // The real data is tiny, so the refusal rests on the stated size alone.
  EXPECT_EQ(table.error().text(), "zip entry xl/worksheets/sheet1.xml inflates to 3221225472 bytes, past the 2 GiB limit");
}

// A shared string counts toward the sheet's text bound each time a cell
// shows it, read in one parse or in pieces: a 1 MiB string in 3000 cells
// is refused.
TEST_F(WorkbookTest, SharedStringsCountTowardTheTextBound) {
  std::string big(1 << 20, 'a');
  uint32_t seed = 7;
  // Overwrites the run of one letter with pseudo-random ones, since a run would deflate to almost
  // nothing. The fixed seed gives the same text on each run, and the unsigned arithmetic wraps by
  // definition.
  for (char& c : big) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
  WorkbookLayout layout;
  layout.sharedStrings = std::vector<std::string>{big};
  std::string rows;
  // 100 rows of 30 cells show the 1 MiB string 3000 times. 2048 of them come to exactly 2147483648
  // bytes, so the bound is passed in row 69, while the sheet XML itself is only about 64 KB.
  for (int r = 1; r <= 100; ++r) {
    rows += "<row>";
    for (int c = 0; c < 30; ++c) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  layout.sheets = {{"S", rows}};
  auto book = XlsxWorkbook::open(write(layout));
  ASSERT_TRUE(book) << book.error().text();
  // A row here is 641 bytes, longer than a 256-byte piece, and shows only 30 MiB of text. No piece
  // of a few rows comes near the bound by itself, so the second read fails only if the texts are
  // added up across pieces.
  for (const ReadOptions& options : {ReadOptions{.pieces = false}, ReadOptions{.pieceBytes = 256, .minBytes = 0}}) {
    auto table = book->readRows(0, options);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().text(), "too large: the sheet's cell texts exceed 2147483648 bytes");
    // The kind is checked beside the text so that code which branches on it keeps working.
    EXPECT_EQ(table.error().kind(), ErrorKind::kTooLarge);
  }
}

// Elements of `depth` levels with names that vary (so the sheet does not
// compress past the zip reader's ratio bound, as a real bomb would not).
std::string nested(size_t depth, std::string_view prefix) {
  // Returns the opening tags followed by the closing tags in reverse order, with nothing inside.
  // The names are kept because each closing tag must match its opening one, or the parser would
  // report a mismatch before the depth matters.
  std::vector<std::string> names;
  uint32_t seed = 12345;
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    std::string name(prefix);
    // Rows must keep their name to be taken as rows, so here the row number varies instead.
    // Numbering starts at 2 because the caller has already written row 1.
    if (prefix == "row") {
      open += "<row r=\"" + std::to_string(i + 2) + "\">";
    } else {
      for (int k = 0; k < 4; ++k) {
        seed = seed * 1103515245u + 12345u;
        name += static_cast<char>('a' + (seed >> 16) % 26);
      }
      open += "<" + name + ">";
    }
    names.push_back(std::move(name));
  }
  // Tests before it decrements, so the unsigned index goes from depth - 1 down to 0 without
  // wrapping, and a depth of 0 adds nothing.
  for (size_t i = depth; i-- > 0;) close += "</" + names[i] + ">";
  return open + close;
}

// A sheet's elements nest at most 1000 deep: worksheet and sheetData are two
// levels, rows and cells a few more; anything deeper is refused at that depth.
TEST_F(WorkbookTest, NestingIsBounded) {
  struct Case {
    const char* name;
    // Levels added inside sheetData, which is itself at level 2: 900 reaches 902 and passes, 999
    // reaches 1001 and is refused. The two cases of 100000 show that the bound stops the parse
    // long before the input ends.
    size_t depth;
    const char* prefix;
    bool refused;
  } cases[] = {{"sheet-nested-900.xlsx", 900, "x", false},
               {"sheet-nested-1001.xlsx", 999, "x", true},
               {"sheet-nested-100k.xlsx", 100000, "x", true},
               {"sheet-rows-100k.xlsx", 100000, "row", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The nested elements follow a normal row, so the accepted case can also show that unknown
    // elements leave the rows alone: the result is just the one cell.
    std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>" + nested(c.depth, c.prefix);
    WorkbookLayout layout;
    layout.sheets = {{"S", std::move(rows)}};
    const std::string path = dir_.file(c.name);
    Expected<zip::Writer> writer = zip::Writer::create(path);
    ASSERT_TRUE(writer);
    for (ZipEntry& e : testing_support::workbookEntries(layout)) ASSERT_TRUE(writer->add(e.name, std::move(e.content)));
    // The zip directory goes at the end of the file, so the writer has to be closed before the
    // workbook is opened.
    ASSERT_TRUE(writer->close());
    testing_support::keepHostile(path, c.name);
    auto book = XlsxWorkbook::open(path);
    ASSERT_TRUE(book) << book.error().text();
    auto table = book->readRows(0);
    if (c.refused) {
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error().text(), "parsing xl/worksheets/sheet1.xml: XML nested deeper than 1000 levels");
    } else {
      ASSERT_TRUE(table) << table.error().text();
      EXPECT_EQ(texts(*table), Rows{{"a"}});
    }
  }
}

// Every cell of a table with its column, type, value, text and format code.
std::string dump(const Table& table) {
  std::string out;
  std::vector<SheetCell> cells;
  for (size_t r = 0; r < table.rowCount(); ++r) {
    table.rowCells(r, table.rowWidth(r), cells);
    out += fmt::format("{}:", r + 1);
    for (size_t c = 0; c < cells.size(); ++c) {
      // Empty cells are left out, but the printed column number still shows a gap, and a row
      // without cells still prints its number. Two tables thus differ in the dump if a cell moves
      // or a row is missing.
      if (cells[c].type == CellType::Empty) continue;
      out += fmt::format(" {}|{}|{}|{}|{}", c, static_cast<int>(cells[c].type), cells[c].number, cells[c].text, table.formatCode(cells[c].format));
    }
    out += '\n';
  }
  return out;
}

// Sheets cut into pieces (down to one row a piece) read exactly as one parse
// reads them, errors included; where a cut cannot be trusted the reader
// gives up on pieces, with the same result.
TEST_F(WorkbookTest, PiecesReadLikeOneParse) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  auto sheet = [&](std::string_view rows) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"{}\"><dimension ref=\"A1\"/><sheetData>{}</sheetData></worksheet>", ns, rows);
  };
  const std::string mixed =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>in_x000D_line</t></is></c><c r=\"C1\" s=\"1\"><v>45000.25</v></c></row>\n"
      "<row r=\"2\"><c r=\"A2\" s=\"2\"><v>1234.5</v></c><c r=\"B2\" s=\"3\"><v>0.125</v></c><c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"e\"><v>#N/A</v></c></row>"
      "<row r=\"3\" spans=\"1:4\"><c r=\"A3\" t=\"str\"><f>A1</f><v>text &amp; more</v></c><c r=\"B3\" t=\"d\" s=\"1\"><v>2023-03-15T18:00:00Z</v></c>"
      "<c r=\"C3\"><v>1.5E-7</v></c><c r=\"D3\" t=\"s\" s=\"4\"><v>1</v></c></row>"
      "<row r=\"4\"><c r=\"A4\"><v>0.1</v></c><c r=\"B4\"><v>123456789012345678</v></c><c r=\"C4\" t=\"s\"><v>2</v></c></row>";
  struct Case {
    const char* name;
    // The false cases hold what a piece cannot judge alone: "<row" inside a comment or CDATA looks
    // like a row start, an entity or encoding is declared only at the top of the part, and a parse
    // error must give its place counted from the start. There the rows or error must still match,
    // but from one parse.
    std::string part;
    bool inPieces;  // true when the pieces can be trusted
  } cases[] = {
      {"numbers, dates, formats, shared and inline strings", sheet(mixed), true},
      {"rows without numbers", sheet("<row><c><v>1</v></c></row><row><c><v>2</v></c><c><v>3</v></c></row><row/><row><c t=\"s\"><v>1</v></c></row>"), true},
      {"gaps and empty rows at the end", sheet("<row r=\"2\"><c r=\"B2\"><v>1</v></c></row><row r=\"5\"><c r=\"C5\"><v>2</v></c></row><row r=\"9\"/><row r=\"10\"></row>"), true},
      {"prefixed elements", fmt::format("<x:worksheet xmlns:x=\"{}\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>a</x:t></x:is></x:c></x:row>"
                                        "<x:row r=\"2\"><x:c r=\"B2\"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>", ns), true},
      {"cells out of order", sheet("<row r=\"1\"><c r=\"C1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row><row r=\"2\"><c><v>3</v></c><c r=\"E2\"><v>4</v></c><c><v>5</v></c></row>"), true},
      {"comments and space between rows", sheet("<row r=\"1\"><c><v>1</v></c></row>\n  <!-- note -->\n<row r=\"2\"><c><v>2</v></c></row>\n"), true},
      {"rows out of order", sheet("<row r=\"5\"><c><v>1</v></c></row><row r=\"3\"><c><v>2</v></c></row><row><c><v>3</v></c></row>"), false},
      {"numbered and unnumbered rows", sheet("<row><c><v>1</v></c></row><row r=\"7\"><c><v>2</v></c></row><row><c><v>3</v></c></row><row r=\"8\"><c><v>4</v></c></row>"), false},
      {"a row inside a comment", sheet("<row r=\"1\"><c><v>1</v></c></row><!-- <row r=\"2\"><c><v>9</v></c></row> --><row r=\"3\"><c><v>3</v></c></row>"), false},
      {"a row inside CDATA", sheet("<row r=\"1\"><c t=\"str\"><v><![CDATA[<row r=\"7\"><c><v>1</v></c></row>]]></v></c></row><row r=\"2\"><c><v>2</v></c></row>"), false},
      {"a document type with an entity", fmt::format("<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e \"ent\"><!ATTLIST c t CDATA \"inlineStr\">]>"
                                                     "<worksheet xmlns=\"{}\"><sheetData><row r=\"1\"><c><is><t>&e;</t></is></c></row><row r=\"2\"><c><is><t>b</t></is></c></row></sheetData></worksheet>", ns), false},
      {"latin-1", fmt::format("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet xmlns=\"{}\"><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>caf\xE9</t></is></c></row>"
                              "<row r=\"2\"><c t=\"inlineStr\"><is><t>\xE9t\xE9</t></is></c></row></sheetData></worksheet>", ns), false},
      {"a cell before any row", sheet("<c><v>1</v></c><row r=\"1\"><c><v>2</v></c></row><row r=\"2\"><c><v>3</v></c></row>"), false},
      {"rows inside a cell", sheet("<c><c><v>1</v></c><row><c><v>2</v></c></row><row><c><v>3</v></c><c><v>4</v></c></row></c><row><c><v>5</v></c></row>"), false},
      {"a phonetic run closed outside a cell", sheet("<row r=\"1\"><c><v>1</v></c><rPh/></row><row r=\"2\"><c t=\"inlineStr\"><is><t>x</t></is></c></row>"
                                                     "<row r=\"3\"><c t=\"inlineStr\"><is><t>y</t></is></c></row>"), false},
      {"shared string out of range", sheet("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>1</v></c></row><row r=\"3\"><c r=\"B3\" t=\"s\"><v>3</v></c></row>"), false},
      {"malformed deep in the sheet", sheet("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>1</v></c></row><row r=\"3\"><c><v>1</c></row><row r=\"4\"/>"), false},
      {"bad row number", sheet("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>1</v></c></row><row r=\"0\"><c><v>1</v></c></row>"), false},
      {"too many rows", sheet("<row r=\"1048575\"><c><v>1</v></c></row><row><c><v>2</v></c></row><row><c><v>3</v></c></row>"), false},
      {"cut short", sheet("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>1</v></c></row>").substr(0, 190), false},
      {"text after the root", sheet("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>1</v></c></row>") + "<more/>", false},
  };
  for (const Case& c : cases) {
    for (bool stringsFirst : {false, true}) {
      for (bool withStrings : {true, false}) {
        SCOPED_TRACE(fmt::format("{}, shared strings {}", c.name, withStrings ? (stringsFirst ? "first" : "last") : "absent"));
        // Without shared strings there is no first or last place for them, so this would repeat
        // the other order's run.
        if (!withStrings && stringsFirst) continue;
        WorkbookLayout layout;
        // Three strings, so indexes 0 to 2 are valid and the case that uses 3 is out of range.
        // When the part is absent, cases that use strings compare errors instead of rows.
        if (withStrings) layout.sharedStrings = std::vector<std::string>{"name", "a\nb", "x<y"};
        layout.formats = {"yyyy-mm-dd hh:mm", "#,##0.00", "0.0%", "\"say \"@"};
        layout.sheets = {{"S", ""}};
        layout.parts.push_back({"xl/worksheets/sheet1.xml", c.part});
        std::vector<ZipEntry> entries = testing_support::workbookEntries(layout);
        if (stringsFirst) {
          // Moves the shared strings to the front and leaves the other entries in their order, so
          // the result is shown not to depend on where that part lies in the archive.
          std::stable_partition(entries.begin(), entries.end(), [](const ZipEntry& e) { return e.name == "xl/sharedStrings.xml"; });
        }
        const std::string path = dir_.file("pieces.xlsx");
        ASSERT_TRUE(testing_support::writeZip(path, entries));
        auto book = XlsxWorkbook::open(path);
        ASSERT_TRUE(book) << book.error().text();
        auto whole = book->readRows(0, {.pieces = false});
        // Rows and errors both become one string, so the comparison below also catches a read that
        // fails one way and succeeds the other.
        const std::string expected = whole ? dump(*whole) : "error: " + whole.error().text();
        for (size_t pieceBytes : {1, 13, 100, 1000}) {
          size_t pieces = 0;
          // These sheets are far below the default minimum of 2 MiB, so without minBytes = 0 they
          // would not be cut and the comparison would prove nothing.
          auto cut = book->readRows(0, {.pieceBytes = pieceBytes, .minBytes = 0, .piecesRead = &pieces});
          EXPECT_EQ(cut ? dump(*cut) : "error: " + cut.error().text(), expected) << "pieces of " << pieceBytes;
          // At one byte every row start is a cut.
          if (pieceBytes == 1 && withStrings && parallel::availableWorkers() > 1) {
            // Two row starts give two cuts and so three pieces, which is why even the cases with
            // two rows pass 2.
            if (c.inPieces) EXPECT_GT(pieces, 2u);
            else EXPECT_EQ(pieces, 0u);
          }
        }
      }
    }
  }
}

// The shared strings part cut into pieces reads as one parse reads it, and
// fails at opening with the same error.
TEST_F(WorkbookTest, SharedStringsInPiecesReadLikeOneParse) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  auto sst = [&](std::string_view items) { return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"{}\" count=\"9\">{}</sst>", ns, items); };
  struct Case {
    const char* name;
    std::string part;
    bool inPieces;
  } cases[] = {
      {"plain, rich, phonetic, escaped and empty items",
       sst("<si><t>a</t></si><si><r><rPr><b/></rPr><t>bo</t></r><r><t xml:space=\"preserve\"> ld</t></r><rPh sb=\"0\" eb=\"1\"><t>ruby</t></rPh></si>"
           "<si><t/></si><si><t>line_x000D__x000A_break &amp; more</t></si>\n<si><t>last</t></si>"), true},
      {"prefixed", fmt::format("<x:sst xmlns:x=\"{}\"><x:si><x:t>p</x:t></x:si><x:si><x:t>q</x:t></x:si><x:si><x:t>r</x:t></x:si></x:sst>", ns), true},
      {"an item inside a comment", sst("<si><t>a</t></si><!-- <si><t>hidden</t></si> --><si><t>b</t></si><si><t>c</t></si>"), false},
      {"a document type", fmt::format("<!DOCTYPE sst [<!ENTITY e \"ent\">]><sst xmlns=\"{}\"><si><t>&e;</t></si><si><t>b</t></si></sst>", ns), false},
      {"malformed in a later item", sst("<si><t>a</t></si><si><t>b</t></si><si><t>c</si>"), false},
      {"items inside an item", sst("<si><si><t>a</t></si><t>b</t><si><t>c</t></si></si><si><t>d</t></si>"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookLayout layout;
    // Set but empty: the items come from the part pushed next.
    layout.sharedStrings = std::vector<std::string>{};
    layout.parts.push_back({"xl/sharedStrings.xml", c.part});
    std::string rows = "<row r=\"1\">";
    for (int i = 0; i < 6; ++i) rows += fmt::format("<c t=\"s\"><v>{}</v></c>", i);
    layout.sheets = {{"S", rows + "</row>"}};
    const std::string path = write(layout);
    // The options go to open, where the shared strings are read, and the sheet is then read in one
    // parse, so a difference can only come from how the strings were cut. Errors from the two
    // stages are labelled apart, so a failure that moved from opening to reading would not compare
    // equal.
    auto read = [&](const ReadOptions& options) -> std::string {
      auto book = XlsxWorkbook::open(path, options);
      if (!book) return "error at opening: " + book.error().text();
      auto table = book->readRows(0, {.pieces = false});
      return table ? dump(*table) : "error: " + table.error().text();
    };
    const std::string expected = read({.pieces = false});
    for (size_t pieceBytes : {1, 10, 1000}) {
      // Starts at 0 for each size and is filled in during open, since the sheet read is not given
      // the pointer.
      size_t pieces = 0;
      EXPECT_EQ(read({.pieceBytes = pieceBytes, .minBytes = 0, .piecesRead = &pieces}), expected) << "pieces of " << pieceBytes;
      if (pieceBytes == 1 && parallel::availableWorkers() > 1) {
        if (c.inPieces) EXPECT_GT(pieces, 2u);
        else EXPECT_EQ(pieces, 0u);
      }
    }
  }
}

// A sheet past the size at which pieces start, read with the defaults.
TEST_F(WorkbookTest, LongSheetsReadInPiecesLikeOneParse) {
  std::string rows;
  // Grows the rows to 3 MiB, past the 2 MiB at which cutting begins. At the default 512 KiB a
  // piece that makes about six, so the check for more than 4 leaves room for cuts that fall
  // unevenly.
  for (int r = 1; rows.size() < (size_t{3} << 20); ++r) {
    rows += fmt::format("<row r=\"{}\"><c r=\"A{}\"><v>{}</v></c><c r=\"B{}\" s=\"1\"><v>{}</v></c><c r=\"C{}\" t=\"s\"><v>{}</v></c>"
                        "<c r=\"D{}\" t=\"inlineStr\"><is><t>row {}</t></is></c><c r=\"E{}\"><v>{}</v></c></row>",
                        r, r, r, r, 40000 + r % 5000 + 0.25, r, r % 3, r, r, r, r * 0.37);
  }
  WorkbookLayout layout;
  layout.sharedStrings = std::vector<std::string>{"a", "b", "c"};
  layout.formats = {"yyyy-mm-dd hh:mm"};
  layout.sheets = {{"S", rows}};
  auto book = XlsxWorkbook::open(write(layout));
  ASSERT_TRUE(book) << book.error().text();
  size_t pieces = 0;
  auto cut = book->readRows(0, {.piecesRead = &pieces});
  auto whole = book->readRows(0, {.pieces = false});
  ASSERT_TRUE(cut) << cut.error().text();
  ASSERT_TRUE(whole) << whole.error().text();
  if (parallel::availableWorkers() > 1) {
    EXPECT_GT(pieces, 4u);
  }
  // Compares inside EXPECT_TRUE because EXPECT_EQ would print both dumps, each very long, on a
  // mismatch.
  EXPECT_TRUE(dump(*cut) == dump(*whole));
}

}  // namespace
}  // namespace workbook
