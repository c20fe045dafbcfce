/*
 * Checks spreadsheet conversion from end to end: a test builds a small workbook in a scratch
 * directory, runs a conversion and compares the output text, the error text or the collected
 * warnings exactly. Most single-sheet cases go through the fixture's helper that folds success and
 * failure into one string; cases that look at warnings or at several outputs keep the job or its
 * result. The workbook helpers reuse one file name, so a workbook has to be converted before the
 * next is built. The later cases pin the size bounds with sheets placed just inside or just
 * outside them, so changing a bound means working out their numbers again.
 */
#include "converter/spreadsheet/spreadsheet.h"

#include "base/files.h"
#include "base/output_file.h"
#include "converter/converter.h"
#include "workbook/sheet_source.h"
#include "testing/convert.h"
#include "testing/temporaries.h"
#include "testing/scratch.h"
#include "testing/xlsx_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace converter {
namespace {

using testing_support::inlineRows;
using testing_support::ScratchDir;
using testing_support::WorkbookLayout;

// Holds the scratch directory and the two steps the cases share, building a workbook and
// converting it. GoogleTest makes a new fixture object for each test, so files made by one test
// are not seen by another.
class SpreadsheetTest : public ::testing::Test {
 protected:
  // A workbook whose first sheet holds `rows` as inline strings.
  std::string book(const std::vector<std::vector<std::string>>& rows) {
    // The name Sheet1 shows up in expected outputs, as the SQL table and as the TOML array of
    // tables, so renaming it here breaks those cases.
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", inlineRows(rows)}};
    return bookOf(layout);
  }
  // The path is the same on each call: a second workbook replaces the first, and a path kept from
  // an earlier call then names the new content. A failed write is recorded as a test failure, yet
  // the path is still returned.
  std::string bookOf(const WorkbookLayout& layout) {
    const std::string path = dir_.file("book.xlsx");
    EXPECT_TRUE(testing_support::writeWorkbook(path, layout));
    return path;
  }
  // Converts `input` to `target`; the output's content, or "error: TEXT".
  std::string convert(const std::string& input, const std::string& target) {
    // The extension passed is xlsx whatever the input is called. Cases that hand in an .xls or
    // .ods file therefore also rely on the opener telling the kinds apart by content. The output
    // is named after the target, which lets a case look for out.TARGET after a refusal.
    return testing_support::outputOf(
        dir_, [&](const std::string& output) { return convertSpreadsheet(conversionOf(input, output, target, "xlsx")); },
        "out." + target);
  }
  // Declared after the helpers that use it, which is fine in a class: member function bodies see
  // the members declared below them.
  ScratchDir dir_;
};

// One input serves the quoting and escaping rules of several formats: a comma, markup characters,
// a leading space and double quotes.
TEST_F(SpreadsheetTest, WritesEveryTarget) {
  const std::string input = book({{"name", "note"}, {"Smith, John", "a<b & c"}, {" lead", "say \"hi\""}});
  // A comma, a leading space and a double quote each force quotes around a CSV field, and quotes
  // inside are doubled. The field with < and & stays bare, as neither means anything in CSV.
  EXPECT_EQ(convert(input, "csv"), "name,note\n\"Smith, John\",a<b & c\n\" lead\",\"say \"\"hi\"\"\"\n");
  // With a tab as the separator the comma in "Smith, John" is ordinary text and needs no quotes.
  EXPECT_EQ(convert(input, "tsv"), "name\tnote\nSmith, John\ta<b & c\n\" lead\"\t\"say \"\"hi\"\"\"\n");
  EXPECT_EQ(convert(input, "json"),
            "[\n  {\n    \"name\": \"Smith, John\",\n    \"note\": \"a<b & c\"\n  },\n"
            "  {\n    \"name\": \" lead\",\n    \"note\": \"say \\\"hi\\\"\"\n  }\n]\n");
  // Shared by the next two checks because yaml and yml are two names of one writer row, so the
  // outputs have to be identical. The leading space needs quotes in YAML, as a plain scalar would
  // lose it.
  const std::string yaml = "- name: Smith, John\n  note: a<b & c\n- name: \" lead\"\n  note: say \"hi\"\n";
  EXPECT_EQ(convert(input, "yaml"), yaml);
  EXPECT_EQ(convert(input, "yml"), yaml);
  // Text content has < and & escaped while the double quotes stay as they are. No line feed
  // follows the closing root tag.
  EXPECT_EQ(convert(input, "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n"
            "  <row>\n    <name>Smith, John</name>\n    <note>a&lt;b &amp; c</note>\n  </row>\n"
            "  <row>\n    <name> lead</name>\n    <note>say \"hi\"</note>\n  </row>\n</spreadsheet>");
  EXPECT_EQ(convert(input, "html"),
            "<html><head><meta charset=\"utf-8\"></head><body>\n<table border=\"1\">\n<thead>\n<tr><th>name</th><th>note</th></tr>\n</thead>\n<tbody>\n"
            "<tr><td>Smith, John</td><td>a&lt;b &amp; c</td></tr>\n"
            "<tr><td> lead</td><td>say \"hi\"</td></tr>\n</tbody>\n</table>\n</body></html>");
}

TEST_F(SpreadsheetTest, RecordsArePaddedAndCutToTheHeader) {
  // Against a header of three columns, one record is two cells short and the other is one cell too
  // long; the "4" has no column and is dropped.
  const std::string input = book({{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}});
  EXPECT_EQ(convert(input, "csv"), "a,b,c\n1,,\n1,2,3\n");
  // A cell added by padding has no value, so it becomes null and not an empty string.
  EXPECT_EQ(convert(input, "json"),
            "[\n  {\n    \"a\": \"1\",\n    \"b\": null,\n    \"c\": null\n  },\n"
            "  {\n    \"a\": \"1\",\n    \"b\": \"2\",\n    \"c\": \"3\"\n  }\n]\n");
  // The digits are quoted because the cells hold text: a bare 1 would be read back as a number.
  EXPECT_EQ(convert(input, "yaml"), "- a: \"1\"\n  b: null\n  c: null\n- a: \"1\"\n  b: \"2\"\n  c: \"3\"\n");
  // The row writer is asked for every column, so a padded cell still gives an empty element and
  // each row has the same children.
  EXPECT_EQ(convert(input, "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n"
            "  <row>\n    <a>1</a>\n    <b></b>\n    <c></c>\n  </row>\n"
            "  <row>\n    <a>1</a>\n    <b>2</b>\n    <c>3</c>\n  </row>\n</spreadsheet>");
  EXPECT_EQ(convert(input, "html"),
            "<html><head><meta charset=\"utf-8\"></head><body>\n<table border=\"1\">\n<thead>\n<tr><th>a</th><th>b</th><th>c</th></tr>\n</thead>\n<tbody>\n"
            "<tr><td>1</td><td></td><td></td></tr>\n<tr><td>1</td><td>2</td><td>3</td></tr>\n</tbody>\n</table>\n</body></html>");
}

// A header without records still makes a valid output in each format, though what stands for "no
// records" differs.
TEST_F(SpreadsheetTest, HeaderOnly) {
  const std::string input = book({{"a", "b"}});
  EXPECT_EQ(convert(input, "csv"), "a,b\n");
  // A single sheet without records gives null here, while YAML gives an empty list. When every
  // sheet goes into one JSON file, a sheet without records is [] instead, because that path builds
  // the list itself.
  EXPECT_EQ(convert(input, "json"), "null\n");
  EXPECT_EQ(convert(input, "yaml"), "[]\n");
  EXPECT_EQ(convert(input, "xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n</spreadsheet>");
  EXPECT_EQ(convert(input, "html"),
            "<html><head><meta charset=\"utf-8\"></head><body>\n<table border=\"1\">\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>\n</body></html>");
}

TEST_F(SpreadsheetTest, EqualHeadersAndUnnamedColumns) {
  // Equal headers: the later column wins in JSON; CSV keeps both. Header
  // texts that are not XML names become valid ones.
  const std::string input = book({{"a", "a", "first name", "", "2x"}, {"1", "2", "Ann", "x", "y"}});
  EXPECT_EQ(convert(input, "csv"), "a,a,first name,,2x\n1,2,Ann,x,y\n");
  // The repeated key keeps the place of its first column and takes the value of the last one, so
  // "a" comes first and holds "2". An empty header is a valid JSON key and stays.
  EXPECT_EQ(convert(input, "json"), "[\n  {\n    \"a\": \"2\",\n    \"first name\": \"Ann\",\n    \"\": \"x\",\n    \"2x\": \"y\"\n  }\n]\n");
  // XML can repeat an element, so both "a" columns survive. The space becomes an underscore, the
  // empty name becomes "_", and "2x" gets an underscore in front because an XML name cannot start
  // with a digit.
  EXPECT_EQ(convert(input, "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n  <row>\n    <a>1</a>\n    <a>2</a>\n"
            "    <first_name>Ann</first_name>\n    <_>x</_>\n    <_2x>y</_2x>\n  </row>\n</spreadsheet>");
}

TEST_F(SpreadsheetTest, DelimitedQuoting) {
  // A field that is exactly \. is quoted and \.x is not. The text _x000D_ is how a workbook spells
  // a carriage return, so it arrives as that character and forces quotes. The bytes C2 A0 are a
  // no-break space, which counts as leading space.
  const std::string input =
      book({{"h"}, {"\\."}, {"\\.x"}, {"two\nlines"}, {"cr_x000D_here"}, {"\xC2\xA0nbsp"}, {"tab\tinside"}, {"plain text"}});
  EXPECT_EQ(convert(input, "csv"), "h\n\"\\.\"\n\\.x\n\"two\nlines\"\n\"cr\rhere\"\n\"\xC2\xA0nbsp\"\ntab\tinside\nplain text\n");
  // Differs from the CSV result in one field: the inner tab is the separator here, so that field
  // has to be quoted.
  EXPECT_EQ(convert(input, "tsv"), "h\n\"\\.\"\n\\.x\n\"two\nlines\"\n\"cr\rhere\"\n\"\xC2\xA0nbsp\"\n\"tab\tinside\"\nplain text\n");
}

TEST_F(SpreadsheetTest, LeadingEmptyRowsAreSkipped) {
  // Rows 1 and 2 have no cell and are skipped, so row 3 is the header. Row 4 is missing too but
  // lies below the header, so it counts as a record and gives the line of bare commas.
  WorkbookLayout layout;
  layout.sheets = {{"S", "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>k</t></is></c><c r=\"C3\" t=\"inlineStr\"><is><t>v</t></is></c></row>"
                       "<row r=\"5\"><c r=\"C5\"><v>2</v></c></row>"}};
  // Columns before the first cell stay: the header is ",k,v".
  EXPECT_EQ(convert(bookOf(layout), "csv"), ",k,v\n,,\n,,2\n");
}

TEST_F(SpreadsheetTest, NumberFormatsReachTheOutput) {
  // The style numbers on the cells count from 1 into the list of formats below, so s="1" is the
  // date format and s="3" the percentage.
  WorkbookLayout layout;
  layout.sharedStrings = std::vector<std::string>{"when", "amount", "share"};
  layout.formats = {"yyyy-mm-dd hh:mm", "#,##0.00", "0.0%"};
  layout.sheets = {{"S",
                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row>"
                  "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000.5</v></c><c r=\"B2\" s=\"2\"><v>1234.565</v></c><c r=\"C2\" s=\"3\"><v>0.0625</v></c></row>"}};
  // Serial 45000 is 2023-03-15 and the half day is 12:00. The value 1234.565 is shown as 1,234.57,
  // whose comma then forces quotes, and 0.0625 is 6.25%, shown with one decimal as 6.3%.
  EXPECT_EQ(convert(bookOf(layout), "csv"), "when,amount,share\n2023-03-15 12:00,\"1,234.57\",6.3%\n");
}

// The targets that keep types get each cell as its value: numbers at their
// full value, booleans, dates and times by their number format (in the
// workbook's own date system), errors as their text, empty cells null or left
// out; the others keep the text a person sees.
TEST_F(SpreadsheetTest, TypedTargetsGetTheCellsValues) {
  WorkbookLayout layout;
  layout.formats = {"yyyy-mm-dd", "yyyy-mm-dd hh:mm", "hh:mm:ss", "#,##0.00", "0.0%", "[h]:mm"};
  // Eleven columns, but the data row has no cell J2, so "none" tests a gap in the middle of a
  // record. The column "span" is an elapsed time, not a time of day.
  const std::string header = inlineRows({{"date", "stamp", "time", "money", "share", "n", "ok", "bad", "text", "none", "span"}});
  layout.sheets = {{"S", header +
                             "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000</v></c><c r=\"B2\" s=\"2\"><v>45000.75</v></c>"
                             "<c r=\"C2\" s=\"3\"><v>0.5</v></c><c r=\"D2\" s=\"4\"><v>1234.565</v></c><c r=\"E2\" s=\"5\"><v>0.0625</v></c>"
                             "<c r=\"F2\"><v>3</v></c><c r=\"G2\" t=\"b\"><v>1</v></c><c r=\"H2\" t=\"e\"><v>#DIV/0!</v></c>"
                             "<c r=\"I2\" t=\"inlineStr\"><is><t>007</t></is></c><c r=\"K2\" s=\"6\"><v>1.5</v></c></row>"}};
  const std::string input = bookOf(layout);
  // JSON has no date type, so dates and times are ISO 8601 strings: 45000.75 is 18:00 on
  // 2023-03-15. The elapsed time stays the plain number 1.5, in days. The money keeps the third
  // decimal that its format hides.
  EXPECT_EQ(convert(input, "ndjson"),
            "{\"date\":\"2023-03-15\",\"stamp\":\"2023-03-15T18:00:00\",\"time\":\"12:00:00\",\"money\":1234.565,"
            "\"share\":0.0625,\"n\":3,\"ok\":true,\"bad\":\"#DIV/0!\",\"text\":\"007\",\"none\":null,\"span\":1.5}\n");
  EXPECT_EQ(convert(input, "json"),
            "[\n  {\n    \"date\": \"2023-03-15\",\n    \"stamp\": \"2023-03-15T18:00:00\",\n    \"time\": \"12:00:00\",\n"
            "    \"money\": 1234.565,\n    \"share\": 0.0625,\n    \"n\": 3,\n    \"ok\": true,\n    \"bad\": \"#DIV/0!\",\n"
            "    \"text\": \"007\",\n    \"none\": null,\n    \"span\": 1.5\n  }\n]\n");
  // The time is quoted where the dates are not, because a YAML 1.1 reader would take a bare
  // 12:00:00 as a number in base 60. The text 007 is quoted so that it stays text.
  EXPECT_EQ(convert(input, "yaml"),
            "- date: 2023-03-15\n  stamp: 2023-03-15T18:00:00\n  time: \"12:00:00\"\n  money: 1234.565\n  share: 0.0625\n"
            "  n: 3\n  ok: true\n  bad: \"#DIV/0!\"\n  text: \"007\"\n  none: null\n  span: 1.5\n");
  // TOML has dates and times of its own, so they are bare here. It has no null, so the key "none"
  // is left out.
  EXPECT_EQ(convert(input, "toml"),
            "[[S]]\n  date = 2023-03-15\n  stamp = 2023-03-15T18:00:00\n  time = 12:00:00\n  money = 1234.565\n"
            "  share = 0.0625\n  n = 3\n  ok = true\n  bad = \"#DIV/0!\"\n  text = \"007\"\n  span = 1.5\n");
  // CSV takes the shown text instead: the elapsed time of 1.5 days reads 36:00, the boolean is
  // TRUE and the missing cell is an empty field.
  EXPECT_EQ(convert(input, "csv"),
            "date,stamp,time,money,share,n,ok,bad,text,none,span\n2023-03-15,2023-03-15 18:00,12:00:00,\"1,234.57\",6.3%,3,TRUE,#DIV/0!,007,,36:00\n");
  // A date of the 1904 system is the same day.
  layout.date1904 = true;
  // Serial 0 is the first day of the 1904 system, so the expected date would come out differently
  // if the workbook's flag were ignored.
  layout.sheets = {{"S", inlineRows({{"date"}}) + "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>0</v></c></row>"}};
  EXPECT_EQ(convert(bookOf(layout), "ndjson"), "{\"date\":\"1904-01-01\"}\n");
}

// Each failure is compared as full text, since the prefix tells which step failed: opening the
// workbook, finding a sheet or reading its rows.
TEST_F(SpreadsheetTest, Failures) {
  // A compound document that is nothing but its signature.
  std::string xls("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Brings the file to 8 + 504 = 512 bytes, the size of a compound document's header, with the
  // fields after the signature all zero. The failure then comes from the block sizes and not from
  // the signature.
  xls += std::string(504, '\0');
  EXPECT_EQ(convert(dir_.write("old.xls", xls), "csv"), "error: opening spreadsheet: not a compound document: Unreasonable block sizes");
  // Not a zip at all.
  const std::string text = dir_.write("text.xlsx", "hello");
  EXPECT_EQ(convert(text, "csv"), "error: opening spreadsheet: open " + text + ": not a zip archive");
  EXPECT_EQ(convert(dir_.file("missing.xlsx"), "csv"),
            "error: opening spreadsheet: open " + dir_.file("missing.xlsx") + ": No such file or directory");
  // A zip without a workbook part, as an .ods is.
  const std::string ods = dir_.file("book.ods");
  // An assertion and not an expectation, as the conversion below means nothing without the
  // archive.
  ASSERT_TRUE(testing_support::writeZip(ods, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false}}));
  EXPECT_EQ(convert(ods, "csv"), "error: no sheets found in spreadsheet");
  // A sheet that cannot be read.
  WorkbookLayout bad;
  // The layout sets no shared strings, so index 0 points at nothing. The error has to name the
  // cell.
  bad.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}};
  EXPECT_EQ(convert(bookOf(bad), "csv"),
            "error: reading rows: cell A1 refers to shared string 0, but the workbook has no shared strings");
  // The first sheet is empty, the second is not.
  WorkbookLayout firstEmpty;
  // The conversion takes the first sheet as it stands: it fails on the empty one and does not move
  // on to the sheet that has data.
  firstEmpty.sheets = {{"Empty", ""}, {"Data", inlineRows({{"a"}, {"1"}})}};
  EXPECT_EQ(convert(bookOf(firstEmpty), "csv"), "error: spreadsheet is empty");
  EXPECT_EQ(convert(bookOf(firstEmpty), "sql"), "error: spreadsheet is empty");
  // A sparse sheet whose records would pad out to billions of cells in memory.
  WorkbookLayout sparse;
  // The header reaches column XFD, which is 16384 columns, and rows 2 to 2100 are 2099 records.
  // That pads to 34,390,016 cells, just over the in-memory bound of 2^25 = 33,554,432, although
  // the sheet has two cells.
  sparse.sheets = {{"S", "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row><row r=\"2100\"><c r=\"A2100\"><v>2</v></c></row>"}};
  EXPECT_EQ(convert(bookOf(sparse), "xml"), "error: sheet too large to write as xml: 2099 records of 16384 columns");
  // A first sheet without a name.
  WorkbookLayout unnamed;
  // A first sheet whose name is empty is reported as if the workbook had none, even though it has
  // a row.
  unnamed.sheets = {{"", inlineRows({{"a"}})}};
  EXPECT_EQ(convert(bookOf(unnamed), "csv"), "error: no sheets found in spreadsheet");
}

TEST_F(SpreadsheetTest, TextTomlNdjsonAndSqlTargets) {
  // The middle header is empty, one value holds a line feed, a tab and a carriage return, and the
  // last record is two cells short.
  const std::string input = book({{"name", "", "note"}, {"Zoë 日本", "1", "two\nlines\tand_x000D_tab"}, {"O'Brien", "", "x"}, {"a"}});
  // Columns are as wide as they look: "Zoë 日本" takes 8 places, as each of the two ideographs
  // counts for two. With two spaces between columns, "note" starts after 8 + 2 + 1 + 2 = 13
  // places. Line breaks and tabs inside a cell become spaces, which keeps a record on one line,
  // and blanks at a line's end are not written.
  EXPECT_EQ(convert(input, "txt"),
            "name         note\n"
            "Zoë 日本  1  two lines and tab\n"
            "O'Brien      x\n"
            "a\n");
  EXPECT_EQ(convert(input, "ndjson"),
            "{\"name\":\"Zoë 日本\",\"\":\"1\",\"note\":\"two\\nlines\\tand\\rtab\"}\n"
            "{\"name\":\"O'Brien\",\"\":null,\"note\":\"x\"}\n"
            "{\"name\":\"a\",\"\":null,\"note\":null}\n");
  // The unnamed second column is called col2 by its position counted from 1. The quote in O'Brien
  // is doubled, and an empty cell is NULL where the filled ones are string literals.
  EXPECT_EQ(convert(input, "sql"),
            "INSERT INTO Sheet1 (name, col2, note) VALUES ('Zoë 日本', '1', 'two\nlines\tand\rtab');\n"
            "INSERT INTO Sheet1 (name, col2, note) VALUES ('O''Brien', NULL, 'x');\n"
            "INSERT INTO Sheet1 (name, col2, note) VALUES ('a', NULL, NULL);\n");
  // Empty cells are left out, so the records have different keys. The unnamed column keeps its
  // empty key, which TOML allows when quoted.
  EXPECT_EQ(convert(input, "toml"),
            "[[Sheet1]]\n  name = \"Zoë 日本\"\n  \"\" = \"1\"\n  note = \"two\\nlines\\tand\\rtab\"\n\n"
            "[[Sheet1]]\n  name = \"O'Brien\"\n  note = \"x\"\n\n"
            "[[Sheet1]]\n  name = \"a\"\n");
}

TEST_F(SpreadsheetTest, SheetNamesAsTableNames) {
  // The sheet names the SQL table (quoted when it must be) and the TOML tables.
  struct Case {
    const char* sheet;
    const char* sql;
    const char* toml;
  };
  // A name stays bare in SQL if it has just letters, digits and underscores, does not start with a
  // digit and is no keyword in any letter case. So "order" and "2024" are quoted there but are
  // bare keys in TOML, which has neither of those two limits.
  const Case cases[] = {
      {"People", "INSERT INTO People (a) VALUES ('1');\n", "[[People]]\n  a = \"1\"\n"},
      {"my sheet", "INSERT INTO \"my sheet\" (a) VALUES ('1');\n", "[[\"my sheet\"]]\n  a = \"1\"\n"},
      {"order", "INSERT INTO \"order\" (a) VALUES ('1');\n", "[[order]]\n  a = \"1\"\n"},
      {"2024", "INSERT INTO \"2024\" (a) VALUES ('1');\n", "[[2024]]\n  a = \"1\"\n"},
      {"say \"hi\"", "INSERT INTO \"say \"\"hi\"\"\" (a) VALUES ('1');\n", "[[\"say \\\"hi\\\"\"]]\n  a = \"1\"\n"},
  };
  for (const Case& c : cases) {
    WorkbookLayout spec;
    spec.sheets = {{c.sheet, inlineRows({{"a"}, {"1"}})}};
    const std::string input = bookOf(spec);
    EXPECT_EQ(convert(input, "sql"), c.sql) << c.sheet;
    EXPECT_EQ(convert(input, "toml"), c.toml) << c.sheet;
  }
}

// A target of one sheet says how many sheets it dropped; a workbook target keeps
// them all. An ODS document (made here by our own writer) is read to its end
// for the names.
TEST_F(SpreadsheetTest, OneSheetTargetsNameTheSheetsTheyDrop) {
  WorkbookLayout layout;
  layout.sheets = {{"Data", inlineRows({{"a"}, {"1"}})}, {"Totals", inlineRows({{"t"}})}, {"Notes, \"misc\"", ""}};
  const std::string input = bookOf(layout);
  const std::string ods = dir_.file("book.ods");
  // Kept as a named job, not a temporary, because its warnings are read after the conversion.
  Conversion toOds = conversionOf(input, ods, "ods", "xlsx");
  ASSERT_TRUE(convertSpreadsheet(toOds));
  EXPECT_TRUE(toOds.warnings->list().empty());
  // The same three sheets are read from XLSX and from ODS, so the count in the warning has to
  // agree whichever reader supplied it.
  for (const auto& [source, ext] : {std::pair{input, "xlsx"}, std::pair{ods, "ods"}}) {
    for (const char* target : {"csv", "json", "toml"}) {
      Conversion job = conversionOf(source, dir_.file(std::string("out.") + target), target, ext);
      ASSERT_TRUE(convertSpreadsheet(job)) << ext << " -> " << target;
      // The third sheet has no cells but still counts among the three.
      EXPECT_EQ(job.warnings->list(), std::vector<std::string>{"kept sheet 1 of 3 (--sheet all for every sheet)"})
          << ext << " -> " << target;
    }
  }
  WorkbookLayout many;
  // Just the first sheet has a row; the other eight are empty and have to be counted all the same.
  for (int i = 1; i <= 9; ++i) many.sheets.push_back({"S" + std::to_string(i), i == 1 ? inlineRows({{"a"}}) : ""});
  Conversion job = conversionOf(bookOf(many), dir_.file("out.csv"), "csv", "xlsx");
  ASSERT_TRUE(convertSpreadsheet(job));
  EXPECT_EQ(job.warnings->list(),
            std::vector<std::string>{"kept sheet 1 of 9 (--sheet all for every sheet)"});
  // With one sheet nothing is dropped, so there must be no warning.
  Conversion one = conversionOf(book({{"a"}, {"1"}}), dir_.file("out.csv"), "csv", "xlsx");
  ASSERT_TRUE(convertSpreadsheet(one));
  EXPECT_TRUE(one.warnings->list().empty());
}

// The sheet setting picks a sheet by its name, else by its number from 1, in
// XLSX and in ODS alike; an unknown one fails naming the sheets; a workbook
// target gets that sheet alone. No sheet is said to be dropped.
TEST_F(SpreadsheetTest, SheetByNameOrNumber) {
  WorkbookLayout layout;
  // The second sheet is called "3" on purpose: the setting "3" could then mean this name or the
  // third sheet.
  layout.sheets = {{"Data", inlineRows({{"a"}, {"1"}})}, {"3", inlineRows({{"b"}, {"2"}})}, {"Last", inlineRows({{"c"}, {"3"}})}};
  const std::string xlsx = bookOf(layout);
  const std::string ods = dir_.file("book.ods");
  ASSERT_TRUE(convertSpreadsheet(conversionOf(xlsx, ods, "ods", "xlsx")));
  // A format pattern, filled in below with the setting that failed. The sheets are listed in
  // workbook order.
  const std::string unknown = "error: --sheet {}: the workbook has no such sheet; its sheets are \"Data\", \"3\", \"Last\"";
  // "2" matches no name and falls back to the second sheet. "4" is past the last sheet, "0" fails
  // because numbers start at 1, and "data" fails because names are compared with their letter
  // case.
  struct Case {
    const char* sheet;
    std::string csv;
  } cases[] = {
      {"Data", "a\n1\n"}, {"1", "a\n1\n"}, {"2", "b\n2\n"}, {"Last", "c\n3\n"},
      // A sheet named "3" wins over the third sheet.
      {"3", "b\n2\n"},
      {"4", fmt::format(fmt::runtime(unknown), "4")}, {"data", fmt::format(fmt::runtime(unknown), "data")},
      {"0", fmt::format(fmt::runtime(unknown), "0")},
  };
  for (const auto& [source, ext] : {std::pair{xlsx, "xlsx"}, std::pair{ods, "ods"}}) {
    for (const Case& c : cases) {
      // Filled from inside the lambda, since the helper hands back the output or error text alone
      // and the job is gone when the lambda returns.
      std::vector<std::string> warnings;
      const std::string got = testing_support::outputOf(
          dir_,
          [&](const std::string& output) {
            Conversion job = conversionOf(source, output, "csv", ext);
            job.settings.sheet = c.sheet;
            Status status = convertSpreadsheet(job);
            warnings = job.warnings->list();
            return status;
          },
          "out.csv");
      EXPECT_EQ(got, c.csv) << ext << " --sheet " << c.sheet;
      EXPECT_TRUE(warnings.empty()) << ext << " --sheet " << c.sheet;
    }
    // A workbook target would take every sheet by default, so this shows that the setting narrows
    // it as well.
    Conversion one = conversionOf(source, dir_.file("one.xlsx"), "xlsx", ext);
    one.settings.sheet = "Last";
    ASSERT_TRUE(convertSpreadsheet(one)) << ext;
    std::vector<std::string> names;
    auto back = workbook::openWorkbook(dir_.file("one.xlsx"));
    ASSERT_TRUE(back);
    // SIZE_MAX asks for as many sheets as there are. The callback ignores the rows because the
    // names alone are checked.
    ASSERT_TRUE((*back)->readSheets(SIZE_MAX, [](const std::string&, workbook::Table&) -> Status { return {}; }, &names));
    EXPECT_EQ(names, std::vector<std::string>{"Last"}) << ext;
  }
}

// Every sheet into one file for the targets that hold several tables, in
// workbook order, an empty sheet kept as one without rows.
TEST_F(SpreadsheetTest, EverySheetIntoOneFile) {
  // The first sheet has a number and a boolean, the second a name that needs escaping or quoting
  // in several formats, and the third no cells at all.
  WorkbookLayout layout;
  layout.sheets = {{"Zeta", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>n</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>ok</t></is></c></row>"
                            "<row r=\"2\"><c r=\"A2\"><v>1.5</v></c><c r=\"B2\" t=\"b\"><v>1</v></c></row>"},
                   {"a <b>", inlineRows({{"k"}, {"x&y"}})},
                   {"Empty", ""}};
  const std::string input = bookOf(layout);
  // The empty sheet shows how the formats differ: [] in JSON and YAML, an element without rows in
  // XML, a heading over an empty table in HTML, a bare title line in text, and nothing in TOML or
  // SQL. Text and HTML show TRUE as a person sees it, the typed targets write the boolean itself.
  struct Case {
    const char* target;
    std::string output;
  } cases[] = {
      {"json", "{\n  \"Zeta\": [\n    {\n      \"n\": 1.5,\n      \"ok\": true\n    }\n  ],\n"
               "  \"a <b>\": [\n    {\n      \"k\": \"x&y\"\n    }\n  ],\n  \"Empty\": []\n}\n"},
      {"yaml", "Zeta:\n    - n: 1.5\n      ok: true\na <b>:\n    - k: x&y\nEmpty: []\n"},
      {"toml", "[[Zeta]]\n  n = 1.5\n  ok = true\n\n[[\"a <b>\"]]\n  k = \"x&y\"\n"},
      {"xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n"
              "  <sheet name=\"Zeta\">\n    <row>\n      <n>1.5</n>\n      <ok>true</ok>\n    </row>\n  </sheet>\n"
              "  <sheet name=\"a &lt;b&gt;\">\n    <row>\n      <k>x&amp;y</k>\n    </row>\n  </sheet>\n"
              "  <sheet name=\"Empty\">\n  </sheet>\n</spreadsheet>"},
      {"html", "<html><head><meta charset=\"utf-8\"></head><body>\n"
               "<h2>Zeta</h2>\n<table border=\"1\">\n<thead>\n<tr><th>n</th><th>ok</th></tr>\n</thead>\n<tbody>\n"
               "<tr><td>1.5</td><td>TRUE</td></tr>\n</tbody>\n</table>\n"
               "<h2>a &lt;b&gt;</h2>\n<table border=\"1\">\n<thead>\n<tr><th>k</th></tr>\n</thead>\n<tbody>\n"
               "<tr><td>x&amp;y</td></tr>\n</tbody>\n</table>\n"
               "<h2>Empty</h2>\n<table border=\"1\">\n<thead>\n<tr></tr>\n</thead>\n<tbody>\n</tbody>\n</table>\n</body></html>"},
      {"sql", "INSERT INTO Zeta (n, ok) VALUES (1.5, TRUE);\nINSERT INTO \"a <b>\" (k) VALUES ('x&y');\n"},
      {"txt", "== Zeta ==\nn    ok\n1.5  TRUE\n\n== a <b> ==\nk\nx&y\n\n== Empty ==\n"},
  };
  for (const Case& c : cases) {
    const std::string got = testing_support::outputOf(
        dir_,
        [&](const std::string& output) {
          Conversion job = conversionOf(input, output, c.target, "xlsx");
          // The setting is what sends the job to the writers of many tables; without it the same
          // targets would take the first sheet.
          job.settings.sheet = "all";
          return convertSpreadsheet(job);
        },
        std::string("out.") + c.target);
    EXPECT_EQ(got, c.output) << c.target;
  }
}

// CSV, TSV and NDJSON get a file a sheet, BOOK-SHEET.EXT, the name made safe;
// an empty sheet writes none and says so; an output that names one file
// cannot take them; where outputs are kept, a sheet's file that exists stays.
TEST_F(SpreadsheetTest, EverySheetToAFileOfItsOwn) {
  // The names hold what could lead a file astray: a slash, a leading dot and a backslash. Each
  // becomes an underscore in the file name.
  WorkbookLayout layout;
  layout.sheets = {{"in/out", inlineRows({{"a"}, {"1"}})}, {".hidden", inlineRows({{"b"}, {"2"}})},
                   {"back\\slash", inlineRows({{"c"}})}, {"Empty", ""}};
  const std::string input = bookOf(layout);
  Conversion job = conversionOf(input, dir_.file("book.csv"), "csv");
  job.settings.sheet = "all";
  // Goes through the outer entry point because its result lists the files written along with the
  // warnings.
  Result r = ConvertTo(job);
  ASSERT_FALSE(r.Err) << r.Err->text();
  const std::vector<std::string> files = {dir_.file("book-in_out.csv"), dir_.file("book-_hidden.csv"),
                                          dir_.file("book-back_slash.csv")};
  // The files are listed in workbook order, and the empty sheet has no entry.
  EXPECT_EQ(r.Outputs, files);
  EXPECT_EQ(r.Warnings, std::vector<std::string>{"sheet \"Empty\" is empty: no file written"});
  EXPECT_EQ(dir_.read("book-in_out.csv"), "a\n1\n");
  EXPECT_EQ(dir_.read("book-_hidden.csv"), "b\n2\n");
  // A sheet with a header and no records still gets its file; a sheet without any cell does not.
  EXPECT_EQ(dir_.read("book-back_slash.csv"), "c\n");
  // The job's own output path serves as the pattern for the names and is not itself written.
  EXPECT_FALSE(files::exists(dir_.file("book.csv")));

  Conversion ndjson = conversionOf(input, dir_.file("book.ndjson"), "ndjson");
  ndjson.settings.sheet = "all";
  ASSERT_FALSE(ConvertTo(ndjson).Err);
  EXPECT_EQ(dir_.read("book-in_out.ndjson"), "{\"a\":\"1\"}\n");

  Conversion named = conversionOf(input, dir_.file("one.csv"), "csv");
  named.settings.sheet = "all";
  // An empty name stands for an output that cannot be split, so the conversion has to refuse
  // before writing anything.
  named.nameOutput = [](std::string_view) { return std::string(); };
  Result one = ConvertTo(named);
  ASSERT_TRUE(one.Err);
  EXPECT_EQ(one.Err->text(), "--sheet all writes one csv file a sheet; the output names one file");
  EXPECT_FALSE(files::exists(dir_.file("one.csv")));

  ::unlink(files[0].c_str());
  ::unlink(files[2].c_str());
  // Two of the three files were removed above and this one gets other content, so one run has to
  // meet both a name that is taken and names that are free.
  dir_.write("book-_hidden.csv", "mine");
  // Holds until the end of the test, so it covers the conversion below and not the ones above.
  files::KeepExistingOutputs keep;
  Conversion again = conversionOf(input, dir_.file("book.csv"), "csv");
  again.settings.sheet = "all";
  Result kept = ConvertTo(again);
  ASSERT_FALSE(kept.Err) << kept.Err->text();
  // The kept file is still listed among the outputs although this run did not write it.
  EXPECT_EQ(kept.Outputs, files);
  EXPECT_EQ(kept.Warnings, (std::vector<std::string>{"book-_hidden.csv exists: kept", "sheet \"Empty\" is empty: no file written"}));
  EXPECT_EQ(dir_.read("book-_hidden.csv"), "mine");
  EXPECT_EQ(dir_.read("book-in_out.csv"), "a\n1\n");
}

// XML and SQL take the cells' values: a number at its full value whatever its
// format shows, a date as ISO 8601, a boolean as itself, an empty cell as an
// empty element or NULL; columns in the header's order.
TEST_F(SpreadsheetTest, XmlAndSqlTakeTypedValues) {
  WorkbookLayout layout;
  layout.formats = {"#,##0.00", "yyyy-mm-dd"};
  // There is no cell D2, so "none" is an empty cell between filled ones.
  layout.sheets = {{"T", inlineRows({{"n", "when", "ok", "none", "text"}}) +
                             "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>1234.5</v></c><c r=\"B2\" s=\"2\"><v>45000</v></c>"
                             "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"E2\" t=\"inlineStr\"><is><t>it's</t></is></c></row>"}};
  const std::string input = bookOf(layout);
  EXPECT_EQ(convert(input, "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n  <row>\n    <n>1234.5</n>\n    <when>2023-03-15</when>\n"
            "    <ok>true</ok>\n    <none></none>\n    <text>it's</text>\n  </row>\n</spreadsheet>");
  // The column "when" is quoted because WHEN is an SQL keyword. The date is a string literal, and
  // the quote in it's is doubled.
  EXPECT_EQ(convert(input, "sql"), "INSERT INTO T (n, \"when\", ok, none, text) VALUES (1234.5, '2023-03-15', TRUE, NULL, 'it''s');\n");
  // The contrast to the two above: CSV takes the formatted text 1,234.50, whose comma needs
  // quotes.
  EXPECT_EQ(convert(input, "csv"), "n,when,ok,none,text\n\"1,234.50\",2023-03-15,TRUE,,it's\n");
}

// Formulas stored without a result (as openpyxl writes them) come out empty,
// and the result says how many; one with its result says nothing.
TEST_F(SpreadsheetTest, FormulasWithoutAStoredResultAreCounted) {
  WorkbookLayout layout;
  // B2 and B3 have a formula and no value, while C2 and C3 have both. The second sheet adds one
  // more formula without a result.
  layout.sheets = {{"S", inlineRows({{"a", "b", "c"}}) +
                             "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><f>A2*2</f></c><c r=\"C2\"><f>A2+1</f><v>2</v></c></row>"
                             "<row r=\"3\"><c r=\"A3\"><v>5</v></c><c r=\"B3\"><f>A3*2</f></c><c r=\"C3\" t=\"str\"><f>\"x\"</f><v>x</v></c></row>"},
                   {"T", "<row r=\"1\"><c r=\"A1\"><f>S!A2</f></c></row>"}};
  const std::string input = bookOf(layout);
  // CSV reads the first sheet alone and so counts 2 formulas. ODS takes both sheets, counts 3 and
  // has no dropped sheet to report.
  struct Case {
    const char* target;
    std::string output;
    std::vector<std::string> warnings;
  } cases[] = {
      {"csv", "a,b,c\n1,,2\n5,,x\n", {"kept sheet 1 of 2 (--sheet all for every sheet)", "2 formulas have no stored result"}},
      {"ods", "", {"3 formulas have no stored result"}},
  };
  for (const Case& c : cases) {
    Conversion job = conversionOf(input, dir_.file(std::string("out.") + c.target), c.target, "xlsx");
    ASSERT_TRUE(convertSpreadsheet(job)) << c.target;
    // The empty expected text for ODS means that its content is not compared, as the output is an
    // archive and not text.
    if (!c.output.empty()) EXPECT_EQ(dir_.read(std::string("out.") + c.target), c.output);
    EXPECT_EQ(job.warnings->list(), c.warnings) << c.target;
  }
  Conversion one = conversionOf(book({{"a"}, {"1"}}), dir_.file("out.csv"), "csv", "xlsx");
  ASSERT_TRUE(convertSpreadsheet(one));
  EXPECT_TRUE(one.warnings->list().empty());
}

// Without records the text table still shows its header line, whereas the other three write an
// empty file: they name the columns inside each record and have no place for a header alone.
TEST_F(SpreadsheetTest, HeaderOnlyGivesEmptyStreamedOutputs) {
  const std::string input = book({{"a", "b"}});
  EXPECT_EQ(convert(input, "txt"), "a  b\n");
  EXPECT_EQ(convert(input, "toml"), "");
  EXPECT_EQ(convert(input, "ndjson"), "");
  EXPECT_EQ(convert(input, "sql"), "");
}

TEST_F(SpreadsheetTest, RefusesOtherTargets) {
  const std::string input = book({{"a"}, {"1"}});
  // Neither name is in the table of writers. The refusal has to come before an output file is
  // made.
  for (const char* target : {"pdf", "docx"}) {
    EXPECT_EQ(convert(input, target), std::string("error: unsupported target for spreadsheet: ") + target);
    EXPECT_FALSE(files::exists(dir_.file(std::string("out.") + target))) << target;
  }
}

TEST_F(SpreadsheetTest, ConvertDispatchesSpreadsheets) {
  const std::string input = book({{"a", "b"}, {"1", "2"}});
  // With no output given, the path is derived from the input: book.xlsx becomes book.csv beside
  // it.
  Result result = Convert(conversionOf(input, "", "csv"), "", {});
  ASSERT_FALSE(result.Err) << result.Err->text();
  EXPECT_EQ(result.OutputPath, dir_.file("book.csv"));
  EXPECT_EQ(dir_.read("book.csv"), "a,b\n1,2\n");
}

// Turns a column counted from 0 into its letters. There is no letter for zero, so the number is
// shifted by one at each step: 0 gives A, 26 gives AA, and 16383 gives D, then F, then X, each put
// in front, which reads XFD.
std::string columnName(size_t column) {
  std::string name;
  for (++column; column > 0; column = (column - 1) / 26) name.insert(name.begin(), char('A' + (column - 1) % 26));
  return name;
}

// Rows 1..rows with `cells` cells each from column A, plus XFD1 (16,384 columns wide).
std::string wideSheet(size_t rows, size_t cells) {
  std::string xml;
  for (size_t r = 1; r <= rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    // Row 1 has one cell fewer here because XFD1 is added to it below, so each row ends up with
    // exactly `cells` cells and the sheet with rows times cells. `cells` must be at least 1, or
    // the unsigned subtraction wraps around.
    for (size_t c = 0; c < (r == 1 ? cells - 1 : cells); ++c) {
      xml += "<c r=\"" + columnName(c) + std::to_string(r) + "\"><v>1</v></c>";
    }
    // Comes last to keep the cells in column order. This one cell makes the header 16384 columns
    // wide.
    if (r == 1) xml += "<c r=\"XFD1\"><v>1</v></c>";
    xml += "</row>";
  }
  return xml;
}

// CSV and TSV pad every record to the header's width. A sheet that pads to
// more than 2^25 fields and 100 times its cells is refused; a dense one of
// that size, or a sparse one within the bound, streams.
TEST_F(SpreadsheetTest, EveryStreamedTargetBoundsThePadding) {
  WorkbookLayout layout;
  // Three cells that would pad to 1,048,576 rows of 16,384 columns, which is 2^34 fields or about
  // 17 billion, far past both limits.
  layout.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>1</v></c></row>"
                         "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>"}};
  const std::string input = bookOf(layout);
  for (const char* target : {"txt", "sql", "ndjson"}) {
    // These three targets are shown in the message by their name in capitals, so the expected text
    // can be built from the target.
    EXPECT_EQ(convert(input, target), "error: sheet too sparse to write as " + [&] {
      std::string upper(target);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return upper;
    }());
    EXPECT_FALSE(files::exists(dir_.file(std::string("out.") + target))) << target;
  }
}

// TOML is built in memory, so it is held to the in-memory bound as JSON and
// YAML are: records times header width at most 2^25, however dense the sheet.
TEST_F(SpreadsheetTest, TomlIsHeldToTheInMemoryBound) {
  // The dense case has 2049 records, and 2049 x 16384 = 33,570,816 is one record over 2^25. The
  // streamed writers would accept that sheet: its 2050 x 164 = 336,200 cells times 100 is
  // 33,620,000, more than the 33,587,200 fields it pads to.
  struct Case {
    const char* name;
    std::string rows;
    std::string error;
  } cases[] = {
      {"three cells 17 GB apart",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>1</v></c></row>"
       "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>",
       "error: sheet too large to write as toml: 1048575 records of 16384 columns"},
      // Dense enough for the streamed writers (they pad it to 100 times its cells at most).
      {"2049 records of 16384 columns, 164 cells a row", wideSheet(2050, 164),
       "error: sheet too large to write as toml: 2049 records of 16384 columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookLayout layout;
    layout.sheets = {{"S", c.rows}};
    std::vector<testing_support::ZipEntry> entries = testing_support::workbookEntries(layout);
    // Storing the entries spares compressing and expanding megabytes of XML.
    for (auto& e : entries) e.deflate = false;
    const std::string input = dir_.file("wide.xlsx");
    ASSERT_TRUE(testing_support::writeZip(input, entries));
    EXPECT_EQ(convert(input, "toml"), c.error);
    EXPECT_FALSE(files::exists(dir_.file("out.toml")));
  }
}

TEST_F(SpreadsheetTest, DelimitedOutputsBoundThePadding) {
  // The header row counts as well: 2048 rows give exactly 2^25 fields, which is allowed, and 2049
  // rows give 33,570,816, which then depends on the cells. At 163 a row, 100 times the cells is
  // 33,398,700 and too few; at 164 it is 33,603,600 and enough.
  struct Case {
    const char* name;
    std::string rows;
    // Each line has 16,383 separators and a line feed, so it is 16,384 bytes plus one for each
    // cell that holds a 1. The sparse sheet adds 2 such bytes, the dense one 2049 x 164.
    size_t bytes;  // 0: refused
  } cases[] = {
      {"three cells 17 GB apart",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>1</v></c></row>"
       "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>",
       0},
      {"sparse, exactly 2^25 fields", "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row><row r=\"2048\"><c r=\"A2048\"><v>1</v></c></row>",
       2048 * 16384 + 2},
      {"2049 x 16384 with 163 cells a row", wideSheet(2049, 163), 0},
      {"2049 x 16384 with 164 cells a row", wideSheet(2049, 164), 2049 * 16384 + 2049 * 164},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookLayout layout;
    layout.sheets = {{"S", c.rows}};
    // Stored, not deflated: the wide sheets are megabytes of XML.
    std::vector<testing_support::ZipEntry> entries = testing_support::workbookEntries(layout);
    for (auto& e : entries) e.deflate = false;
    const std::string input = dir_.file("wide.xlsx");
    ASSERT_TRUE(testing_support::writeZip(input, entries));
    // The wide sheets take a while to read: CSV only for those.
    for (const char* target : {"csv", "tsv"}) {
      if (c.rows.size() > 1000000 && target[0] == 't') continue;
      const std::string got = convert(input, target);
      if (c.bytes == 0) {
        // The message says CSV for the TSV target too, as both writer rows share that shown name.
        EXPECT_EQ(got, "error: sheet too sparse to write as CSV");
        EXPECT_FALSE(files::exists(dir_.file(std::string("out.") + target)));
      } else {
        // Comparing the size is enough to show that each record was padded, and it keeps a failure
        // from printing some 33 million bytes.
        EXPECT_EQ(got.size(), c.bytes);
      }
    }
  }
}

// The writers of table-shaped text share the bound of what one output may
// hold, checked as they write: a sheet whose output would pass it fails
// with "too large" and leaves nothing.
TEST_F(SpreadsheetTest, TextOutputsHoldAtMostTheOutputBound) {
  WorkbookLayout layout;
  // The long text is stored once and used by 40 rows, so the records come to about 12,000 bytes in
  // any of the text formats, well past the limit of 4096.
  layout.sharedStrings = std::vector<std::string>{"name", std::string(300, 'x')};
  std::string rows = "<row><c t=\"s\"><v>0</v></c></row>";
  for (int r = 0; r < 40; ++r) rows += "<row><c t=\"s\"><v>1</v></c></row>";
  layout.sheets = {{"S", rows}};
  const std::string input = bookOf(layout);
  // Set after the workbook is built, so the limit bears on the conversions and not on the input.
  files::LimitOutputs limit(4096);
  for (const char* target : {"csv", "tsv", "txt", "json", "yaml", "toml", "xml", "html", "ndjson", "sql"}) {
    EXPECT_EQ(convert(input, target), "error: too large: the output would pass 4096 bytes, the most one output may hold") << target;
    // Nothing but the input may be left, neither a cut-off output nor a temporary file.
    EXPECT_EQ(testing_support::listDir(dir_.path()), (std::vector<std::string>{"book.xlsx"})) << target;
  }
}

// An ODS body too big to hold whole goes to a file beside the output as it
// is made: the cells read back as they were, and nothing else is left.
TEST_F(SpreadsheetTest, BigOdsBodiesAreWrittenInPieces) {
  std::vector<std::vector<std::string>> rows;
  // Each row has its own number, so a lost, repeated or misplaced piece shows in the comparison.
  // The last text has characters that must be escaped in the XML and come back unchanged.
  for (int r = 0; r < 20000; ++r) rows.push_back({"row " + std::to_string(r), std::to_string(r * 7), "a < b & c"});
  const std::string input = book(rows);
  const std::string output = dir_.file("out.ods");
  ASSERT_TRUE(convertSpreadsheet(conversionOf(input, output, "ods", "xlsx")));
  // The helper file beside the output has to be gone once the conversion succeeds.
  EXPECT_EQ(testing_support::listDir(dir_.path()), (std::vector<std::string>{"book.xlsx", "out.ods"}));
  auto written = workbook::openWorkbook(output);
  ASSERT_TRUE(written) << written.error().text();
  std::vector<std::vector<std::string>> back;
  ASSERT_TRUE((*written)->readSheets(1, [&](const std::string&, workbook::Table& table) -> Status {
    std::vector<std::string_view> texts;
    for (size_t r = 0; r < table.rowCount(); ++r) {
      // Each row is read at its own width, so a padded or shortened row would show up. The texts
      // are views, so the next line copies them into strings that outlive the table.
      table.rowTexts(r, table.rowWidth(r), texts);
      back.emplace_back(texts.begin(), texts.end());
    }
    return {};
  }));
  // The first row is compared like the others: a workbook target copies cells and does not treat a
  // header apart.
  EXPECT_EQ(back, rows);
}

}  // namespace
}  // namespace converter
