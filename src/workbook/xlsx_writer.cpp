/*
 * Writes a workbook sheet by sheet and row by row through libxlsxwriter, and checks names, texts,
 * dates and sizes before they reach the library. A writer is used in a fixed order: create, then
 * for each sheet addSheet, its column widths, and its merges and rows from the top down, then
 * close. The calls share one State, which holds the open workbook, the current sheet and row, and
 * a failed flag that makes later writes return an error. The library writes to a temporary path,
 * and the result is committed only after close has checked that it is complete. Separate helpers
 * turn dates into Excel serial numbers and arbitrary text into unique sheet names.
 */
#include "workbook/xlsx_writer.h"

#include "base/files.h"
#include "base/library_messages.h"
#include "base/output_file.h"
#include "workbook/xlsxwriter_library.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace workbook {

namespace {

// The characters of valid UTF-8 text, -1 when `s` is not valid UTF-8, -3
// when it holds a control character other than tab, line feed and carriage
// return (the workbook's XML cannot hold them as they are, and readers do
// not agree on Excel's escaped form _x0001_).
int64_t textLength(std::string_view s) {
  int64_t count = 0;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return -3;
      ++i;
      ++count;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    // The lead byte gives the length and the top bits of the code point. Starting at 0xC2 excludes
    // the two-byte overlong forms, so the later overlong test covers only lengths 3 and 4. For E2
    // 82 AC, cp goes 2, then 130, then 8364, which is U+20AC, and counts as one character.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return -1;
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (i + len > n) return -1;
    for (int k = 1; k < len; ++k) {
      unsigned char b = p[i + k];
      if ((b & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values above U+10FFFF, surrogates, and U+FFFE and U+FFFF, which XML
    // 1.0 does not allow as characters.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp == 0xFFFE || cp == 0xFFFF)
      return -1;
    i += static_cast<size_t>(len);
    ++count;
  }
  return count;
}

// The cast keeps UTF-8 bytes from 0x80 up from looking negative, and so below 0x20, where char is
// signed.
bool forbiddenInSheetName(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '[' || c == ']' || c == ':' || c == '*' ||
         c == '?' || c == '/' || c == '\\';
}

// Only ASCII letters are folded; the bytes of other characters stay as they are, so names
// differing in the case of an accented letter count as different.
std::string foldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `s` cut to at most `chars` characters, never inside a UTF-8 sequence.
std::string cutToCharacters(std::string_view s, size_t chars) {
  // Each round steps over one byte and then over the continuation bytes behind it, so i stops only
  // at the start of a character or at the end.
  size_t i = 0, count = 0;
  while (i < s.size() && count < chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Counts the bytes that are not UTF-8 continuation bytes. It does not validate, so addSheet calls
// textLength as well.
size_t characterCount(std::string_view s) {
  size_t count = 0;
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Days from 1899-12-31 to the date, counting Excel's 29 February 1900.
int64_t excelDay(int y, int m, int d) {
  // Days since 1970-01-01 (proleptic Gregorian), then moved to Excel's epoch.
  y -= m <= 2;
  // Years are counted from March, so that the leap day falls at the end of a year; January and
  // February belong to the year before. An era is 400 such years, and the correction for negative
  // years makes the division round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March gives 0, and 29 February gives (153 * 11 + 2) / 5 + 28 =
  // 337 + 28 = 365.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + doe - 719468;
  // For 1 January 1970 unixDays is 0, so the serial is 25568 and becomes 25569 below. 28 February
  // 1900 stays 59, while 1 March 1900 goes from 60 to 61, leaving 60 for the day that did not
  // exist.
  int64_t serial = unixDays + 25568;  // 1899-12-31 is day 0
  if (serial >= 60) ++serial;         // from 1 March 1900 on, Excel counts the 29 February it believes in
  return serial;
}

// Years start at 1900, so excelDay yields at least 1 for a date accepted here. The month is tested
// before it indexes the table. February is allowed 29 days there and the leap rule then decides,
// so 29 February 1900 is refused although Excel has a serial for it.
bool validDate(int y, int m, int d) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

std::string_view defaultDateFormat(const DateTime& dt) {
  if (dt.hasDate && dt.hasTime) return "yyyy-mm-dd hh:mm:ss";
  if (dt.hasDate) return "yyyy-mm-dd";
  return "hh:mm:ss";
}

Error libraryError(const XlsxwriterLibrary* x, std::string_view step, lxw_error e) {
  return errorf("{}: {}", step, x->lxw_strerror(e));
}

// `error` with what the library said while it failed ("...: Error creating
// 'x.xlsx'. System error = Permission denied"), when it said anything.
Error withMessages(Error error, const console::LibraryMessages& said) {
  std::string text = said.text();
  if (text.empty()) return error;
  return Error(fmt::format("{} ({})", error.text(), text), std::move(error));
}

}  // namespace

// The whole part is the day and the fraction the time: 1 January 1970 at 12:00 is 25569.5, and
// 06:00 without a date is 0.25. An invalid date or time gives -1, which no valid value can
// produce, so callers test for a negative result.
double excelSerial(const DateTime& dt) {
  double serial = 0;
  if (dt.hasDate) {
    if (!validDate(dt.year, dt.month, dt.day)) return -1;
    serial = static_cast<double>(excelDay(dt.year, dt.month, dt.day));
  }
  if (dt.hasTime) {
    // The seconds are tested in negated form so that NaN, for which both comparisons are false, is
    // refused too.
    if (dt.hour < 0 || dt.hour > 23 || dt.minute < 0 || dt.minute > 59 || !(dt.second >= 0 && dt.second < 60)) return -1;
    serial += (dt.hour * 3600.0 + dt.minute * 60.0 + dt.second) / 86400.0;
  }
  return serial;
}

// Turns any wanted text into a name not yet handed out by this object, comparing without ASCII
// case: after "Data", a wanted "data" becomes "data (2)". Bytes that are not UTF-8 pass through
// unchanged, and addSheet refuses them.
std::string SheetNames::add(std::string_view wanted) {
  std::string name;
  name.reserve(wanted.size());
  for (char c : wanted) name += forbiddenInSheetName(c) ? '_' : c;
  name = cutToCharacters(name, kMaxSheetName);
  if (name.empty()) name = "Sheet1";
  // A sheet name may not begin or end with an apostrophe; addSheet makes the same test.
  if (name.front() == '\'') name.front() = '_';
  if (name.back() == '\'') name.back() = '_';
  std::string candidate = name;
  for (int n = 2;; ++n) {
    std::string folded = foldCase(candidate);
    bool taken = false;
    for (const std::string& f : folded_) taken = taken || f == folded;
    if (!taken) {
      folded_.push_back(std::move(folded));
      return candidate;
    }
    std::string suffix = fmt::format(" ({})", n);
    // Each try starts again from the cleaned name, so suffixes do not pile up. The name is
    // shortened to leave room for the suffix, which is ASCII, so its size in bytes is also its
    // length in characters.
    candidate = cutToCharacters(name, kMaxSheetName - suffix.size());
    if (!candidate.empty() && candidate.back() == '\'') candidate.back() = '_';
    candidate += suffix;
  }
}

Status checkSheetSize(size_t rows, size_t columns) {
  if (rows > kMaxRows) return errorf("the sheet has {} rows, more than the {} a workbook sheet holds", rows, kMaxRows);
  if (columns > kMaxColumns)
    return errorf("the sheet has {} columns, more than the {} a workbook sheet holds", columns, kMaxColumns);
  return {};
}

// True when the file ends with a zip end-of-central-directory record (the
// library writes no archive comment).
bool endsWithZipEnd(const std::string& path) {
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  // Without a comment the end record is exactly 22 bytes long, so its four-byte signature must
  // stand 22 bytes before the end. A file that cannot be opened or read counts as incomplete.
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size < 22) return false;
  char end[4];
  return ::pread(fd.get(), end, 4, st.st_size - 22) == 4 && std::string_view(end, 4) == std::string_view("PK\x05\x06", 4);
}

// All that a writer holds between calls. The sheets and formats are owned by the workbook and go
// with it, so their pointers must not be used once the book is closed.
struct XlsxWriter::State {
  const XlsxwriterLibrary* x = nullptr;
  std::string path;
  files::OutputFile out;
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  size_t row = 0;  // rows written to the current sheet
  // Set by the first error that goes through fail, and also by close, so that nothing more is
  // written in either case.
  bool failed = false;
  std::vector<std::string> folded;  // sheet names given so far
  // Kept so that close can look at the temporary row file of every sheet, not just the current
  // one.
  std::vector<lxw_worksheet*> sheets;
  std::unordered_map<std::string, lxw_format*> formats;
  std::string text;  // the current cell's text, NUL-terminated for the library

  explicit State(files::OutputFile o) : out(std::move(o)) {}
  ~State() {
    // An unfinished workbook: libxlsxwriter frees it only by closing it,
    // which writes the temporary file, given up right after by `out`.
    console::LibraryMessages quiet;  // what it says of a workbook given up matters to no one
    // close() sets book to null, so the library is not asked to free it twice. This body runs
    // before the members are destroyed, so `out` still holds the temporary file at this point.
    if (book) x->workbook_close(book);
  }

  // Keeps one library format for each format code, so a column of a million dates shares a single
  // format instead of adding one per cell.
  lxw_format* format(std::string_view code) {
    auto it = formats.find(std::string(code));
    if (it != formats.end()) return it->second;
    lxw_format* f = x->workbook_add_format(book);
    if (f) x->format_set_num_format(f, std::string(code).c_str());
    formats.emplace(std::string(code), f);
    return f;
  }

  // Abandons the workbook. An error can come after some cells of a row have already gone to the
  // library, and these cannot be taken back.
  Status fail(Error e) {
    failed = true;
    return e;
  }
};

XlsxWriter::XlsxWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
XlsxWriter::XlsxWriter(XlsxWriter&&) noexcept = default;
XlsxWriter& XlsxWriter::operator=(XlsxWriter&&) noexcept = default;
// Defaulted here, where State is a complete type, as unique_ptr needs in order to delete it. A
// moved-from writer has no state and may only be destroyed or assigned to.
XlsxWriter::~XlsxWriter() = default;

Expected<XlsxWriter> XlsxWriter::create(const std::string& path) {
  Expected<const XlsxwriterLibrary*> library = xlsxwriterLibrary();
  if (!library) return std::move(library).error();
  auto out = files::OutputFile::create(path, 0644);
  if (!out) return std::move(out).error();
  QV_TRY(out->closeDescriptor());  // libxlsxwriter opens the file by its name
  auto state = std::make_unique<State>(std::move(*out));
  state->x = *library;
  state->path = path;
  std::string tmpdir = files::tempDir();
  lxw_workbook_options options{};
  // In this mode the library keeps only the current row in memory and sends earlier ones to a
  // temporary file. Rows must therefore be written from top to bottom, and a finished row cannot
  // be changed.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir.data();
  console::LibraryMessages said;  // libxlsxwriter prints its complaints; they become our errors
  state->book = state->x->workbook_new_opt(state->out.tempPath().c_str(), &options);
  // On this return book is null, so State's destructor skips the closing call and only `out` is
  // given up.
  if (!state->book) return withMessages(errorf("creating workbook {}: out of memory", path), said);
  return XlsxWriter(std::move(state));
}

Status XlsxWriter::addSheet(std::string_view name) {
  State& s = *state_;
  if (s.failed) return Error("the workbook was abandoned after an earlier error");
  // The test for an empty name comes first because front() and back() need at least one character.
  // Tab and line feed pass textLength but are refused by forbiddenInSheetName.
  const bool valid = !name.empty() && characterCount(name) <= kMaxSheetName && name.front() != '\'' &&
                     name.back() != '\'' && textLength(name) >= 0 &&
                     std::none_of(name.begin(), name.end(), forbiddenInSheetName);
  std::string folded = foldCase(name);
  for (const std::string& f : s.folded)
    if (f == folded) return s.fail(errorf("sheet name \"{}\" is used twice", name));
  if (!valid) return s.fail(errorf("\"{}\" is not a sheet name a workbook accepts", name));
  console::LibraryMessages said;
  s.sheet = s.x->workbook_add_worksheet(s.book, std::string(name).c_str());
  if (!s.sheet) return s.fail(withMessages(errorf("adding sheet \"{}\" failed", name), said));
  // The name is recorded only once the library has made the sheet. The new sheet then becomes the
  // target of all later calls, and there is no way back to an earlier one.
  s.folded.push_back(std::move(folded));
  s.sheets.push_back(s.sheet);
  s.row = 0;
  return {};
}

namespace {

// A formula cell with its stored result: a number (a boolean as 1 or 0, a
// date-time as its serial), a text, or none; an array formula over its range.
Status writeFormula(XlsxWriter::State& s, lxw_row_t row, lxw_col_t col, const XlsxCell& c, lxw_format* format) {
  const auto where = [&] { return fmt::format("row {}, column {}", row + 1, col + 1); };
  // The formula's limit is compared with its size in bytes, so text outside ASCII reaches it
  // sooner than a count of characters would.
  if (c.formula.size() > kMaxCellText || textLength(c.formula) < 0) return s.fail(errorf("{}: a formula a workbook cannot hold", where()));
  // The caller gives the formula without its equals sign.
  s.text = "=";
  s.text.append(c.formula);
  double number = 0;
  // This is only the result stored beside the formula, so a value that cannot be stored becomes 0
  // instead of an error: a number that is not finite, or the -1 of an invalid date-time. Plain
  // cells in writeRow refuse both.
  if (c.kind == XlsxCell::Kind::Number) number = std::isfinite(c.number) ? c.number : 0;
  else if (c.kind == XlsxCell::Kind::Boolean) number = c.boolean ? 1 : 0;
  else if (c.kind == XlsxCell::Kind::DateTime) number = std::max(0.0, excelSerial(c.dateTime));
  lxw_error e = LXW_NO_ERROR;
  if (c.arrayRows > 0 && c.arrayColumns > 0) {
    // Computed in 64 bits so that a huge array size cannot wrap round and pass the edge test. An
    // array of 3 rows at row 4 ends at row 4 + 3 - 1 = 6, as both ends are included.
    const uint64_t lastRow = uint64_t{row} + c.arrayRows - 1, lastCol = uint64_t{col} + c.arrayColumns - 1;
    if (lastRow >= kMaxRows || lastCol >= kMaxColumns) return s.fail(errorf("{}: an array formula past the sheet's edge", where()));
    s.text = "{" + s.text + "}";
    e = s.x->worksheet_write_array_formula_num(s.sheet, row, col, static_cast<lxw_row_t>(lastRow), static_cast<lxw_col_t>(lastCol),
                                               s.text.c_str(), format, number);
  } else if (c.kind == XlsxCell::Kind::Text) {
    const std::string result(c.text);
    e = s.x->worksheet_write_formula_str(s.sheet, row, col, s.text.c_str(), format, result.c_str());
  } else if (c.kind == XlsxCell::Kind::Empty) {
    e = s.x->worksheet_write_formula(s.sheet, row, col, s.text.c_str(), format);
  } else {
    e = s.x->worksheet_write_formula_num(s.sheet, row, col, s.text.c_str(), format, number);
  }
  if (e != LXW_NO_ERROR) return s.fail(libraryError(s.x, where(), e));
  return {};
}

}  // namespace

// Writes the cells from column 0 onwards into the next row. An empty span writes nothing but still
// takes up a row. The row counter moves only after every cell has succeeded; an error on the way
// abandons the workbook.
Status XlsxWriter::writeRow(std::span<const XlsxCell> cells) {
  State& s = *state_;
  if (s.failed) return Error("the workbook was abandoned after an earlier error");
  if (!s.sheet) return s.fail(Error("a row was written before any sheet was added"));
  if (s.row >= kMaxRows) return s.fail(errorf("row {} is past the {} rows a workbook sheet holds", s.row + 1, kMaxRows));
  if (cells.size() > kMaxColumns)
    return s.fail(errorf("row {} has {} cells, more than the {} columns a workbook sheet holds", s.row + 1, cells.size(),
                         kMaxColumns));
  const auto row = static_cast<lxw_row_t>(s.row);
  console::LibraryMessages said;
  for (size_t i = 0; i < cells.size(); ++i) {
    const XlsxCell& c = cells[i];
    const auto col = static_cast<lxw_col_t>(i);
    lxw_format* format = c.format.empty() ? nullptr : s.format(c.format);
    lxw_error e = LXW_NO_ERROR;
    if (!c.formula.empty()) {
      // writeFormula has already marked the workbook as failed when it returns an error, so the
      // error is only passed on here.
      QV_TRY(writeFormula(s, row, col, c, format));
      continue;
    }
    switch (c.kind) {
      case XlsxCell::Kind::Empty:
        // A blank cell is worth storing only for its format; without one the column is just
        // skipped.
        if (format) e = s.x->worksheet_write_blank(s.sheet, row, col, format);
        break;
      case XlsxCell::Kind::Number:
        if (!std::isfinite(c.number))
          return s.fail(errorf("row {}, column {}: {} is not a number a workbook holds", s.row + 1, i + 1, c.number));
        e = s.x->worksheet_write_number(s.sheet, row, col, c.number, format);
        break;
      case XlsxCell::Kind::Boolean:
        e = s.x->worksheet_write_boolean(s.sheet, row, col, c.boolean, format);
        break;
      case XlsxCell::Kind::DateTime: {
        double serial = excelSerial(c.dateTime);
        if (serial < 0) return s.fail(errorf("row {}, column {}: a date-time a workbook cannot hold", s.row + 1, i + 1));
        // Without a date format Excel would show the bare serial number.
        if (!format) format = s.format(defaultDateFormat(c.dateTime));
        e = s.x->worksheet_write_number(s.sheet, row, col, serial, format);
        break;
      }
      case XlsxCell::Kind::Text: {
        if (c.text.empty()) {
          if (format) e = s.x->worksheet_write_blank(s.sheet, row, col, format);
          break;
        }
        // A UTF-8 character takes at most four bytes, so a text of more than four times the limit
        // in bytes must be too long, and is not decoded. The -2 for this is set here, not by
        // textLength.
        int64_t length = c.text.size() > kMaxCellText * 4 ? -2 : textLength(c.text);
        if (length == -1) return s.fail(errorf("row {}, column {}: the text is not UTF-8", s.row + 1, i + 1));
        if (length == -3)
          return s.fail(errorf("row {}, column {}: the text holds a control character", s.row + 1, i + 1));
        if (length == -2 || static_cast<size_t>(length) > kMaxCellText)
          return s.fail(errorf("row {}, column {}: a text longer than the {} characters a workbook cell holds", s.row + 1,
                               i + 1, kMaxCellText));
        // The library reads up to the first NUL. A NUL inside the text would cut it short, but
        // textLength has already refused it as a control character.
        s.text.assign(c.text);
        e = s.x->worksheet_write_string(s.sheet, row, col, s.text.c_str(), format);
        break;
      }
    }
    if (e != LXW_NO_ERROR)
      return s.fail(withMessages(libraryError(s.x, fmt::format("row {}, column {}", s.row + 1, i + 1), e), said));
  }
  ++s.row;
  return {};
}

Status XlsxWriter::setColumnWidth(uint32_t first, uint32_t last, double width) {
  State& s = *state_;
  // Calling this without a sheet returns an error but does not abandon the workbook, unlike the
  // errors below.
  if (s.failed || !s.sheet) return Error("column widths need a sheet");
  if (s.row > 0) return s.fail(Error("column widths are given before the sheet's first row"));
  // Columns count from 0 and last is included. The negated width test also refuses NaN.
  if (first > last || last >= kMaxColumns || !(width >= 0 && width <= 255)) return s.fail(errorf("a column width past the sheet's edge"));
  lxw_error e = s.x->worksheet_set_column(s.sheet, static_cast<lxw_col_t>(first), static_cast<lxw_col_t>(last), width, nullptr);
  if (e != LXW_NO_ERROR) return s.fail(libraryError(s.x, "column width", e));
  return {};
}

Status XlsxWriter::merge(uint32_t firstRow, uint32_t firstColumn, uint32_t lastRow, uint32_t lastColumn) {
  State& s = *state_;
  if (s.failed || !s.sheet) return Error("a merged range needs a sheet");
  // Both corners are included, and a range of a single cell is refused because there is nothing to
  // merge.
  if (firstRow > lastRow || firstColumn > lastColumn || lastRow >= kMaxRows || lastColumn >= kMaxColumns ||
      (firstRow == lastRow && firstColumn == lastColumn))
    return s.fail(errorf("a merged range past the sheet's edge"));
  // Its first row not yet written: it begins there, with nothing written in its cells.
  if (firstRow < s.row) return s.fail(Error("a merged range is given before the row it begins at"));
  console::LibraryMessages said;
  lxw_error e = s.x->worksheet_merge_range(s.sheet, static_cast<lxw_row_t>(firstRow), static_cast<lxw_col_t>(firstColumn),
                                            static_cast<lxw_row_t>(lastRow), static_cast<lxw_col_t>(lastColumn), "", nullptr);
  if (e != LXW_NO_ERROR) return s.fail(withMessages(libraryError(s.x, "merged range", e), said));
  return {};
}

// The arguments are the numbers of rows and columns that stay in view, so 1 and 0 freeze a header
// row. A request that cannot be met is ignored, as there is no status to return.
void XlsxWriter::freeze(uint32_t rows, uint32_t columns) {
  State& s = *state_;
  if (s.failed || !s.sheet || rows >= kMaxRows || columns >= kMaxColumns || (rows == 0 && columns == 0)) return;
  s.x->worksheet_freeze_panes(s.sheet, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(columns));
}

Status XlsxWriter::close() {
  State& s = *state_;
  if (s.failed) return Error("the workbook was abandoned after an earlier error");
  // A workbook needs at least one sheet, so an empty one is added when the caller gave none.
  if (s.folded.empty()) QV_TRY(addSheet("Sheet1"));
  // In constant-memory mode each sheet's rows wait in a temporary file whose
  // failed writes the library does not report: look before it copies them.
  for (lxw_worksheet* sheet : s.sheets) {
    FILE* rows = sheet->optimize_tmpfile;
    // Flushing pushes out what stdio still buffers, so a full disk shows up here. ferror finds a
    // write that failed earlier, even if this flush succeeds.
    if (rows && (std::fflush(rows) != 0 || std::ferror(rows))) {
      // The book stays open on this path, and State's destructor closes it.
      s.failed = true;
      int err = files::growthErrorOf(::fileno(rows));
      return files::writeError(err != 0 ? err : EIO);
    }
  }
  console::LibraryMessages said;
  lxw_error e = s.x->workbook_close(s.book);
  // The library frees the workbook even when closing fails, so the pointer is dropped before
  // anything can return.
  s.book = nullptr;
  s.failed = true;  // closed: nothing more may be written
  // The library does not always see a failed write (a full disk, a file-size
  // limit): a workbook is complete only when it ends with the zip's end record.
  if (e != LXW_NO_ERROR || !endsWithZipEnd(s.out.tempPath())) {
    // A system error found for the temporary file is reported first, then the library's own error,
    // and the general message only when neither explains the short file.
    if (int err = files::growthError(s.out.tempPath()); err != 0) return files::writeError(err);
    if (e != LXW_NO_ERROR) return withMessages(libraryError(s.x, fmt::format("writing {}", s.path), e), said);
    return errorf("writing {}: the workbook was cut short", s.path);
  }
  // Reached only with a complete file. If the commit fails, its error is returned, but the writer
  // stays closed and cannot be tried again.
  return s.out.commit();
}

}  // namespace workbook
