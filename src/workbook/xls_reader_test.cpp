/*
 * Checks the XLS reader end to end on workbooks from two sources: books that ssconvert writes to a
 * scratch directory, and BIFF streams put together in memory record by record where exact bytes
 * matter. The damage cases take a good file, find its records by walking the container by hand,
 * and overwrite a few bytes in a copy. Whatever the source, a book is opened first and a sheet
 * read second, and the resulting table is flattened to strings so that one comparison covers a
 * whole sheet. Numbers in the container and in the records are little-endian, and the byte helpers
 * here rely on that.
 */
#include "workbook/xls_reader.h"

#include "base/files.h"
#include "testing/gnumeric_book.h"
#include "testing/scratch.h"
#include "workbook/xlsx_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace workbook {
namespace {

using testing_support::BookCell;
using testing_support::BookSheet;
using testing_support::ScratchDir;

// Each stored cell as "type|number|text|format" by row.
using Dump = std::vector<std::vector<std::string>>;

// Flattens a table with types, raw numbers and format codes, for tests that need more than the
// shown text. Each row is asked for at its own width, so a blank row gives an empty vector and
// gaps before a stored cell appear as "0|0||".
Dump dump(const Table& table) {
  Dump out;
  std::vector<SheetCell> cells;
  for (size_t r = 0; r < table.rowCount(); ++r) {
    // The same buffer serves every row, so this relies on the call replacing what the previous row
    // left in it.
    table.rowCells(r, table.rowWidth(r), cells);
    std::vector<std::string> row;
    for (const SheetCell& c : cells) {
      // The type goes out as its enum number; in the expectations below 0 is an empty cell, 1 a
      // number, 2 text, 3 a boolean and 4 an error.
      row.push_back(fmt::format("{}|{}|{}|{}", static_cast<int>(c.type), c.number, c.text, table.formatCode(c.format)));
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Flattens a table to its displayed texts only, which lets tables from different readers be
// compared even where types or format codes might differ.
Dump texts(const Table& table) {
  Dump out;
  std::vector<std::string_view> cells;
  for (size_t r = 0; r < table.rowCount(); ++r) {
    table.rowTexts(r, table.rowWidth(r), cells);
    // The views are copied into strings here, because the result outlives the buffer and may
    // outlive the table.
    out.emplace_back(cells.begin(), cells.end());
  }
  return out;
}

// A sheet of every kind of cell the reader meets.
std::vector<BookSheet> mixedBook() {
  using C = BookCell;
  // The positions matter as much as the values. Row index 3 is absent and row 4 begins at column
  // 2, which exercises gaps. I2 holds 41, so I2*2 gives 82 and I2>3 gives TRUE. The formula at
  // column 8 of row 2 yields an empty text after a skipped column 7.
  return {{"Mixed",
           {{0, 0, C::kString, "text"}, {0, 1, C::kString, "date"}, {0, 2, C::kString, "money"}, {0, 3, C::kString, "percent"},
            {1, 0, C::kString, "naïve ✓ 🙂"}, {1, 1, C::kNumber, "45000", "yyyy-mm-dd"}, {1, 2, C::kNumber, "1234.5", "#,##0.00\\ [$€-407]"},
            {1, 3, C::kNumber, "0.125", "0.0%"}, {1, 4, C::kNumber, "0.75", "# ?/?"}, {1, 5, C::kNumber, "123456789", "0.00E+00"},
            {1, 6, C::kNumber, "0.2951", "hh:mm:ss"}, {1, 7, C::kNumber, "-3.5"}, {1, 8, C::kNumber, "41"},
            {2, 0, C::kFormula, "=I2*2"}, {2, 1, C::kBoolean, "TRUE"}, {2, 2, C::kBoolean, "FALSE"}, {2, 3, C::kFormula, "=1/0"},
            {2, 4, C::kFormula, "=A1&\"!\""}, {2, 5, C::kFormula, "=I2>3"}, {2, 6, C::kError, "#N/A"}, {2, 8, C::kFormula, "=\"\""},
            {4, 2, C::kString, "after a gap"}}},
          {"Second", {{0, 0, C::kString, "x"}}}};
}

class XlsReaderTest : public ::testing::Test {
 protected:
  // Writes the sheets under `name` in the scratch directory and returns the path. A failure is
  // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value; the path
  // is returned all the same, and the caller's own check on opening then stops the test.
  std::string make(const std::vector<BookSheet>& sheets, const std::string& name, const std::string& exporter = "") {
    const std::string path = dir_.file(name);
    Status made = testing_support::writeWithSsconvert(sheets, path, exporter);
    EXPECT_TRUE(made) << made.error().text();
    return path;
  }
  // Held by the fixture so that it lasts through the test body that opens the files in it.
  ScratchDir dir_;
};

// Compares whole rows of the first sheet, so a wrong type, number, text or format code, or a
// shifted column, fails in one place.
TEST_F(XlsReaderTest, ReadsTypesValuesAndFormats) {
  auto book = XlsWorkbook::open(make(mixedBook(), "mixed.xls"));
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(book->sheetNames(), (std::vector<std::string>{"Mixed", "Second"}));
  auto table = book->readSheet(0);
  ASSERT_TRUE(table) << table.error().text();
  const Dump d = dump(*table);
  // Fatal on a mismatch because rows up to d[4] are indexed below. The count is five, as the blank
  // row is included.
  ASSERT_EQ(d.size(), 5u);
  // The text is the number after its format: 0.2951 of a day is 25496.64 seconds, shown rounded as
  // 07:04:57. A cell without a format of its own reports an empty format code.
  EXPECT_EQ(d[1], (std::vector<std::string>{"2|0|naïve ✓ 🙂|", "1|45000|2023-03-15|yyyy-mm-dd", "1|1234.5|1,234.50 €|#,##0.00\\ [$€-407]",
                                            "1|0.125|12.5%|0.0%", "1|0.75|3/4|# ?/?", "1|123456789|1.23E+08|0.00E+00",
                                            "1|0.2951|07:04:57|hh:mm:ss", "1|-3.5|-3.5|", "1|41|41|"}));
  // Formula cells carry their computed results, typed like plain cells. The row ends at column 6:
  // the empty text in column 8 adds neither a cell nor padding for column 7.
  EXPECT_EQ(d[2], (std::vector<std::string>{"1|82|82|", "3|1|TRUE|", "3|0|FALSE|", "4|0|#DIV/0!|", "2|0|text!|", "3|1|TRUE|",
                                            "4|0|#N/A|"}));
  // A row with no cells still takes its place, which keeps row indexes equal to sheet positions.
  EXPECT_TRUE(d[3].empty());
  // The two columns before the first stored cell are filled with empty cells of type 0.
  EXPECT_EQ(d[4], (std::vector<std::string>{"0|0||", "0|0||", "2|0|after a gap|"}));
  auto second = book->readSheet(1);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(texts(*second), (Dump{{"x"}}));
}

TEST_F(XlsReaderTest, TextsMatchTheSameWorkbookAsXlsx) {
  // BIFF8 and BIFF5 (Excel 95) give the texts the XLSX reader gives; the
  // BIFF5 strings are in the code page, so the text keeps to Latin-1.
  std::vector<BookSheet> sheets = mixedBook();
  // Cell 4 is the first cell of the second row, whose check mark and emoji have no Latin-1 form.
  sheets[0].cells[4].content = "naïve café";
  // The XLSX reading serves as the reference, so no expected texts are written out here.
  auto xlsxBook = XlsxWorkbook::open(make(sheets, "mixed.xlsx"));
  ASSERT_TRUE(xlsxBook) << xlsxBook.error().text();
  auto expected = xlsxBook->readRows(0);
  ASSERT_TRUE(expected) << expected.error().text();
  // Each exporter gets its own file name, and the name is attached to the comparison so a failure
  // tells which BIFF version differs.
  for (const char* exporter : {"Gnumeric_Excel:excel_biff8", "Gnumeric_Excel:excel_biff7"}) {
    auto book = XlsWorkbook::open(make(sheets, std::string("mixed-") + exporter + ".xls", exporter));
    ASSERT_TRUE(book) << book.error().text();
    auto table = book->readSheet(0);
    ASSERT_TRUE(table) << table.error().text();
    EXPECT_EQ(texts(*table), texts(*expected)) << exporter;
  }
}

TEST_F(XlsReaderTest, DateSystem1904) {
  // The serial 45000 of a 1904 workbook is 2027-03-16; it is kept as the same
  // day in the 1900 system.
  using C = BookCell;
  std::string path = make({{"S", {{0, 0, C::kNumber, "45000", "yyyy-mm-dd"}}}}, "dates.xls");
  std::string data = *files::readWholeFile(path);
  // DATEMODE (0x0022, 2 bytes) is 0 as written; make it 1.
  const std::string record("\x22\x00\x02\x00\x00\x00", 6);
  // The search is for the header together with a zero body, and it takes the first match in the
  // file.
  const size_t at = data.find(record);
  ASSERT_NE(at, std::string::npos);
  // The header is four bytes, so this is the low byte of the value.
  data[at + 4] = 1;
  auto book = XlsWorkbook::fromMemory(data);
  ASSERT_TRUE(book) << book.error().text();
  auto table = book->readSheet(0);
  ASSERT_TRUE(table) << table.error().text();
  // The two date systems are 1462 days apart: 45000 + 1462 = 46462.
  EXPECT_EQ(dump(*table), (Dump{{"1|46462|2027-03-16|yyyy-mm-dd"}}));
}

// ---------------------------------------------------------------------------
// Damaged workbooks, made from a real one.

uint16_t get16(const std::string& s, size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8); }
// Reads the low half first. The upper half is widened before the shift, which a 16-bit value would
// not survive. There is no bounds check, so `at + 3` must lie within the string.
uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | uint32_t{get16(s, at + 2)} << 16; }
// Overwrites two bytes in place, low byte first, and never grows the string, so the room must
// already be there.
void put16(std::string& s, size_t at, uint16_t v) { s[at] = static_cast<char>(v & 0xFF); s[at + 1] = static_cast<char>(v >> 8); }
void put32(std::string& s, size_t at, uint32_t v) { put16(s, at, v & 0xFFFF); put16(s, at + 2, static_cast<uint16_t>(v >> 16)); }

// The compound file's directory entry of the workbook stream, and the file
// offset of the FAT entry of the stream's first sector.
struct StreamEntry {
  size_t entry = 0;
  // A sector number, not a file offset.
  uint32_t start = 0;
  size_t fatEntry = 0;
};

// Follows the compound-file header just far enough to find one stream: the sector size, the first
// directory sector, then the first FAT sector. It suits small files, where the entry sits in the
// first directory sector.
StreamEntry workbookEntry(const std::string& file) {
  // The header stores the size as a power of two: a shift of 9 means 512 bytes.
  const size_t sector = size_t{1} << get16(file, 0x1E);
  // The header takes up the space of one sector ahead of sector 0, hence the plus one: with
  // 512-byte sectors, sector 0 starts at 512 and sector 3 at 2048.
  const auto sectorAt = [&](uint32_t n) { return (n + 1) * sector; };
  const uint32_t dir = get32(file, 0x30);
  StreamEntry out;
  // Directory entries are 128 bytes each, so a 512-byte sector holds four of them.
  for (size_t e = sectorAt(dir); e + 128 <= sectorAt(dir) + sector; e += 128) {
    // Entry names are UTF-16, so successive letters are two bytes apart. Three letters are enough
    // to tell the stream from "Root Entry".
    if (get16(file, e) == 'W' && get16(file, e + 2) == 'o' && get16(file, e + 4) == 'r') out.entry = e;
  }
  out.start = get32(file, out.entry + 0x74);
  // FAT entries are four bytes, indexed by sector number. Only the first FAT sector is used, so
  // the start sector must be below sector size / 4, or 128 for 512-byte sectors.
  out.fatEntry = sectorAt(get32(file, 0x4C)) + 4 * out.start;
  return out;
}

// The offsets of the records of the workbook stream, as laid out by
// ssconvert: one run of sectors from its first.
std::vector<size_t> recordOffsets(const std::string& file) {
  // The stream is taken to lie in ordinary sectors, not in the container's mini stream for short
  // streams.
  const StreamEntry e = workbookEntry(file);
  const size_t begin = (e.start + 1) * (size_t{1} << get16(file, 0x1E));
  // The stream's length in bytes is at 0x78 of its directory entry.
  const size_t end = begin + get32(file, e.entry + 0x78);
  std::vector<size_t> out;
  // Each step skips the four-byte header and the body length it gives. A record without a body
  // still advances by four, so the walk ends.
  for (size_t at = begin; at + 4 <= end && at + 4 <= file.size(); at += 4 + get16(file, at + 2)) out.push_back(at);
  return out;
}

// Every case changes a fresh copy of one good workbook, so the cases do not affect one another.
TEST_F(XlsReaderTest, DamagedWorkbooks) {
  using C = BookCell;
  const std::string good = *files::readWholeFile(make({{"S", {{0, 0, C::kString, "hello"}, {1, 0, C::kNumber, "2"}}}}, "good.xls"));
  const std::vector<size_t> recs = recordOffsets(good);
  // These two checks confirm that the hand-made walk really found the stream, which begins with a
  // BOF record, before its offsets are used for damage.
  ASSERT_GT(recs.size(), 10u);
  ASSERT_EQ(get16(good, recs[0]), 0x0809);
  // Gives the file offset of the first record of a type, at its header; the body starts four bytes
  // later.
  auto firstOf = [&](uint16_t type) {
    for (size_t at : recs) if (get16(good, at) == type) return at;
    ADD_FAILURE() << "no record " << type;
    // Typed so that both returns of the lambda deduce the same type.
    return size_t{0};
  };
  const StreamEntry entry = workbookEntry(good);

  struct Case {
    const char* what;
    // Edits the copy in place. The offsets it uses come from the good file, and stay valid because
    // no edit changes the length.
    std::function<void(std::string&)> damage;
    const char* error;  // empty: opens and reads the cells it holds
  };
  // Offsets added to a record include its four-byte header. In the SST, +8 is the second count,
  // that of distinct strings; in LABELSST, +10 follows row, column and format index; in
  // BOUNDSHEET, +4 is the sheet's offset. Pointing the FAT entry at its own sector makes the chain
  // repeat.
  const std::vector<Case> cases = {
      {"the stream's sector chain loops", [&](std::string& f) { put32(f, entry.fatEntry, entry.start); }, "the workbook stream of the compound document cannot be read"},
      {"the stream claims 2 GiB", [&](std::string& f) { put32(f, entry.entry + 0x78, 0x7FFFFFF0); }, "no readable workbook stream in the compound document"},
      {"an older BIFF version", [&](std::string& f) { put16(f, recs[0], 0x0409); }, "unsupported workbook version"},
      {"BIFF8 BOF with a version of BIFF4", [&](std::string& f) { put16(f, recs[0] + 4, 0x0400); }, "unsupported workbook version"},
      {"encrypted", [&](std::string& f) { put16(f, recs[1], 0x002F); }, "workbook is password-protected"},
      {"a record runs past the stream", [&](std::string& f) { put16(f, firstOf(0x00FC) + 2, 0xFFF0); }, "workbook stream: record 0x00FC at offset "},
      {"the SST claims a million strings", [&](std::string& f) { put32(f, firstOf(0x00FC) + 8, 1000000); }, ""},
      {"the sheet claims 65536 x 256 cells", [&](std::string& f) {
         // DIMENSIONS holds the first row and the row after the last in four bytes each, then the
         // same for columns in two bytes each.
         const size_t dim = firstOf(0x0200);
         put32(f, dim + 4, 0); put32(f, dim + 8, 65536); put16(f, dim + 12, 0); put16(f, dim + 14, 256);
       }, ""},
      {"a shared string past the table", [&](std::string& f) { put32(f, firstOf(0x00FD) + 10, 7); }, "shared string 7 is out of range (the workbook has 1)"},
      {"a sheet offset past the stream", [&](std::string& f) { put32(f, firstOf(0x0085) + 4, 0x00FFFFFF); }, "workbook stream: sheet offset 16777215 is past its end"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.damage(bad);
    auto book = XlsWorkbook::fromMemory(bad);
    // A failure to open and a failure to read end up in the same place, so a case need not say at
    // which step its damage is noticed.
    Expected<Table> table = book ? book->readSheet(0) : Expected<Table>(book.error());
    if (*c.error) {
      ASSERT_FALSE(table) << c.what;
      // Only the start is compared, since some messages go on with an offset or other detail.
      EXPECT_EQ(table.error().text().substr(0, std::strlen(c.error)), c.error) << c.what << ": " << table.error().text();
    } else {
      ASSERT_TRUE(table) << c.what << ": " << table.error().text();
      // In these cases only the claimed counts are wrong and the cells are whole, so both rows
      // must still come out.
      EXPECT_EQ(texts(*table), (Dump{{"hello"}, {"2"}})) << c.what;
    }
  }
}

// A BIFF8 record: type, length and body.
std::string record(uint16_t type, const std::string& body) {
  // Room for the header comes first, because put16 only overwrites.
  std::string r(4, '\0');
  put16(r, 0, type);
  // The length field has 16 bits, so a body must stay below 65536 bytes; the longest one built
  // here is the 60,011-byte string table.
  put16(r, 2, static_cast<uint16_t>(body.size()));
  return r + body;
}

// A shared string counts toward the sheet's text bound each time a cell
// shows it: one string of 60,000 characters in 18,000 cells is refused
// (before, the cells were views that counted nothing, and the sheet wrote
// a gigabyte of CSV).
TEST_F(XlsReaderTest, SharedStringsCountTowardTheTextBound) {
  // BOF body: 0x0600 is the BIFF8 version, then 0x0005 marks the workbook globals. The same buffer
  // is later changed to 0x0010 for the worksheet.
  std::string bof(16, '\0');
  put16(bof, 0, 0x0600);
  put16(bof, 2, 0x0005);
  std::string sst(8, '\0');
  put32(sst, 0, 18000);
  put32(sst, 4, 1);
  // The prefix is the character count, 0xEA60 = 60000, and a flag byte of 0 for one byte per
  // character.
  sst += std::string("\x60\xEA\x00", 3) + std::string(60000, 'x');  // 60,000 one-byte characters
  const std::string name("\x01\x00S", 3);
  std::string globals = record(0x0809, bof) + record(0x00FC, sst);
  // The sheet's offset is part of the BOUNDSHEET record ahead of it, so it is worked out before
  // that record exists: its header (4), fixed fields (6) and name, then the empty EOF record (4).
  const size_t sheetAt = globals.size() + 4 + 6 + name.size() + 4;
  std::string sheet(6, '\0');
  put32(sheet, 0, static_cast<uint32_t>(sheetAt));
  globals += record(0x0085, sheet + name) + record(0x000A, "");
  // Guards the sum above; with a wrong offset the sheet would not be found at its BOF.
  ASSERT_EQ(globals.size(), sheetAt);
  put16(bof, 2, 0x0010);
  std::string cells = record(0x0809, bof);
  // 100 rows of 180 cells make 18,000 references, or 1,080,000,000 bytes of text against a bound
  // of 1,073,741,824. The bound is passed at the 17,896th cell.
  for (uint16_t r = 0; r < 100; ++r) {
    for (uint16_t c = 0; c < 180; ++c) {
      // Row, column, format index and a four-byte string index; the last two stay 0, so every cell
      // shows the one shared string.
      std::string label(10, '\0');
      put16(label, 0, r);
      put16(label, 2, c);
      cells += record(0x00FD, label);
    }
  }
  auto book = XlsWorkbook::fromWorkbookStream(globals + cells + record(0x000A, ""));
  // Opening succeeds, as the string is stored once; the bound applies when the sheet is read.
  ASSERT_TRUE(book) << book.error().text();
  auto table = book->readSheet(0);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().text(), "too large: the sheet's cell texts exceed 1073741824 bytes");
  EXPECT_EQ(table.error().kind(), ErrorKind::kTooLarge);
}

// The formulas of every kind a workbook of gnumeric holds, decompiled from
// its BIFF8 tokens: the texts the formulas were written with.
TEST_F(XlsReaderTest, DecompilesFormulas) {
  using C = BookCell;
  // The sheet with the formulas comes first and refers to sheets after it, so names must resolve
  // whatever the order. One of them has a space in its name and needs quotes.
  const std::vector<BookSheet> sheets = {
      {"Data",
       {{0, 0, C::kString, "key"}, {0, 1, C::kString, "value"}, {1, 0, C::kString, "a"}, {1, 1, C::kNumber, "10"},
        {2, 0, C::kString, "b"}, {2, 1, C::kNumber, "20"},
        {1, 2, C::kFormula, "=SUM(B2:B3)"}, {1, 3, C::kFormula, "=IF(B2>15,\"big\",\"small\")"},
        {1, 4, C::kFormula, "=VLOOKUP(\"b\",$A$2:$B$3,2,FALSE)"}, {1, 5, C::kFormula, "=INDEX(B2:B3,MATCH(\"b\",A2:A3,0))"},
        {1, 6, C::kFormula, "=Other!A1*2+B$2-$B3"}, {1, 7, C::kFormula, "=-B2^2%&\"x\""},
        {1, 8, C::kFormula, "=AVERAGE(B2:B3,1.5,TRUE)"}, {1, 9, C::kFormula, "=IFERROR(1/0,#N/A)"},
        {2, 2, C::kFormula, "=SUM({1,2;3,4})"}, {2, 3, C::kFormula, "=ROUND(PI(),2)"},
        {2, 4, C::kFormula, "='My Sheet'!A1"}}},
      {"Other", {{0, 0, C::kNumber, "3"}}},
      {"My Sheet", {{0, 0, C::kNumber, "4"}}}};
  auto book = XlsWorkbook::open(make(sheets, "formulas.xls"));
  ASSERT_TRUE(book) << book.error().text();
  auto table = book->readSheet(0, kMaxReadCells, 0, true);
  ASSERT_TRUE(table) << table.error().text();
  std::vector<std::string> got;
  // Rows and columns are zero-based here, so "1:2" is cell C2.
  for (const CellFormula& f : table->formulas()) got.push_back(fmt::format("{}:{} {}", f.row, f.column, f.text));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1:2 SUM(B2:B3)", "1:3 IF(B2>15,\"big\",\"small\")", "1:4 VLOOKUP(\"b\",$A$2:$B$3,2,FALSE)",
                     "1:5 INDEX(B2:B3,MATCH(\"b\",A2:A3,0))", "1:6 Other!A1*2+B$2-$B3",
                     // gnumeric writes the parentheses Excel's reading puts around -B2.
                     "1:7 (-B2)^2%&\"x\"",
                     "1:8 AVERAGE(B2:B3,1.5,TRUE)", "2:2 SUM({1,2;3,4})", "2:3 ROUND(PI(),2)", "2:4 'My Sheet'!A1"}));
  // IFERROR is an add-in function in BIFF8, written through a name: kept as its value.
  EXPECT_EQ(table->formulasKeptAsValues(), 1u);
  // Without formulas asked for, none are kept.
  auto plain = book->readSheet(0);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->formulas().empty());
}

// A shared formula (one SHRFMLA for a column of cells, each FORMULA
// pointing at the group's first cell) and an array formula, in a workbook
// stream written here record by record; damaged token arrays keep the
// cells' values.
TEST_F(XlsReaderTest, SharedAndArrayFormulas) {
  std::string bof(16, '\0');
  put16(bof, 0, 0x0600);
  put16(bof, 2, 0x0005);
  const std::string name("\x01\x00S", 3);
  std::string globals = record(0x0809, bof);
  // The BOF record takes 20 bytes, and 4 + 6 + 3 + 4 more follow, so the sheet starts at 37.
  const size_t sheetAt = globals.size() + 4 + 6 + name.size() + 4;
  std::string sheet(6, '\0');
  put32(sheet, 0, static_cast<uint32_t>(sheetAt));
  globals += record(0x0085, sheet + name) + record(0x000A, "");
  put16(bof, 2, 0x0010);
  // FORMULA: row, column, xf, a number result, flags, chn, then the tokens.
  auto formula = [](uint16_t r, uint16_t c, double result, const std::string& tokens) {
    std::string body(20, '\0');
    put16(body, 0, r);
    put16(body, 2, c);
    // The result sits after row, column and format index. The double is copied as it lies in
    // memory, which gives the file's byte order on a little-endian host.
    std::memcpy(body.data() + 6, &result, 8);
    std::string cce(2, '\0');
    put16(cce, 0, static_cast<uint16_t>(tokens.size()));
    return record(0x0006, body + cce + tokens);
  };
  // Builds the five-byte tExp token, which holds no formula itself but names the first cell of the
  // group that has it.
  auto exp = [](uint16_t r, uint16_t c) {
    std::string t("\x01\0\0\0\0", 5);
    put16(t, 1, r);
    put16(t, 3, c);
    return t;
  };
  std::string cells = record(0x0809, bof);
  // The stored results are 0, 2 and 4, and all three cells point at B1.
  for (uint16_t r = 0; r < 3; ++r) cells += formula(r, 1, r * 2.0, exp(0, 1));
  // SHRFMLA over B1:B3: tRefN to the cell one column left (row offset 0,
  // column offset -1, both relative), tInt 2, tMul.
  std::string shared("\x00\x00\x02\x00\x01\x01\x00\x03", 8);
  // The column field reads 0xC0FF: the low byte is -1 and the two top bits mark row and column as
  // relative. Seen from B2 this gives A2, hence A2*2.
  const std::string sharedTokens("\x2C\x00\x00\xFF\xC0\x1E\x02\x00\x05", 9);
  std::string cce(2, '\0');
  put16(cce, 0, static_cast<uint16_t>(sharedTokens.size()));
  // The shared record has to follow the first cell of its group, so it is inserted just before the
  // second, found by building the same bytes again.
  cells.insert(cells.find(formula(1, 1, 2.0, exp(0, 1))), record(0x04BC, shared + cce + sharedTokens));
  // An array formula over C1:C2: SUM of tArea A1:A3 (absolute).
  cells += formula(0, 2, 6, exp(0, 2)) + formula(1, 2, 6, exp(0, 2));
  std::string array("\x00\x00\x01\x00\x02\x02", 6);
  array += std::string(6, '\0');
  // The area runs over rows 0 to 2 of column 0. The last four bytes are the attribute token for a
  // SUM of one argument, so no function token appears.
  const std::string arrayTokens("\x25\x00\x00\x02\x00\x00\x00\x00\x00\x19\x10\x00\x00", 13);
  put16(cce, 0, static_cast<uint16_t>(arrayTokens.size()));
  // Placed like the shared record: right after the first cell of the array's range.
  cells.insert(cells.find(formula(1, 2, 6, exp(0, 2))), record(0x0221, array + cce + arrayTokens));
  // Damaged: a function of unknown number, a tRef cut short, a stack left with two values.
  // A string literal with a quote in it, in one-byte characters.
  cells += formula(2, 4, 0, std::string("\x17\x03\x00" "a\"b", 6));
  cells += formula(0, 3, 1, "\x21\xFF\x7F") + formula(1, 3, 1, "\x24\x00") + formula(2, 3, 1, "\x1E\x01\x00\x1E\x02\x00");
  auto book = XlsWorkbook::fromWorkbookStream(globals + cells + record(0x000A, ""));
  ASSERT_TRUE(book) << book.error().text();
  auto table = book->readSheet(0, kMaxReadCells, 0, true);
  ASSERT_TRUE(table) << table.error().text();
  std::vector<std::string> got;
  for (const CellFormula& f : table->formulas())
    got.push_back(fmt::format("{}:{} {} {}x{}", f.row, f.column, f.text, f.arrayRows, f.arrayColumns));
  // Formulas come in the order of their records, not sorted by row. The array formula is listed
  // once, at its first cell with its size, and its second cell gets no entry; 0x0 marks an
  // ordinary formula. The quote inside the literal comes out doubled.
  EXPECT_EQ(got, (std::vector<std::string>{"0:1 A1*2 0x0", "1:1 A2*2 0x0", "2:1 A3*2 0x0", "0:2 SUM($A$1:$A$3) 2x1", "2:4 \"a\"\"b\" 0x0"}));
  EXPECT_EQ(table->formulasKeptAsValues(), 3u);
  // Cells whose formulas could not be turned into text still show their stored result, 1.
  EXPECT_EQ(texts(*table), (Dump{{"", "0", "6", "1"}, {"", "2", "6", "1"}, {"", "4", "", "1", "0"}}));
}

// Column widths, merged ranges and a frozen pane, read when the formulas are.
TEST_F(XlsReaderTest, Layout) {
  std::string bof(16, '\0');
  put16(bof, 0, 0x0600);
  put16(bof, 2, 0x0005);
  const std::string name("\x01\x00S", 3);
  std::string globals = record(0x0809, bof);
  const size_t sheetAt = globals.size() + 4 + 6 + name.size() + 4;
  std::string sheet(6, '\0');
  put32(sheet, 0, static_cast<uint32_t>(sheetAt));
  globals += record(0x0085, sheet + name) + record(0x000A, "");
  put16(bof, 2, 0x0010);
  std::string colinfo(12, '\0');
  // First and last column, zero-based and inclusive, so this covers B and C.
  put16(colinfo, 0, 1);
  put16(colinfo, 2, 2);
  // Widths are stored in 1/256 of a character: 3254 / 256 = 12.7109375.
  put16(colinfo, 4, 3254);  // 12.7109375 characters
  std::string number(14, '\0');
  const double one = 1;
  std::memcpy(number.data() + 6, &one, 8);
  // A count, then eight bytes per range in the order first row, last row, first column, last
  // column.
  std::string merged(2 + 16, '\0');
  put16(merged, 0, 2);
  put16(merged, 2, 0), put16(merged, 4, 0), put16(merged, 6, 0), put16(merged, 8, 3);     // A1:D1
  put16(merged, 10, 2), put16(merged, 12, 4), put16(merged, 14, 0), put16(merged, 16, 1);  // A3:B5
  std::string window(18, '\0');
  // Bit 0x0008 says the panes are frozen, which makes the PANE record's numbers counts of columns
  // and rows.
  put16(window, 0, 0x0008 | 0x0100);
  std::string pane(10, '\0');
  // Columns come first, then rows: no frozen column and one frozen row.
  put16(pane, 0, 0);
  put16(pane, 2, 1);
  // WINDOW2 stands before PANE, whose meaning depends on the frozen flag.
  const std::string cells = record(0x0809, bof) + record(0x007D, colinfo) + record(0x0203, number) + record(0x023E, window) +
                            record(0x0041, pane) + record(0x00E5, merged) + record(0x000A, "");
  auto book = XlsWorkbook::fromWorkbookStream(globals + cells);
  ASSERT_TRUE(book) << book.error().text();
  auto table = book->readSheet(0, kMaxReadCells, 0, true);
  ASSERT_TRUE(table) << table.error().text();
  const SheetLayout& layout = table->layout();
  ASSERT_EQ(layout.widths.size(), 1u);
  EXPECT_EQ(layout.widths[0].first, 1u);
  EXPECT_EQ(layout.widths[0].last, 2u);
  // An exact comparison works because a division by 256 leaves no rounding in a double.
  EXPECT_EQ(layout.widths[0].width, 12.7109375);
  ASSERT_EQ(layout.merges.size(), 2u);
  // The second range is checked because its four numbers are not all alike in role: the output
  // puts the first corner before the last, unlike the record.
  EXPECT_EQ(fmt::format("{},{},{},{}", layout.merges[1].firstRow, layout.merges[1].firstColumn, layout.merges[1].lastRow,
                        layout.merges[1].lastColumn),
            "2,0,4,1");
  EXPECT_EQ(layout.frozenRows, 1u);
  EXPECT_EQ(layout.frozenColumns, 0u);
  // Without formulas asked for, the layout stays empty even though the stream holds these records.
  auto plain = book->readSheet(0);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->layout().widths.empty() && plain->layout().merges.empty() && plain->layout().frozenRows == 0);
}

TEST_F(XlsReaderTest, NotACompoundDocument) {
  // Starts like a ZIP archive, as an XLSX file would, so the container check has to refuse it.
  auto book = XlsWorkbook::fromMemory("PK\x03\x04 not this");
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().text().substr(0, 24), "not a compound document:");
  auto missing = XlsWorkbook::open(dir_.file("missing.xls"));
  ASSERT_FALSE(missing);
  // The 5 is the length of "open "; the message must name the path, and whatever reason follows is
  // left unchecked.
  EXPECT_EQ(missing.error().text().substr(0, 5 + dir_.file("missing.xls").size()), "open " + dir_.file("missing.xls"));
}

}  // namespace
}  // namespace workbook
