/*
 * Checks workbook output from the rule for single numbers up to whole conversions. Apart from the
 * number cases, the tests write an input into a scratch directory, run convertData on it and look
 * at what was left there. Small inputs are read back through openpyxl, so the expected cells are
 * those an independent reader sees, and the large one through the project's own reader. The
 * failing conversions must leave nothing but the input in the directory.
 */
#include "converter/data/xlsx_rows.h"

#include "converter/data/data.h"
#include "testing/scratch.h"
#include "testing/xlsx_readback.h"
#include "workbook/xlsx_reader.h"

#include <gtest/gtest.h>

namespace {

using testing_support::listDir;
using testing_support::ScratchDir;

// The limit is on significant digits, not on length: "0.000123456789012345" has 15 once its
// leading zeros are left out, and "100000000000000000000" has one, so both are numbers, while the
// 16 digits of "1234567890123456" are one too many. A value too small for a double ("1e-400")
// stays text just as one too large does.
TEST(XlsxRows, NumbersFromText) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"1.50", 1.5},
      {"-2", -2},
      {"0", 0},
      {"-0.000", 0},
      {"6.02e23", 6.02e23},
      {"1E-3", 0.001},
      {"123456789012345", 123456789012345.0},
      {"0.000123456789012345", 0.000123456789012345},
      {"100000000000000000000", 1e20},
      {"007", std::nullopt},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"1234567890123456", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"Infinity", std::nullopt},
      {"NaN", std::nullopt},
  };
  // Optionals are compared, so a text that is refused differs from one read as 0. Since -0.0
  // equals 0, the sign given to "-0.000" is not checked.
  for (const auto& [text, number] : cases) EXPECT_EQ(converter::numberFromText(text), number) << text;
}

struct Case {
  std::string input;  // file name, its extension the source
  std::string content;
  // The first line names the sheet and each further line is a row, its cells joined by " | ". A
  // cell is its kind and value: s for text, n for a number, b for a boolean, d for a date or time
  // with its number format after "@"; "-" is an empty cell.
  std::string cells;  // as openpyxl reads them back
};

// Every data source to a workbook: the rows its CSV output would hold, with
// the cell types of the source kept.
TEST(XlsxRows, EverySourceReadsBackWithItsTypes) {
  // The source decides whether digits become a number: "1.50" from CSV or XML does, while the
  // string "2" in JSON and the 8080 of an ini file stay text. A date with an offset and one in
  // 1850 are kept as text too. The last two names show the sheet name being fitted: characters a
  // sheet name may not hold become "_", and it is cut to 31 characters.
  const Case cases[] = {
      {"people.csv", "name,n,code,big,inf\nAnn,1.50,007,12345678901234567890,1e400\nBob,-2,,3,x\n",
       "sheet people\n"
       "s:\"name\" | s:\"n\" | s:\"code\" | s:\"big\" | s:\"inf\"\n"
       "s:\"Ann\" | n:1.5 | s:\"007\" | s:\"12345678901234567890\" | s:\"1e400\"\n"
       "s:\"Bob\" | n:-2 | - | n:3 | s:\"x\"\n"},
      {"t.tsv", "a\tb\n1e3\t\"q\"\n", "sheet t\ns:\"a\" | s:\"b\"\nn:1000 | s:\"q\"\n"},
      {"v.json", R"([{"a": 1, "b": true, "c": null, "d": {"x": [1, 2]}, "e": "2", "f": 0.1}, {"a": -1.5, "z": 1}])",
       "sheet v\n"
       "s:\"a\" | s:\"b\" | s:\"c\" | s:\"d.x.1\" | s:\"d.x.2\" | s:\"e\" | s:\"f\" | s:\"z\"\n"
       "n:1 | b:True | - | n:1 | n:2 | s:\"2\" | n:0.1 | -\n"
       "n:-1.5 | - | - | - | - | - | - | n:1\n"},
      {"one.json", R"({"k": "v"})", "sheet one\ns:\"k\"\ns:\"v\"\n"},
      {"scalars.json", "[1, 2]", "sheet scalars\n"},
      {"y.yaml", "- big: 12345678901234567890\n  small: 7\n  when: 2001-12-14\n  off: no\n",
       "sheet y\ns:\"big\" | s:\"small\" | s:\"when\" | s:\"off\"\ns:\"12345678901234567890\" | n:7 | s:\"2001-12-14\" | s:\"no\"\n"},
      {"d.toml", "[[rows]]\n", "sheet d\ns:\"rows.1\"\ns:\"{}\"\n"},
      {"dates.toml",
       "a = 1979-05-27\nb = 07:32:00.5\nc = 1979-05-27T07:32:00\nd = 1979-05-27T07:32:00Z\ne = 1850-01-01\nf = nan\n",
       "sheet dates\n"
       "s:\"a\" | s:\"b\" | s:\"c\" | s:\"d\" | s:\"e\" | s:\"f\"\n"
       "d:1979-05-27T00:00:00@yyyy-mm-dd | d:07:32:00.500000@hh:mm:ss | d:1979-05-27T07:32:00@yyyy-mm-dd hh:mm:ss | "
       "s:\"1979-05-27T07:32:00Z\" | s:\"1850-01-01\" | s:\"NaN\"\n"},
      {"e.ndjson", "{\"a\": 1}\n{\"a\": \"x\"}\n", "sheet e\ns:\"a\"\nn:1\ns:\"x\"\n"},
      {"x.xml", "<a>1.50</a>", "sheet x\ns:\"a\"\nn:1.5\n"},
      {"app.ini", "port = 8080\n", "sheet app\ns:\"port\"\ns:\"8080\"\n"},
      {"a[1]:b*c?.env", "A=1\n", "sheet a_1__b_c_\ns:\"A\"\ns:\"1\"\n"},
      {"abcdefghijklmnopqrstuvwxyz0123456789.properties", "k=v\n",
       "sheet abcdefghijklmnopqrstuvwxyz01234\ns:\"k\"\ns:\"v\"\n"},
  };
  ScratchDir dir;
  std::vector<std::string> outputs;
  for (const Case& c : cases) {
    const std::string in = dir.write(c.input, c.content);
    const std::string out = dir.file(c.input + ".xlsx");
    const std::string ext = in.substr(in.rfind('.') + 1);
    Status s = converter::convertData(converter::conversionOf(in, out, "xlsx", ext));
    // A failed conversion ends the test here, before openpyxl is asked to read a workbook that
    // does not exist.
    ASSERT_TRUE(s) << c.input << ": " << s.error().text();
    outputs.push_back(out);
  }
  // All workbooks are read in one call after the loop, so results are matched to cases by
  // position; `outputs` must keep the order of `cases`.
  std::vector<std::string> read = testing_support::readWithOpenpyxl(outputs);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(read[i], cases[i].cells) << cases[i].input;
}

// Excel's limits fail before anything is written, with the limit in the message.
TEST(XlsxRows, LimitsLeaveNoFile) {
  std::string wide;
  // The bound is inclusive, which gives 16385 names, one more than a sheet has columns.
  for (int i = 0; i <= 16384; ++i) wide += i ? ",c" : "c";
  std::string tall = "h\n";
  // The header takes a row of its own, so 1048576 records need 1048577 rows, one too many.
  for (int i = 0; i < 1048576; ++i) tall += "1\n";
  const std::pair<std::string, std::string> cases[] = {
      {wide + "\n", "the sheet has 16385 columns, more than the 16384 a workbook sheet holds"},
      {tall, "the sheet has 1048577 rows, more than the 1048576 a workbook sheet holds"},
      {"a\n" + std::string(32768, 'x') + "\n",
       "row 2, column 1: a text longer than the 32767 characters a workbook cell holds"},
  };
  for (const auto& [content, error] : cases) {
    // Each case gets a fresh directory, so the listing at the end can hold only its own input and
    // whatever the failed conversion left.
    ScratchDir dir;
    const std::string in = dir.write("big.csv", content);
    Status s = converter::convertData(converter::conversionOf(in, dir.file("big.xlsx"), "xlsx", "csv"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), error);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"big.csv"});
  }
}

}  // namespace

namespace {

// A CSV large enough to be read in pieces gives the same sheet, and a bad
// record in a later piece fails as it does when read whole, leaving no file.
TEST(XlsxRows, LargeInputsAreWrittenPieceByPiece) {
  std::string csv = "id,word,n\n";
  const int rows = 650000;
  for (int i = 0; i < rows; ++i) csv += fmt::format("{},w{},{}\n", i, i % 977, i % 13);
  // Guards the premise of the test: should the rows become shorter or fewer, the input could fall
  // to a size that is no longer read in pieces, and the checks below would pass without testing
  // that.
  ASSERT_GT(csv.size(), size_t{8} << 20);
  ScratchDir dir;
  const std::string in = dir.write("big.csv", csv);
  ASSERT_TRUE(converter::convertData(converter::conversionOf(in, dir.file("big.xlsx"), "xlsx", "csv")));
  auto book = workbook::XlsxWorkbook::open(dir.file("big.xlsx"));
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(book->sheetNames(), std::vector<std::string>{"big"});
  auto table = book->readRows(0);
  ASSERT_TRUE(table) << table.error().text();
  // The header counts as a row, hence one more than the records.
  ASSERT_EQ(table->rowCount(), size_t(rows + 1));
  std::vector<std::string_view> cells;
  // Sheet row r holds the record with id r - 1, because row 0 is the header: row 300000 must read
  // "299999,w60,11". The last index is the final record, so a lost or repeated piece would show.
  for (size_t r : {size_t{0}, size_t{1}, size_t{300000}, size_t{rows}}) {
    table->rowTexts(r, 3, cells);
    std::string expected = r == 0 ? "id,word,n" : fmt::format("{},w{},{}", r - 1, (r - 1) % 977, (r - 1) % 13);
    EXPECT_EQ(fmt::format("{},{},{}", cells[0], cells[1], cells[2]), expected) << r;
  }

  ScratchDir bad;
  // The bad record sits in a later piece, on the line of the record with id 100000.
  const size_t at = csv.find("\n100000,") + 1;
  // `at` is just past a line break, so the two-field record goes in as a line of its own and the
  // records around it stay whole.
  const std::string badIn = bad.write("bad.csv", csv.substr(0, at) + "1,2\n" + csv.substr(at));
  Status s = converter::convertData(converter::conversionOf(badIn, bad.file("bad.xlsx"), "xlsx", "csv"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "parsing csv: record on line 100002: wrong number of fields");
  EXPECT_EQ(listDir(bad.path()), std::vector<std::string>{"bad.csv"});
}

}  // namespace
