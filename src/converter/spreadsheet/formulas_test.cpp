// Formulas carried between workbooks: XLSX and ODS each way, read back by
// our own readers and by openpyxl, the OpenFormula texts compared with ones
// written by hand from the two specifications.
#include "converter/spreadsheet/spreadsheet.h"

#include "process/process.h"
#include "testing/gnumeric_book.h"
#include "testing/scratch.h"
#include "testing/xlsx_builder.h"
#include "testing/xlsx_readback.h"
#include "workbook/sheet_source.h"
#include "zip/archive.h"

#include <gtest/gtest.h>

namespace converter {
namespace {

using testing_support::ScratchDir;
using testing_support::WorkbookLayout;

// A workbook with formulas of every kind the two formats share, each with
// its stored result: arithmetic, a shared group, an array formula, text and
// boolean results, a future function, another sheet's absolute cell, and
// one that uses a defined name (which an ODS file cannot be given).
WorkbookLayout formulaBook() {
  WorkbookLayout layout;
  // Style s="1" in the cells below picks this format; B2 alone uses it, so it shows as 2.00 in the
  // CSV test and as @0.00 in the openpyxl texts.
  layout.formats = {"0.00"};
  // B4 has no formula text of its own: it belongs to shared group 0, whose text A3*2 stands at B3,
  // so one row further down it must be read as A4*2. The stored results are written by hand and
  // have to agree with the inputs where a test expects them, as 10+1=11 at D3.
  layout.sheets = {
      {"Data",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>n</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>f</t></is></c></row>"
       "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" s=\"1\"><f>A2*2</f><v>2</v></c>"
       "<c r=\"C2\" t=\"str\"><f>IF(A2&gt;0,\"pos\",\"neg\")</f><v>pos</v></c>"
       "<c r=\"D2\" t=\"str\"><f>_xlfn.IFS(A2&gt;1,\"a\",TRUE,\"b\")</f><v>b</v></c>"
       "<c r=\"E2\"><f>SUM(Sales)</f><v>5</v></c></row>"
       "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"B3\"><f t=\"shared\" ref=\"B3:B4\" si=\"0\">A3*2</f><v>4</v></c>"
       "<c r=\"C3\"><f t=\"array\" ref=\"C3\">SUM(A2:A4*1)</f><v>6</v></c>"
       "<c r=\"D3\"><f>'My Sheet'!$A$1+1</f><v>11</v></c>"
       "<c r=\"E3\" t=\"b\"><f>A2&gt;0</f><v>1</v></c></row>"
       "<row r=\"4\"><c r=\"A4\"><v>3</v></c><c r=\"B4\"><f t=\"shared\" si=\"0\"/><v>6</v></c></row>"},
      {"My Sheet", "<row r=\"1\"><c r=\"A1\"><v>10</v></c></row>"}};
  return layout;
}

// Every formula of every sheet as our readers keep them: "SHEET!ROW:COL TEXT".
std::vector<std::string> formulasOf(const std::string& path) {
  std::vector<std::string> out;
  // The last argument asks the reader to keep formulas; convertSpreadsheet passes true there just
  // for workbook targets.
  auto book = workbook::openWorkbook(path, workbook::kMaxReadCells, true);
  // Failures come back as list entries, so a comparison with the expected formulas fails and shows
  // the error text.
  if (!book) return {"error: " + book.error().text()};
  Status read = (*book)->readSheets(SIZE_MAX, [&](const std::string& name, workbook::Table& table) -> Status {
    for (const workbook::CellFormula& f : table.formulas()) {
      // Rows and columns count from 0, so B2 is "1:1". An array formula also gets its size, as "
      // [1x1]" for C3; for other formulas arrayRows is 0 and nothing is added.
      out.push_back(fmt::format("{}!{}:{} {}{}", name, f.row, f.column, f.text,
                                f.arrayRows ? fmt::format(" [{}x{}]", f.arrayRows, f.arrayColumns) : ""));
    }
    return {};
  });
  if (!read) out.push_back("error: " + read.error().text());
  return out;
}

// Each test gets a fresh fixture with its own dir_, so tests can use the same file names, such as
// book.xlsx.
class FormulasTest : public ::testing::Test {
 protected:
  // Converts `input`, read as type `ext`, to `output` in the scratch directory and returns the
  // job's warnings. The target is whatever follows the last dot of `output`: "book.ods" gives
  // "ods". A failed conversion is recorded with EXPECT, since ASSERT cannot be used in a function
  // that returns a value.
  std::vector<std::string> convert(const std::string& input, const std::string& ext, const std::string& output) {
    Conversion job = conversionOf(input, dir_.file(output), output.substr(output.rfind('.') + 1), ext);
    Status status = convertSpreadsheet(job);
    EXPECT_TRUE(status) << status.error().text();
    return job.warnings->list();
  }
  ScratchDir dir_;
};

TEST_F(FormulasTest, XlsxToOdsToXlsx) {
  const std::string input = dir_.file("book.xlsx");
  ASSERT_TRUE(testing_support::writeWorkbook(input, formulaBook()));
  // What must survive in the ODS file, in row order. Reading it back has to give the spreadsheet
  // form again, _xlfn. prefix included, so the same list serves for both formats.
  const std::vector<std::string> kept = {
      "Data!1:1 A2*2", "Data!1:2 IF(A2>0,\"pos\",\"neg\")", "Data!1:3 _xlfn.IFS(A2>1,\"a\",TRUE,\"b\")",
      "Data!2:1 A3*2", "Data!2:2 SUM(A2:A4*1) [1x1]", "Data!2:3 'My Sheet'!$A$1+1", "Data!2:4 A2>0", "Data!3:1 A4*2"};
  std::vector<std::string> read = kept;
  // The input alone also has E2, the fourth formula in reading order, hence position 3.
  read.insert(read.begin() + 3, "Data!1:4 SUM(Sales)");
  EXPECT_EQ(formulasOf(input), read);

  // The defined name has no counterpart in the ODS file: its value stays.
  EXPECT_EQ(convert(input, "xlsx", "book.ods"), std::vector<std::string>{"1 formula kept as a value"});
  EXPECT_EQ(formulasOf(dir_.file("book.ods")), kept);
  // The raw XML is checked as well, because a mistake made alike by our ODS writer and reader
  // would cancel out in the list above.
  auto ods = zip::Archive::open(dir_.file("book.ods"));
  ASSERT_TRUE(ods);
  auto entry = ods->read("content.xml");
  ASSERT_TRUE(entry);
  const std::string content = *entry;
  // OpenFormula puts references in brackets, separates arguments with ";" and writes TRUE as a
  // function call. The shared formula must appear written out for B4, as [.A4]*2.
  for (const char* odf : {"table:formula=\"of:=[.A2]*2\"", "table:formula=\"of:=[.A4]*2\"",
                          "table:formula=\"of:=IF([.A2]&gt;0;&quot;pos&quot;;&quot;neg&quot;)\"",
                          "table:formula=\"of:=COM.MICROSOFT.IFS([.A2]&gt;1;&quot;a&quot;;TRUE();&quot;b&quot;)\"",
                          "table:formula=\"of:=[$'My Sheet'.$A$1]+1\"",
                          "table:formula=\"of:=SUM([.A2:.A4]*1)\" table:number-matrix-columns-spanned=\"1\" "
                          "table:number-matrix-rows-spanned=\"1\""}) {
    EXPECT_NE(content.find(odf), std::string::npos) << odf;
  }

  // No warning this time: E2 reached the ODS file as the plain value 5, so there is no formula
  // left to lose. The direct XLSX to XLSX run is silent too, as that format can carry SUM(Sales)
  // itself.
  EXPECT_TRUE(convert(dir_.file("book.ods"), "ods", "back.xlsx").empty());
  EXPECT_TRUE(convert(input, "xlsx", "same.xlsx").empty());
  // One line a cell: the formula, its stored result after "->", then the number format after "@"
  // or the array's range. E2 is a bare 5 here because this file came through ODS.
  const std::string expected =
      "Data!A1 'n'\nData!B1 'f'\n"
      "Data!A2 1\nData!B2 =A2*2 -> 2 @0.00\nData!C2 =IF(A2>0,\"pos\",\"neg\") -> 'pos'\n"
      "Data!D2 =_xlfn.IFS(A2>1,\"a\",TRUE,\"b\") -> 'b'\nData!E2 5\n"
      "Data!A3 2\nData!B3 =A3*2 -> 4\nData!C3 =SUM(A2:A4*1) -> 6 array C3\nData!D3 ='My Sheet'!$A$1+1 -> 11\n"
      "Data!E3 =A2>0 -> 1\n"
      "Data!A4 3\nData!B4 =A4*2 -> 6\n"
      "My Sheet!A1 10\n";
  EXPECT_EQ(testing_support::formulasWithOpenpyxl(dir_.file("back.xlsx")), expected);
  std::string direct = expected;
  // The 9 characters replaced are "Data!E2 5"; the direct copy differs from the round trip in this
  // cell alone.
  direct.replace(direct.find("Data!E2 5"), 9, "Data!E2 =SUM(Sales) -> 5");
  EXPECT_EQ(testing_support::formulasWithOpenpyxl(dir_.file("same.xlsx")), direct);
}

// An XLS workbook's formulas, decompiled, in XLSX (read by openpyxl) and in ODS.
TEST_F(FormulasTest, XlsToXlsxAndOds) {
  using C = testing_support::BookCell;
  // Rows and columns count from 0, so {2, 3} is D3. The formulas are given without results: the
  // values expected below are the ones stored in the XLS file, such as (2+5)*2=14 for C1 and 5
  // joined with " kg" for C2.
  const std::vector<testing_support::BookSheet> sheets = {
      {"Data",
       {{0, 0, C::kString, "k"}, {0, 1, C::kNumber, "2"}, {1, 0, C::kString, "m"}, {1, 1, C::kNumber, "5"},
        {0, 2, C::kFormula, "=SUM(B1:B2)*$B$1"}, {1, 2, C::kFormula, "=VLOOKUP(\"m\",A1:B2,2,FALSE)&\" kg\""},
        {2, 2, C::kFormula, "=Totals!A1+1"}, {2, 3, C::kFormula, "=IFERROR(B1,0)"}}},
      {"Totals", {{0, 0, C::kNumber, "7"}}}};
  const std::string input = dir_.file("book.xls");
  ASSERT_TRUE(testing_support::writeWithSsconvert(sheets, input));
  // The formula kept as a value is IFERROR at D3: openpyxl sees a plain 2 there, the value of B1,
  // and the ODS list further down has no entry for it.
  EXPECT_EQ(convert(input, "xls", "book.xlsx"), std::vector<std::string>{"1 formula kept as a value"});
  EXPECT_EQ(testing_support::formulasWithOpenpyxl(dir_.file("book.xlsx")),
            "Data!A1 'k'\nData!B1 2\nData!C1 =SUM(B1:B2)*$B$1 -> 14\n"
            "Data!A2 'm'\nData!B2 5\nData!C2 =VLOOKUP(\"m\",A1:B2,2,FALSE)&\" kg\" -> '5 kg'\n"
            "Data!C3 =Totals!A1+1 -> 8\nData!D3 2\nTotals!A1 7\n");
  EXPECT_EQ(convert(input, "xls", "book.ods"), std::vector<std::string>{"1 formula kept as a value"});
  EXPECT_EQ(formulasOf(dir_.file("book.ods")),
            (std::vector<std::string>{"Data!0:2 SUM(B1:B2)*$B$1", "Data!1:2 VLOOKUP(\"m\",A1:B2,2,FALSE)&\" kg\"",
                                      "Data!2:2 Totals!A1+1"}));
}

// Column widths, merged ranges, frozen header rows and number formats of an
// XLSX written by hand, read by openpyxl after XLSX -> ODS -> XLSX.
TEST_F(FormulasTest, LayoutSurvivesXlsxToOdsToXlsx) {
  WorkbookLayout layout;
  layout.formats = {"0.00%", "yyyy-mm-dd"};
  // "Report" has no rows here because its whole sheet1.xml is supplied below, with the panes,
  // columns and merges. "Plain" has none of these, which shows that one sheet's layout does not
  // leak into the next.
  layout.sheets = {{"Report", ""}, {"Plain", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  layout.parts = {{"xl/worksheets/sheet1.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
                   "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                   "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                   "state=\"frozen\"/></sheetView></sheetViews>"
                   "<cols><col min=\"1\" max=\"1\" width=\"30.7109375\" customWidth=\"1\"/>"
                   "<col min=\"3\" max=\"4\" width=\"12.7109375\" customWidth=\"1\"/></cols><sheetData>"
                   "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Title</t></is></c></row>"
                   "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>0.25</v></c><c r=\"B2\" s=\"2\"><v>45000</v></c></row>"
                   "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>wide</t></is></c></row>"
                   "</sheetData><mergeCells count=\"2\"><mergeCell ref=\"A1:D1\"/><mergeCell ref=\"A3:B5\"/></mergeCells></worksheet>"}};
  const std::string input = dir_.file("book.xlsx");
  ASSERT_TRUE(testing_support::writeWorkbook(input, layout));
  EXPECT_TRUE(convert(input, "xlsx", "book.ods").empty());
  EXPECT_TRUE(convert(dir_.file("book.ods"), "ods", "back.xlsx").empty());
  // Prints one line a sheet. Widths not set by hand and "General" formats are left out, and widths
  // and ranges are sorted, so the text can be compared exactly.
  const char* script =
      "import sys, openpyxl\n"
      "for path in sys.argv[1:]:\n"
      "  wb = openpyxl.load_workbook(path)\n"
      "  for ws in wb:\n"
      "    widths = {k: round(d.width, 6) for k, d in sorted(ws.column_dimensions.items()) if d.customWidth}\n"
      "    print(ws.title, widths, sorted(str(r) for r in ws.merged_cells.ranges), ws.freeze_panes,\n"
      "          [(c.coordinate, c.number_format) for row in ws.iter_rows() for c in row if c.number_format != 'General'])\n";
  process::Result py = process::run({"/usr/bin/python3", {"-c", script, dir_.file("back.xlsx")}});
  ASSERT_TRUE(py.status) << py.output << py.messages();
  // 30.7109375 rounds to 30.710938 at six places. Columns C and D share one width entry, which
  // openpyxl lists under its first letter, so D does not appear. Freezing one row makes A2 the
  // first cell that scrolls.
  const std::string report =
      "Report {'A': 30.710938, 'C': 12.710938} ['A1:D1', 'A3:B5'] A2 [('A2', '0.00%'), ('B2', 'yyyy-mm-dd')]\n"
      "Plain {} [] None []\n";
  EXPECT_EQ(py.output, report);
  // The ODS holds them in its own terms: spans and covered cells, column styles, the view's split.
  auto ods = zip::Archive::open(dir_.file("book.ods"));
  ASSERT_TRUE(ods);
  auto content = ods->read("content.xml");
  auto settings = ods->read("settings.xml");
  ASSERT_TRUE(content && settings);
  // The spans follow from the merged ranges: A1:D1 is 4 columns by 1 row, A3:B5 is 2 columns by 3
  // rows.
  for (const char* part : {"table:number-columns-spanned=\"4\" table:number-rows-spanned=\"1\"",
                           "<table:covered-table-cell/>", "table:number-columns-spanned=\"2\" table:number-rows-spanned=\"3\"",
                           "<style:table-column-properties style:column-width=\""}) {
    EXPECT_NE(content->find(part), std::string::npos) << part;
  }
  // No column is frozen, so the horizontal mode is 0; the frozen header row gives the vertical
  // mode 2.
  EXPECT_NE(settings->find("<config:config-item-map-entry config:name=\"Report\"><config:config-item config:name=\"HorizontalSplitMode\" "
                           "config:type=\"short\">0</config:config-item><config:config-item config:name=\"VerticalSplitMode\" "
                           "config:type=\"short\">2</config:config-item>"),
            std::string::npos)
      << *settings;
}

// A one-sheet target keeps reading the stored results, not the formulas.
TEST_F(FormulasTest, OtherTargetsTakeTheStoredResults) {
  const std::string input = dir_.file("book.xlsx");
  ASSERT_TRUE(testing_support::writeWorkbook(input, formulaBook()));
  Conversion job = conversionOf(input, dir_.file("out.csv"), "csv", "xlsx");
  ASSERT_TRUE(convertSpreadsheet(job));
  // Records are as wide as the header row, so the two columns n and f remain and the formulas in C
  // to E drop out. B2 appears as 2.00 because CSV takes the texts as shown, and "My Sheet" is not
  // written, as no sheet was asked for and the first is taken.
  EXPECT_EQ(dir_.read("out.csv"), "n,f\n1,2.00\n2,4\n3,6\n");
}

}  // namespace
}  // namespace converter
