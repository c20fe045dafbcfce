/*
 * Checks the spreadsheet reader end to end, mostly on small documents assembled as strings. A test
 * builds table markup, document() wraps it in a complete content.xml, readContent() zips that with
 * a mimetype entry and reads it back, and dump() flattens a table into strings that can be
 * compared in one go. One test instead has gnumeric and LibreOffice write the files and takes the
 * XLSX reader's result as the expected one. The remaining tests cover refused input, documents
 * without tables and stopping early. Errors are compared by their text, so rewording a message in
 * the reader breaks tests here.
 */
#include "workbook/ods_reader.h"

#include "base/files.h"
#include "testing/gnumeric_book.h"
#include "testing/scratch.h"
#include "testing/zip_writer.h"
#include "workbook/xlsx_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace workbook {
namespace {

using testing_support::BookCell;
using testing_support::BookSheet;
using testing_support::ScratchDir;
using Dump = std::vector<std::vector<std::string>>;

// Each cell as "type|number|text|format".
Dump dump(const Table& table, bool withText = true) {
  // Only rowWidth(r) cells are dumped, so trailing empty cells do not show up and an empty row
  // gives an empty vector. The type is printed as its enum number: the expectations below rely on
  // 0 for empty, 1 for a number, 2 for text, 3 for a boolean and 4 for an error, so reordering
  // CellType changes them.
  Dump out;
  std::vector<SheetCell> cells;
  for (size_t r = 0; r < table.rowCount(); ++r) {
    table.rowCells(r, table.rowWidth(r), cells);
    std::vector<std::string> row;
    for (const SheetCell& c : cells) {
      row.push_back(fmt::format("{}|{}|{}|{}", static_cast<int>(c.type), c.number, withText ? c.text : "", table.formatCode(c.format)));
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Everything one read handed over. The two vectors run in parallel: names[i] belongs to tables[i],
// in the order the reader delivered them.
struct Read {
  std::vector<std::string> names;
  std::vector<Table> tables;
};

// Collects the tables by moving each one out of the callback's reference, which leaves the reader
// with a moved-from table. When the read fails, the tables already collected are dropped and the
// error alone is returned, so a test that must see partial delivery passes its own callback
// instead.
Expected<Read> readAll(OdsWorkbook& book, size_t count = SIZE_MAX) {
  Read read;
  Status status = book.readSheets(count, [&](const std::string& name, Table& table) -> Status {
    read.names.push_back(name);
    read.tables.push_back(std::move(table));
    return {};
  });
  if (!status) return std::move(status).error();
  return read;
}

// Goes through a real zip rather than the static OdsWorkbook::readContent, so opening the archive
// and reading the styles are exercised too. The styles.xml entry is left out when `styles` is
// empty, which makes a document without that part the usual case here.
Expected<Read> readContent(const std::string& content, const std::string& styles = "") {
  std::vector<testing_support::ZipEntry> entries = {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                                                    {"content.xml", content}};
  if (!styles.empty()) entries.push_back({"styles.xml", styles});
  auto book = OdsWorkbook::fromMemory(testing_support::makeZip(entries));
  if (!book) return std::move(book).error();
  return readAll(*book);
}

// Neither argument is escaped, so callers pass finished markup and can also pass deliberately
// broken or unclosed markup. Data and cell styles go into `automatic`, which stands before the
// body, so a streaming reader has met them by the time the first cell names one.
std::string document(const std::string& body, const std::string& automatic = "") {
  return "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
         " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
         " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
         " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\">"
         "<office:automatic-styles>" + automatic + "</office:automatic-styles><office:body><office:spreadsheet>" + body +
         "</office:spreadsheet></office:body></office:document-content>";
}

// A formula without a value (as some generators write it) is an empty cell,
// counted; one with its value is not; a repeated one counts each time.
TEST(OdsFormulas, WithoutAResultTheyAreCounted) {
  // The count of 3 is one for the second cell and two for the last, which is repeated twice. None
  // of the three makes the row wider: the dump holds the first cell alone.
  auto read = readContent(document(
      "<table:table table:name=\"S\"><table:table-row>"
      "<table:table-cell table:formula=\"of:=1+1\" office:value-type=\"float\" office:value=\"2\"><text:p>2</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=[.A1]*2\"/>"
      "<table:table-cell table:formula=\"of:=[.A1]*3\" table:number-columns-repeated=\"2\"/>"
      "</table:table-row></table:table>"));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->tables.size(), 1u);
  EXPECT_EQ(dump(read->tables[0]), (Dump{{"1|2|2|"}}));
  EXPECT_EQ(read->tables[0].formulasWithoutResult(), 3u);
}

// Rows and columns count from 0, so {1, 7} is the cell H2 and the formula =H2*2 works on -3.5. The
// second row pairs each number with a different family of format: date, currency, percentage,
// fraction, exponent, time and a two-part code with a red negative. The third row adds booleans,
// an error from 1/0 and a formula that gives text.
std::vector<BookSheet> mixedBook() {
  using C = BookCell;
  return {{"Mixed",
           {{0, 0, C::kString, "text"}, {0, 1, C::kString, "date"},
            {1, 0, C::kString, "naïve  two spaces"}, {1, 1, C::kNumber, "45000", "yyyy-mm-dd"}, {1, 2, C::kNumber, "1234.5", "#,##0.00\\ [$€-407]"},
            {1, 3, C::kNumber, "0.125", "0.0%"}, {1, 4, C::kNumber, "0.75", "# ?/?"}, {1, 5, C::kNumber, "123456789", "0.00E+00"},
            {1, 6, C::kNumber, "0.2951", "hh:mm:ss"}, {1, 7, C::kNumber, "-3.5"}, {1, 8, C::kNumber, "-1234.5", "#,##0.00;[Red]-#,##0.00"},
            {2, 0, C::kFormula, "=H2*2"}, {2, 1, C::kBoolean, "TRUE"}, {2, 2, C::kBoolean, "FALSE"}, {2, 3, C::kFormula, "=1/0"},
            {2, 4, C::kFormula, "=A1&\"!\""}, {2, 5, C::kNumber, "45000.75", "yyyy-mm-dd hh:mm"}}},
          {"Second", {{0, 0, C::kString, "x"}}}};
}

// Gives each test its own scratch directory for the files the external programs write.
class OdsReaderTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(OdsReaderTest, MatchesTheXlsxReaderInValuesTypesAndFormats) {
  // The same workbook written as XLSX and as ODS by gnumeric, and as ODS by
  // LibreOffice from that XLSX.
  const std::string xlsxPath = dir_.file("mixed.xlsx");
  // This file has to exist before the LibreOffice conversion below, which takes it as its source.
  ASSERT_TRUE(testing_support::writeWithSsconvert(mixedBook(), xlsxPath));
  ASSERT_TRUE(testing_support::writeWithSsconvert(mixedBook(), dir_.file("gnumeric.ods")));
  const std::string loDir = dir_.file("lo");
  ASSERT_TRUE(files::makeDirs(loDir));
  Status lo = testing_support::convertWithLibreOffice(xlsxPath, "ods", loDir);
  ASSERT_TRUE(lo) << lo.error().text();

  auto xlsxBook = XlsxWorkbook::open(xlsxPath);
  ASSERT_TRUE(xlsxBook) << xlsxBook.error().text();
  // The XLSX reader's first sheet is the reference, so both ODS files are held to the same values
  // without spelling them out here.
  auto expected = xlsxBook->readRows(0);
  ASSERT_TRUE(expected) << expected.error().text();

  std::vector<SheetCell> b;
  for (const std::string& path : {dir_.file("gnumeric.ods"), loDir + "/mixed.ods"}) {
    auto archive = zip::Archive::open(path);
    ASSERT_TRUE(archive) << archive.error().text();
    ASSERT_TRUE(isOpenDocument(*archive));
    auto book = OdsWorkbook::fromArchive(std::move(*archive));
    ASSERT_TRUE(book) << book.error().text();
    auto read = readAll(*book);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->names, (std::vector<std::string>{"Mixed", "Second"})) << path;
    const Table& got = read->tables[0];
    ASSERT_EQ(got.rowCount(), expected->rowCount()) << path;
    std::vector<SheetCell> a;
    for (size_t r = 0; r < got.rowCount(); ++r) {
      got.rowCells(r, got.rowWidth(r), a);
      expected->rowCells(r, expected->rowWidth(r), b);
      // Equal lengths matter beyond the loop's bounds: they show that both readers end the row at
      // the same last non-empty cell.
      ASSERT_EQ(a.size(), b.size()) << path << " row " << r;
      for (size_t c = 0; c < a.size(); ++c) {
        // gnumeric keeps times to the second.
        EXPECT_EQ(a[c].type, b[c].type) << path << " " << r << ":" << c;
        // The tolerance is half a second as a fraction of a day. The time 0.2951 is 25496.64
        // seconds; kept as 25497 it is off by 0.36 seconds, which passes, while an error of a
        // whole second would fail.
        EXPECT_NEAR(a[c].number, b[c].number, 0.5 / 86400) << path << " " << r << ":" << c;
        // Displayed text is compared for text cells alone; for numbers, booleans and errors the
        // type and the number have to do.
        if (a[c].type == CellType::Text) {
          EXPECT_EQ(a[c].text, b[c].text) << path << " " << r << ":" << c;
        }
      }
    }
    // Format codes read back where the file keeps them.
    got.rowCells(1, 9, a);
    // Nine cells cover columns 0 to 8 of the row with the formats. Column 2, the currency, and
    // column 7, which has no format, are left out of the comparison, and column 8 is checked
    // against the code as written in mixedBook().
    expected->rowCells(1, 9, b);
    for (size_t c : {1, 3, 4, 5, 6}) EXPECT_EQ(got.formatCode(a[c].format), expected->formatCode(b[c].format)) << path << " " << c;
    EXPECT_EQ(got.formatCode(a[8].format), "#,##0.00;[Red]-#,##0.00") << path;
  }
}

TEST_F(OdsReaderTest, CellsFromTheirAttributesAndParagraphs) {
  // The style ce5 names no data style of its own and must get N2 through its parent ce1. N40 sets
  // truncate-on-overflow to false, which is what turns its hours into [h] in the expected code.
  const std::string styles =
      "<number:number-style style:name=\"N2\"><number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>"
      "<number:date-style style:name=\"N37\"><number:day number:style=\"long\"/><number:text>.</number:text><number:month number:style=\"long\"/>"
      "<number:text>.</number:text><number:year number:style=\"long\"/></number:date-style>"
      "<number:time-style style:name=\"N40\" number:truncate-on-overflow=\"false\"><number:hours/><number:text>:</number:text><number:minutes number:style=\"long\"/></number:time-style>"
      "<number:boolean-style style:name=\"N99\"><number:boolean/></number:boolean-style>"
      "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
      "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:data-style-name=\"N37\"/>"
      "<style:style style:name=\"ce3\" style:family=\"table-cell\" style:data-style-name=\"N40\"/>"
      "<style:style style:name=\"ce4\" style:family=\"table-cell\" style:data-style-name=\"N99\"/>"
      "<style:style style:name=\"ce5\" style:family=\"table-cell\" style:parent-style-name=\"ce1\"/>";
  // The first two columns have no default style and the third defaults to ce1. That is why the
  // third cell, with neither a style nor a paragraph, is expected as 2.00 with the code #,##0.00.
  const std::string body =
      "<table:table table:name=\"S\"><table:table-column table:number-columns-repeated=\"2\"/>"
      "<table:table-column table:default-cell-style-name=\"ce1\"/>"
      "<table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1234.5\" table:style-name=\"ce5\"><text:p>1,234.50</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2023-03-15\" table:style-name=\"ce2\"><text:p>15.03.2023</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"2\"/>"  // no paragraph: shown by its format (the column's)
      "<table:table-cell office:value-type=\"time\" office:time-value=\"PT36H30M00S\" table:style-name=\"ce3\"><text:p>36:30</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\" table:style-name=\"ce4\" table:formula=\"of:=TRUE()\"><text:p>TRUE</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"><text:p>FALSE</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\" calcext:value-type=\"error\" table:formula=\"of:=1/0\"><text:p>#DIV/0!</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p><text:s/>lead<text:s text:c=\"3\"/>x<text:tab/>y</text:p><text:p>2nd<text:line-break/>3<text:span>rd</text:span></text:p>"
      "<office:annotation><text:p>a comment</text:p></office:annotation></table:table-cell>"
      "</table:table-row>"
      // Repeats: an empty row repeated a million times, then a row of two
      // repeated cells repeated twice; a merged cell and its covered neighbours.
      "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\"><text:p>r</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\"><text:p>m</text:p></table:table-cell>"
      "<table:covered-table-cell office:value-type=\"string\"><text:p>hidden</text:p></table:covered-table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"7\"><text:p>7.00</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>"
      "</table:table>";
  auto read = readContent(document(body, styles));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->tables.size(), 1u);
  const Table& t = read->tables[0];
  // One row of cells, 1000000 empty ones, two repeated and one merged make 1000004. The 1048000
  // empty rows at the end add nothing, because no filled cell follows them.
  ASSERT_EQ(t.rowCount(), 1000004u);
  // The date 2023-03-15 is day 45000, and 36 hours 30 minutes are 36.5 / 24 = 1.5208333333333333
  // days. The fifth cell is stored as a float but comes out as a boolean, since its data style is
  // a boolean style. The last one shows that paragraphs are joined by a newline and that the
  // comment's paragraph stays out of the text.
  EXPECT_EQ(dump(t)[0], (std::vector<std::string>{"1|1234.5|1,234.50|#,##0.00", "1|45000|15.03.2023|dd.mm.yyyy", "1|2|2.00|#,##0.00",
                                                   "1|1.5208333333333333|36:30|[h]:mm", "3|1|TRUE|", "3|0|FALSE|", "4|0|#DIV/0!|",
                                                   "2|0| lead   x\ty\n2nd\n3rd|"}));
  EXPECT_EQ(dump(t)[1000001], (std::vector<std::string>{"2|0|r|", "2|0|r|"}));
  EXPECT_EQ(dump(t)[1000002], (std::vector<std::string>{"2|0|r|", "2|0|r|"}));
  // The covered cell counts as empty although the file gives it a text. It still takes up its
  // column, so the 7 lands in the third one and gets that column's default format.
  EXPECT_EQ(dump(t)[1000003], (std::vector<std::string>{"2|0|m|", "0|0||", "1|7|7.00|#,##0.00"}));
  // Eight cells in the first row, four in the two repeated rows and two in the last. Empty and
  // covered cells are not counted.
  EXPECT_EQ(t.cellCount(), 14u);
}

TEST_F(OdsReaderTest, HostileDocuments) {
  // The repeat count is one more than a signed 32-bit integer can hold, so the reader has to cope
  // with the number itself before it can compare it with the column limit.
  const std::string repeat = "<table:table table:name=\"S\"><table:table-row><table:table-cell table:number-columns-repeated=\"2147483648\""
                             " office:value-type=\"string\"><text:p>x</text:p></table:table-cell></table:table-row></table:table>";
  // Each repeat is within the limits of a sheet, but together they ask for 1048576 * 16384 cells,
  // over 17 billion, against a bound of 16777216.
  const std::string rows = "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"1048576\">"
                           "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
                           "</table:table-row></table:table>";
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) laughs += fmt::format("<!ENTITY {} \"&{};&{};&{};&{};&{};&{};&{};&{};&{};&{};\">", c, c - 1, c - 1, c - 1, c - 1, c - 1, c - 1, c - 1, c - 1, c - 1, c - 1);
  laughs += "]><office:document-content xmlns:office=\"o\"><office:body><office:spreadsheet><table:table xmlns:table=\"t\"><table:table-row>"
            "<table:table-cell><text:p xmlns:text=\"x\">&j;</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";
  // The spans are left open on purpose: the depth limit of 1000 is hit long before the parser
  // reaches an end tag that does not match.
  std::string nested;
  for (int i = 0; i < 1500; ++i) nested += "<text:span>";
  // The error is a prefix of the expected message, so a case can leave out the part that depends
  // on the parser's own wording.
  struct Case {
    const char* what;
    std::string content;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"2^31 repeated columns of a non-empty cell", document(repeat), "cell repeated past column 16384 in row 1 of sheet S"},
      {"a full sheet of repeated cells", document(rows), "too large: the sheets hold more than 16777216 cells (sheet S)"},
      {"billion laughs", laughs, "parsing content.xml: "},
      {"nested too deep", document(nested), "parsing content.xml: XML nested deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    auto read = readContent(c.content);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().text().substr(0, std::strlen(c.error)), c.error) << c.what << ": " << read.error().text();
  }

  // Repeats are refused by what they would make, before it is made: the
  // bytes of text a repeated cell shows (a 1 MiB text in 3000 columns), and
  // cells over all the sheets read (three sheets of 6 Mi cells each).
  const std::string wide = "<table:table table:name=\"W\"><table:table-row><table:table-cell table:number-columns-repeated=\"3000\""
                           " office:value-type=\"string\"><text:p>" + std::string(1 << 20, 'x') + "</text:p></table:table-cell></table:table-row></table:table>";
  // 3000 copies of 1048576 bytes are 3145728000, past the bound of 2147483648, while 3000 cells
  // are far below the cell bound. So it must be the text bound that refuses this sheet.
  auto texts = readContent(document(wide));
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error().text(), "too large: the cell texts of the sheets exceed 2147483648 bytes (sheet W)");
  std::string sheets;
  for (const char* name : {"A", "B", "C"}) {
    sheets += fmt::format("<table:table table:name=\"{}\"><table:table-row table:number-rows-repeated=\"6144\">"
                          "<table:table-cell table:number-columns-repeated=\"1024\" office:value-type=\"float\" office:value=\"1\"/>"
                          "</table:table-row></table:table>", name);
  }
  // Each sheet has 6144 * 1024 = 6291456 cells. Two make 12582912 and fit; the third would bring
  // the sum to 18874368. A and B are therefore handed over before C is refused, which shows that
  // the bound runs over the whole read and that delivery does not wait for the end.
  std::vector<std::string> handed;
  Status many = OdsWorkbook::readContent(document(sheets), SIZE_MAX, [&](const std::string& name, Table& table) -> Status {
    handed.push_back(fmt::format("{} {}", name, table.cellCount()));
    return {};
  });
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "too large: the sheets hold more than 16777216 cells (sheet C)");
  EXPECT_EQ(many.error().kind(), ErrorKind::kTooLarge);
  EXPECT_EQ(handed, (std::vector<std::string>{"A 6291456", "B 6291456"}));

  // A zip bomb: content.xml inflating a thousand times and more.
  std::string bomb = testing_support::makeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                                               {"content.xml", document(std::string(50 << 20, ' '))}});
  // Opening must succeed, because content.xml is not inflated until the sheets are read. The
  // refusal is expected from the read.
  auto book = OdsWorkbook::fromMemory(bomb);
  ASSERT_TRUE(book);
  auto read = readAll(*book);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().text().find("more than 1000 times its"), std::string::npos) << read.error().text();
}

// A table inside a text document is not a sheet, so the first case must give no tables and no
// error, the same as a spreadsheet with an empty body.
TEST_F(OdsReaderTest, DocumentsWithoutSheets) {
  // A text document, and a spreadsheet whose body holds no table.
  auto text = readContent("<office:document-content xmlns:office=\"o\" xmlns:table=\"t\"><office:body><office:text>"
                          "<table:table table:name=\"T\"><table:table-row><table:table-cell/></table:table-row></table:table>"
                          "</office:text></office:body></office:document-content>");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_TRUE(text->tables.empty());
  auto empty = readContent(document(""));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->tables.empty());
}

// The markup breaks off after the second table. Asking for one sheet succeeds only if reading ends
// with A and never gets to the broken tail; reading everything from the same book then has to
// fail, which also shows that a workbook can be read more than once.
TEST_F(OdsReaderTest, StopsAfterTheSheetsAsked) {
  auto book = OdsWorkbook::fromMemory(testing_support::makeZip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
       {"content.xml", document("<table:table table:name=\"A\"/><table:table table:name=\"B\"/>") + "<broken"}}));
  ASSERT_TRUE(book);
  auto first = readAll(*book, 1);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->names, (std::vector<std::string>{"A"}));
  auto all = readAll(*book);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().text().substr(0, 20), "parsing content.xml:");
}

}  // namespace
}  // namespace workbook
