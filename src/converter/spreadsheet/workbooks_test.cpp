// Every spreadsheet pair of the catalogue on real workbooks made by gnumeric
// and LibreOffice, and the workbook outputs read back by openpyxl, gnumeric
// and LibreOffice.
#include "converter/spreadsheet/spreadsheet.h"

#include "base/files.h"
#include "workbook/sheet_source.h"
#include "catalogue/catalogue.h"
#include "process/process.h"
#include "testing/gnumeric_book.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace converter {
namespace {

using testing_support::BookCell;
using testing_support::BookSheet;
using testing_support::ScratchDir;

std::vector<BookSheet> mixedBook() {
  using C = BookCell;
  return {{"Mixed",
           {{0, 0, C::kString, "text"}, {0, 1, C::kString, "date"}, {0, 2, C::kString, "money"}, {0, 3, C::kString, "share"},
            {0, 4, C::kString, "part"}, {0, 5, C::kString, "big"}, {0, 6, C::kString, "time"}, {0, 7, C::kString, "n"},
            {1, 0, C::kString, "naïve, \"quoted\""}, {1, 1, C::kNumber, "45000", "yyyy-mm-dd"}, {1, 2, C::kNumber, "1234.5", "#,##0.00"},
            {1, 3, C::kNumber, "0.125", "0.0%"}, {1, 4, C::kNumber, "0.75", "# ?/?"}, {1, 5, C::kNumber, "123456789", "0.00E+00"},
            {1, 6, C::kNumber, "0.5", "hh:mm:ss"}, {1, 7, C::kNumber, "41"},
            {2, 0, C::kFormula, "=H2*2"}, {2, 1, C::kBoolean, "TRUE"}, {2, 2, C::kBoolean, "FALSE"}, {2, 3, C::kFormula, "=1/0"},
            {2, 4, C::kFormula, "=A1&\"!\""}}},
          {"Second", {{0, 0, C::kString, "x"}, {1, 0, C::kNumber, "2"}}}};
}

// Each cell of every sheet as "sheet!row:col type value format".
std::vector<std::string> cellsOf(const std::string& path) {
  std::vector<std::string> out;
  auto book = workbook::openWorkbook(path);
  if (!book) return {"error: " + book.error().text()};
  Status read = (*book)->readSheets(SIZE_MAX, [&](const std::string& name, workbook::Table& table) -> Status {
    std::vector<workbook::SheetCell> cells;
    for (size_t r = 0; r < table.rowCount(); ++r) {
      table.rowCells(r, table.rowWidth(r), cells);
      for (size_t c = 0; c < cells.size(); ++c) {
        if (cells[c].type == workbook::CellType::Empty) continue;
        const std::string value = cells[c].type == workbook::CellType::Text || cells[c].type == workbook::CellType::Error
                                      ? std::string(cells[c].text)
                                      : fmt::format("{:.6f}", cells[c].number);
        out.push_back(fmt::format("{}!{}:{} {} {} {}", name, r, c, static_cast<int>(cells[c].type), value, table.formatCode(cells[c].format)));
      }
    }
    return {};
  });
  if (!read) out.push_back("error: " + read.error().text());
  return out;
}

// The cells as a workbook output keeps them: error cells become their text
// (libxlsxwriter has no error cells), a boolean's format is left out
// (LibreOffice gives booleans a format of its own), and "\-" in a format is
// the "-" it shows (LibreOffice escapes it, an ODS data style cannot).
std::vector<std::string> kept(std::vector<std::string> cells) {
  for (std::string& c : cells) {
    const size_t type = c.find(' ') + 1;
    const size_t format = c.find(' ', c.find(' ', type + 2) + 1) + 1;
    if (c[type] == '4') c[type] = '2';
    if (c[type] == '3') c.resize(format);
    for (size_t at; (at = c.find("\\-", format)) != std::string::npos;) c.erase(at, 1);
  }
  return cells;
}

class WorkbooksTest : public ::testing::Test {
 protected:
  // The workbooks are made once for the suite: LibreOffice takes seconds to start.
  static void SetUpTestSuite() {
    books_ = new ScratchDir;
    const std::string xlsx = books_->file("gnumeric.xlsx");
    made_ = testing_support::writeWithSsconvert(mixedBook(), xlsx);
    if (made_) made_ = testing_support::writeWithSsconvert(mixedBook(), books_->file("gnumeric.xls"));
    if (made_) made_ = testing_support::writeWithSsconvert(mixedBook(), books_->file("gnumeric.ods"));
    // LibreOffice's own workbooks, saved from gnumeric's XLSX.
    if (made_) made_ = files::makeDirs(books_->file("lo"));
    for (const char* format : {"xls", "ods"}) {
      if (made_) made_ = testing_support::convertWithLibreOffice(xlsx, format, books_->file("lo"));
    }
  }
  static void TearDownTestSuite() {
    delete books_;
    books_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << made_.error().text(); }

  // A made workbook, or a scratch file of this test.
  std::string book(const std::string& name) const { return books_->file(name); }
  static ScratchDir* books_;
  static Status made_;
  ScratchDir dir_;
};

ScratchDir* WorkbooksTest::books_ = nullptr;
Status WorkbooksTest::made_;

TEST_F(WorkbooksTest, EveryPairConverts) {
  const std::vector<std::string> sources = {book("gnumeric.xlsx"), book("gnumeric.xls"), book("gnumeric.ods"),
                                            book("lo/gnumeric.xls"), book("lo/gnumeric.ods")};
  size_t pairs = 0;
  std::map<std::string, std::string> fromXlsx;  // target -> output of the XLSX source
  for (const std::string& source : sources) {
    const std::string ext = source.substr(source.rfind('.') + 1);
    for (const std::string& target : catalogue::GetAvailableFormats(ext)) {
      const std::string output = dir_.file("out/" + ext + "-" + std::to_string(pairs) + "." + target);
      ASSERT_TRUE(files::makeDirs(dir_.file("out")));
      Status status = convertSpreadsheet(conversionOf(source, output, target, ext));
      ASSERT_TRUE(status) << source << " -> " << target << ": " << status.error().text();
      auto content = files::readWholeFile(output);
      ASSERT_TRUE(content);
      EXPECT_FALSE(content->empty()) << source << " -> " << target;
      if (source == sources[0]) fromXlsx[target] = *content;
      // The texts of gnumeric's XLS are those of its XLSX, byte for byte.
      if (source == sources[1] && target != "xlsx" && target != "ods") {
        EXPECT_EQ(*content, fromXlsx[target]) << target;
      }
      if (target == "xlsx" || target == "ods") {
        EXPECT_EQ(kept(cellsOf(output)), kept(cellsOf(source))) << source << " -> " << target;
      }
      if (source.find("/lo/") == std::string::npos) ++pairs;
    }
  }
  EXPECT_EQ(pairs, 34u);
  EXPECT_EQ(fromXlsx["csv"],
            "text,date,money,share,part,big,time,n\n"
            "\"naïve, \"\"quoted\"\"\",2023-03-15,\"1,234.50\",12.5%,3/4,1.23E+08,12:00:00,41\n"
            "82,TRUE,FALSE,#DIV/0!,text!,,,\n");
}

// The targets that keep types, read back by Python's own readers: every
// workbook (gnumeric's and LibreOffice's, XLSX, XLS and ODS) gives the same
// values of the same types; empty cells are null, or absent from TOML.
TEST_F(WorkbooksTest, TypedTargetsReadBackWithTheirTypes) {
  const std::string script =
      "import sys, json, yaml, tomllib\n"
      "path, kind = sys.argv[1], sys.argv[2]\n"
      "text = open(path, encoding='utf-8').read()\n"
      "rows = {'json': lambda: json.loads(text), 'ndjson': lambda: [json.loads(l) for l in text.splitlines()],\n"
      "        'yaml': lambda: yaml.safe_load(text), 'toml': lambda: tomllib.loads(text)['Mixed']}[kind]()\n"
      "for row in rows:\n"
      "  print(' '.join(f'{k}={type(v).__name__}:{v}' for k, v in sorted(row.items())))\n";
  const auto first = [](const char* date, const char* time) {
    return fmt::format("big=int:123456789 date={}:2023-03-15 money=float:1234.5 n=int:41 part=float:0.75 share=float:0.125 "
                       "text=str:naïve, \"quoted\" time={}:12:00:00\n",
                       date, time);
  };
  const std::string second =
      "big=NoneType:None date=bool:True money=bool:False n=NoneType:None part=str:text! share=str:#DIV/0! text=int:82 "
      "time=NoneType:None\n";
  const std::map<std::string, std::string> expected = {
      {"json", first("str", "str") + second},
      {"ndjson", first("str", "str") + second},
      {"yaml", first("date", "str") + second},
      {"toml", first("date", "time") + "date=bool:True money=bool:False part=str:text! share=str:#DIV/0! text=int:82\n"},
  };
  for (const char* source : {"gnumeric.xlsx", "gnumeric.xls", "gnumeric.ods", "lo/gnumeric.xls", "lo/gnumeric.ods"}) {
    const std::string ext = std::string(source).substr(std::string(source).rfind('.') + 1);
    for (const auto& [target, want] : expected) {
      const std::string output = dir_.file("typed." + target);
      Status status = convertSpreadsheet(conversionOf(book(source), output, target, ext));
      ASSERT_TRUE(status) << source << " -> " << target << ": " << status.error().text();
      process::Result py = process::run({"/usr/bin/python3", {"-c", script, output, target}});
      ASSERT_TRUE(py.status) << source << " -> " << target << ": " << py.output;
      EXPECT_EQ(py.output, want) << source << " -> " << target;
    }
  }
}

TEST_F(WorkbooksTest, OutputsOpenInTheApplications) {
  ASSERT_TRUE(files::makeDirs(dir_.file("ours")));
  ASSERT_TRUE(convertSpreadsheet(conversionOf(book("gnumeric.xls"), dir_.file("ours/book.xlsx"), "xlsx", "xls")));
  ASSERT_TRUE(convertSpreadsheet(conversionOf(book("gnumeric.xls"), dir_.file("ours/book.ods"), "ods", "xls")));
  const std::vector<std::string> expected = kept(cellsOf(book("gnumeric.xls")));

  // gnumeric and LibreOffice read both outputs and save them as XLSX, which
  // our reader reads back to the same cells.
  for (const char* output : {"book.xlsx", "book.ods"}) {
    const std::string back = dir_.file(std::string("gnumeric-") + output + ".xlsx");
    process::Result r = process::run({"ssconvert", {dir_.file(std::string("ours/") + output), back}});
    ASSERT_TRUE(r.status) << r.output;
    std::vector<std::string> got = kept(cellsOf(back));
    // gnumeric reads the fraction style of an ODS with padded digits of its own.
    for (std::string& c : got) {
      if (c.size() > 9 && c.compare(c.size() - 9, 9, "# ??0/??0") == 0) c.replace(c.size() - 9, 9, "# ?/?");
    }
    EXPECT_EQ(got, expected) << "gnumeric read " << output;
  }
  ASSERT_TRUE(files::makeDirs(dir_.file("lo-back")));
  ASSERT_TRUE(files::makeDirs(dir_.file("lo-ods")));
  ASSERT_TRUE(testing_support::convertWithLibreOffice(dir_.file("ours/book.ods"), "xlsx", dir_.file("lo-back")));
  ASSERT_TRUE(testing_support::convertWithLibreOffice(dir_.file("ours/book.xlsx"), "ods", dir_.file("lo-ods")));
  std::vector<std::string> lo = kept(cellsOf(dir_.file("lo-back/book.xlsx")));
  EXPECT_EQ(lo, expected) << "LibreOffice read book.ods";
  EXPECT_EQ(cellsOf(dir_.file("lo-ods/book.ods")).size(), expected.size()) << "LibreOffice read book.xlsx";

  // openpyxl sees the types and formats of the XLSX output.
  const std::string script =
      "import sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb:\n"
      "  for row in ws.iter_rows():\n"
      "    for c in row:\n"
      "      if c.value is not None: print(ws.title, c.coordinate, c.data_type, type(c.value).__name__, c.number_format)\n";
  process::Result py = process::run({"/usr/bin/python3", {"-c", script, dir_.file("ours/book.xlsx")}});
  ASSERT_TRUE(py.status) << py.output;
  for (const char* line : {"Mixed B2 d datetime yyyy-mm-dd\n", "Mixed C2 n float #,##0.00\n", "Mixed D2 n float 0.0%\n",
                           "Mixed E2 n float # ?/?\n", "Mixed G2 d time hh:mm:ss\n", "Mixed B3 b bool General\n",
                           "Second A2 n int General\n",
                           // Formulas stay formulas, an error result among them.
                           "Mixed A3 f str General\n", "Mixed D3 f str General\n"}) {
    EXPECT_NE(py.output.find(line), std::string::npos) << line << py.output;
  }
}

TEST(WorkbookOutputTest, EmptyWorkbooksAreRefused) {
  using C = BookCell;
  ScratchDir dir_;
  const std::string path = dir_.file("empty.xls");
  ASSERT_TRUE(testing_support::writeWithSsconvert({{"A", {{0, 0, C::kString, ""}}}, {"B", {}}}, path));
  for (const char* target : {"xlsx", "ods", "csv"}) {
    const std::string output = dir_.file(std::string("empty.") + target);
    Status status = convertSpreadsheet(conversionOf(path, output, target, "xls"));
    ASSERT_FALSE(status) << target;
    EXPECT_EQ(status.error().text(), "spreadsheet is empty");
    EXPECT_FALSE(files::exists(output)) << target;
  }
}

}  // namespace
}  // namespace converter
