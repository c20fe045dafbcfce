/*
 * Checks the workbook writer from the outside: most tests run create, addSheet, writeRow and close
 * in that order inside a scratch directory, then judge what is on disk. Successful files are read
 * back through openpyxl or the project's own reader, so both values and number formats are
 * compared. Failure tests compare exact messages and look at the directory afterwards, since a
 * refused workbook must leave neither a temporary nor a changed earlier file. The date, sheet-name
 * and sheet-size helpers are tested directly, without a file.
 */
#include "workbook/xlsx_writer.h"

#include "testing/scratch.h"
#include "testing/xlsx_readback.h"
#include "workbook/xlsx_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace workbook {
namespace {

using testing_support::ScratchDir;
using testing_support::listDir;
using testing_support::readWithOpenpyxl;

// hasTime = false is what separates a plain date from midnight; it selects the default format
// yyyy-mm-dd instead of the one with a time.
DateTime date(int y, int m, int d) { return {.hasDate = true, .hasTime = false, .year = y, .month = m, .day = d}; }
// The date fields keep their 1900-01-01 defaults, and hasDate = false keeps them out of the
// serial: noon is 0.5, not 1.5.
DateTime timeOfDay(int h, int mi, double s) { return {.hasDate = false, .hasTime = true, .hour = h, .minute = mi, .second = s}; }
DateTime dateTime(int y, int m, int d, int h, int mi, double s) {
  return {.hasDate = true, .hasTime = true, .year = y, .month = m, .day = d, .hour = h, .minute = mi, .second = s};
}

TEST(XlsxWriter, CellsAndTypesReadBackThroughOpenpyxl) {
  ScratchDir dir;
  const std::string path = dir.file("out.xlsx");
  auto w = XlsxWriter::create(path);
  ASSERT_TRUE(w) << w.error().text();
  ASSERT_TRUE(w->addSheet("People"));
  const XlsxCell header[] = {XlsxCell::ofText("name"), XlsxCell::ofText("n"), XlsxCell::ofText("ok"), XlsxCell::ofText("when")};
  const XlsxCell first[] = {XlsxCell::ofText("Zoë \"z\" <&>"), XlsxCell::ofNumber(1.5), XlsxCell::ofBoolean(true),
                        XlsxCell::ofDateTime(dateTime(2024, 2, 29, 13, 5, 9))};
  // 1 March 1900 is serial 61, the first day after the phantom leap day, where a wrong day count
  // would show as a shifted date.
  const XlsxCell second[] = {XlsxCell::ofText("line\nbreak\ttab"), XlsxCell::ofNumber(-0.25, "0.00"), XlsxCell::ofBoolean(false),
                         XlsxCell::ofDateTime(date(1900, 3, 1))};
  const XlsxCell third[] = {XlsxCell::empty(), XlsxCell::ofNumber(1e300), XlsxCell::empty(), XlsxCell::ofDateTime(timeOfDay(23, 59, 30))};
  for (auto row : {std::span<const XlsxCell>(header), std::span<const XlsxCell>(first), std::span<const XlsxCell>(second),
                   std::span<const XlsxCell>(third)})
    ASSERT_TRUE(w->writeRow(row));
  ASSERT_TRUE(w->addSheet("Second"));
  const XlsxCell only[] = {XlsxCell::ofText("x"), XlsxCell::ofDateTime(date(2000, 1, 2), "dd/mm/yyyy")};
  ASSERT_TRUE(w->writeRow(only));
  ASSERT_TRUE(w->close());

  // Each cell reads back as a kind letter and its value, with "@" and the number format when it is
  // not General; "-" is an empty cell. A date gains T00:00:00 because the cell holds only a serial
  // number, and the format alone says what to show.
  EXPECT_EQ(readWithOpenpyxl(path),
            "sheet People\n"
            "s:\"name\" | s:\"n\" | s:\"ok\" | s:\"when\"\n"
            "s:\"Zoë \\\"z\\\" <&>\" | n:1.5 | b:True | d:2024-02-29T13:05:09@yyyy-mm-dd hh:mm:ss\n"
            "s:\"line\\nbreak\\ttab\" | n:-0.25@0.00 | b:False | d:1900-03-01T00:00:00@yyyy-mm-dd\n"
            "- | n:1e+300 | - | d:23:59:30@hh:mm:ss\n"
            "sheet Second\n"
            "s:\"x\" | d:2000-01-02T00:00:00@dd/mm/yyyy\n");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.xlsx"});
  // A rename keeps the permissions of the file it moves, so a temporary left private to its owner
  // would show here as 0600.
  EXPECT_EQ(testing_support::modeOf(path) & 0777, 0644u);
}

TEST(XlsxWriter, OurOwnReaderReadsItBack) {
  ScratchDir dir;
  const std::string path = dir.file("out.xlsx");
  auto w = XlsxWriter::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->addSheet("S"));
  const XlsxCell row[] = {XlsxCell::ofText("a"), XlsxCell::ofNumber(2), XlsxCell::ofBoolean(true)};
  ASSERT_TRUE(w->writeRow(row));
  ASSERT_TRUE(w->close());
  auto book = XlsxWorkbook::open(path);
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(book->sheetNames(), std::vector<std::string>{"S"});
  auto table = book->readRows(0);
  ASSERT_TRUE(table);
  std::vector<std::string_view> cells;
  table->rowTexts(0, 3, cells);
  EXPECT_EQ(cells, (std::vector<std::string_view>{"a", "2", "TRUE"}));
}

TEST(XlsxWriter, WorkbookWithoutSheetsGetsAnEmptyOne) {
  ScratchDir dir;
  auto w = XlsxWriter::create(dir.file("e.xlsx"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->close());
  EXPECT_EQ(readWithOpenpyxl(dir.file("e.xlsx")), "sheet Sheet1\n");
}

TEST(XlsxWriter, ExcelSerials) {
  // Serial 60 is the phantom 29 February 1900, hence 59 for 28 February and 61 for 1 March.
  // 2000-01-01 06:00 is day 36526 plus 6/24, so 36526.25. The refused cases sit just past an edge:
  // the day before the first, a 29 February in a common year, month 13, year 10000, hour 24,
  // second 60.
  struct Case {
    DateTime dt;
    double serial;
  } cases[] = {
      {date(1900, 1, 1), 1},         {date(1900, 2, 28), 59},      {date(1900, 3, 1), 61},
      {date(1970, 1, 1), 25569},     {date(9999, 12, 31), 2958465}, {timeOfDay(12, 0, 0), 0.5},
      {dateTime(2000, 1, 1, 6, 0, 0), 36526.25},
      {date(1899, 12, 31), -1},      {date(2023, 2, 29), -1},      {date(2024, 13, 1), -1},
      {date(10000, 1, 1), -1},       {timeOfDay(24, 0, 0), -1},     {timeOfDay(1, 0, 60), -1},
  };
  for (const Case& c : cases) {
    // Exact comparison of doubles works because the fractions used, 0.5 and 0.25, have exact
    // binary forms.
    EXPECT_EQ(excelSerial(c.dt), c.serial) << c.dt.year << "-" << c.dt.month << "-" << c.dt.day << " " << c.dt.hour;
  }
}

TEST(XlsxWriter, SheetNamesAreMadeAcceptable) {
  // One object serves all the cases, so their order matters: each name is judged against those
  // given before it.
  SheetNames names;
  // "DATA" clashes with "data" once case is folded, and the next "data" finds (2) taken as well.
  // The 36-character name is cut to 31; its repeat keeps 27 characters to leave room for the four
  // of " (2)". The é case shows that characters are counted, not bytes, and "sheet1" clashes with
  // the "Sheet1" given for the empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"data", "data"},
      {"DATA", "DATA (2)"},
      {"data", "data (3)"},
      {"", "Sheet1"},
      {"a[b]c:d*e?f/g\\h", "a_b_c_d_e_f_g_h"},
      {"'quoted'", "_quoted_"},
      {"tab\there\x01", "tab_here_"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0 (2)"},
      {"ééééééééééééééééééééééééééééééééééé", "ééééééééééééééééééééééééééééééé"},
      {"sheet1", "sheet1 (2)"},
  };
  for (const auto& [wanted, given] : cases) EXPECT_EQ(names.add(wanted), given) << wanted;
}

// A failure at any step leaves no file, neither the output nor a temporary,
// and an earlier file of the same name stays as it was.
TEST(XlsxWriter, RefusalsLeaveNothingBehind) {
  const std::string longText(kMaxCellText + 1, 'x');
  // This is 32768 characters in 32769 bytes, one character over the limit. Both strings are
  // declared before the cases because the cells only view their text.
  const std::string longWide = std::string(kMaxCellText, 'x') + "é";
  std::vector<XlsxCell> wide(kMaxColumns + 1, XlsxCell::ofNumber(1));
  struct Case {
    std::vector<XlsxCell> row;
    std::string error;
  } cases[] = {
      {wide, "row 1 has 16385 cells, more than the 16384 columns a workbook sheet holds"},
      {{XlsxCell::ofText(longText)}, "row 1, column 1: a text longer than the 32767 characters a workbook cell holds"},
      {{XlsxCell::ofText("ok"), XlsxCell::ofText(longWide)},
       "row 1, column 2: a text longer than the 32767 characters a workbook cell holds"},
      {{XlsxCell::ofText("bad \xff byte")}, "row 1, column 1: the text is not UTF-8"},
      {{XlsxCell::ofText("nul \0 inside")}, "row 1, column 1: the text holds a control character"},
      {{XlsxCell::ofText("bell \x07")}, "row 1, column 1: the text holds a control character"},
      {{XlsxCell::ofNumber(std::nan(""))}, "row 1, column 1: nan is not a number a workbook holds"},
      {{XlsxCell::ofDateTime(date(1800, 1, 1))}, "row 1, column 1: a date-time a workbook cannot hold"},
  };
  // A view made from a literal stops at the first NUL, which would leave the harmless "nul ". The
  // explicit length of 12 keeps the NUL inside; index 4 must follow this case if the table is
  // reordered.
  cases[4].row[0].text = std::string_view("nul \0 inside", 12);
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.write("out.xlsx", "earlier");
    {
      // The inner block destroys the writer before the directory is listed, so cleanup by the
      // destructor is covered too.
      auto w = XlsxWriter::create(path);
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->addSheet("S"));
      Status s = w->writeRow(c.row);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
      EXPECT_FALSE(w->close());
    }
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.xlsx"}) << c.error;
    EXPECT_EQ(dir.read("out.xlsx"), "earlier");
  }
}

// On a full disk the library complains on standard error ("[ERROR]
// workbook_close(): Zip ZIP_ERRNO error ..."); that stays off the screen,
// and the failure comes back as our own error. (A few rows fit the limit;
// the archive's fixed parts do not.)
TEST(XlsxWriter, LibraryMessagesNeverReachStandardError) {
  ScratchDir dir;
  const std::string path = dir.write("out.xlsx", "earlier");
  const std::string caught = dir.file("stderr");
  // Anything still buffered must go to the real standard error before the descriptor is swapped,
  // or it would land in the captured file.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int into = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(into, 0);
  ASSERT_EQ(::dup2(into, STDERR_FILENO), STDERR_FILENO);
  ::close(into);
  struct rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the file-size limit raises SIGXFSZ, which ends the process by default; with it
  // ignored, the write fails with EFBIG instead.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards without
  // privileges.
  small.rlim_cur = 3000;
  Status closed;
  {
    auto w = XlsxWriter::create(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->addSheet("S"));
    ::setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 3; ++i) {
      const std::string text = "row " + std::to_string(i * 7919);
      const std::vector<XlsxCell> row{XlsxCell::ofText(text), XlsxCell::ofNumber(i * 1.5)};
      // The rows have to succeed, so that the failure under test is the one close reports.
      ASSERT_TRUE(w->writeRow(row));
    }
    closed = w->close();
    ::setrlimit(RLIMIT_FSIZE, &old);
  }
  ::signal(SIGXFSZ, previous);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The result is checked only after the limit, the signal handling and standard error are
  // restored, as a failed ASSERT returns at once.
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "writing output: File too large");
  EXPECT_EQ(dir.read("stderr"), "");
  EXPECT_EQ(dir.read("out.xlsx"), "earlier");
}

TEST(XlsxWriter, SheetSizeLimits) {
  // The limits are inclusive: the largest sheet passes and one more row or column fails.
  EXPECT_TRUE(checkSheetSize(kMaxRows, kMaxColumns));
  EXPECT_EQ(checkSheetSize(kMaxRows + 1, 1).error().text(),
            "the sheet has 1048577 rows, more than the 1048576 a workbook sheet holds");
  EXPECT_EQ(checkSheetSize(1, kMaxColumns + 1).error().text(),
            "the sheet has 16385 columns, more than the 16384 a workbook sheet holds");
}

TEST(XlsxWriter, MisuseIsRefused) {
  ScratchDir dir;
  // A failure abandons its writer, so each misuse gets a writer of its own.
  auto w = XlsxWriter::create(dir.file("m.xlsx"));
  ASSERT_TRUE(w);
  const XlsxCell row[] = {XlsxCell::ofText("a")};
  EXPECT_EQ(w->writeRow(row).error().text(), "a row was written before any sheet was added");
  auto v = XlsxWriter::create(dir.file("n.xlsx"));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->addSheet("A"));
  EXPECT_EQ(v->addSheet("a").error().text(), "sheet name \"a\" is used twice");
  auto u = XlsxWriter::create(dir.file("o.xlsx"));
  ASSERT_TRUE(u);
  // addSheet refuses a bad name rather than repairing it; turning "a/b" into "a_b" is the work of
  // SheetNames.
  EXPECT_EQ(u->addSheet("a/b").error().text(), "\"a/b\" is not a sheet name a workbook accepts");
  // The temporary is placed beside the output, so a directory that does not exist already fails
  // create, before any row is written.
  EXPECT_FALSE(XlsxWriter::create(dir.file("missing/x.xlsx")));
}

}  // namespace
}  // namespace workbook
