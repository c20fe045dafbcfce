// Office Open XML workbooks (.xlsx) written through libxlsxwriter in its
// constant-memory mode: named sheets, one after another, rows in order, cells
// typed number, text, boolean or date-time, each with an optional
// number-format code. Excel's limits are checked before a cell is written;
// the workbook goes to a temporary file beside the output and is renamed
// into place only when it is complete, so a failure leaves no file behind
// and no earlier file destroyed.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

// The largest sheet Excel opens, and the longest cell text it holds (in characters).
inline constexpr size_t kMaxRows = 1048576;
inline constexpr size_t kMaxColumns = 16384;
inline constexpr size_t kMaxCellText = 32767;
// The longest sheet name, in characters.
inline constexpr size_t kMaxSheetName = 31;

// A calendar date, a time of day, or both.
struct DateTime {
  bool hasDate = true;
  bool hasTime = true;
  int year = 1900, month = 1, day = 1;
  int hour = 0, minute = 0;
  double second = 0;
};

// The Excel serial number of `dt` (days since 1899-12-31 in the 1900 date
// system, with its phantom 29 February 1900; a time alone is a fraction of a
// day), or a negative number when Excel cannot hold it: a date outside
// 1900-01-01 .. 9999-12-31, a field out of its range, a day the month lacks.
double excelSerial(const DateTime& dt);

struct XlsxCell {
  enum class Kind : uint8_t { Empty, Number, Text, Boolean, DateTime };
  Kind kind = Kind::Empty;
  bool boolean = false;
  double number = 0;
  std::string_view text;
  DateTime dateTime;
  // The number-format code ("0.00", "yyyy-mm-dd"); empty for the General
  // format, or for a date-time the default form of what it holds:
  // "yyyy-mm-dd hh:mm:ss", "yyyy-mm-dd" or "hh:mm:ss".
  std::string_view format;
  // The cell's formula in OOXML's form without "=", or empty; the value
  // above is its stored result (none for an Empty cell). An array formula
  // fills arrayRows x arrayColumns cells from this one.
  std::string_view formula;
  uint32_t arrayRows = 0, arrayColumns = 0;

  static XlsxCell empty() { return {}; }
  static XlsxCell ofNumber(double d, std::string_view format = {}) { XlsxCell c; c.kind = Kind::Number; c.number = d; c.format = format; return c; }
  // REQUIRES: the text outlives the call to writeRow.
  static XlsxCell ofText(std::string_view s) { XlsxCell c; c.kind = Kind::Text; c.text = s; return c; }
  static XlsxCell ofBoolean(bool b) { XlsxCell c; c.kind = Kind::Boolean; c.boolean = b; return c; }
  static XlsxCell ofDateTime(const DateTime& dt, std::string_view format = {}) { XlsxCell c; c.kind = Kind::DateTime; c.dateTime = dt; c.format = format; return c; }
};

// Turns wanted sheet names into names Excel accepts, distinct within one
// workbook: control characters and []:*?/\ become "_", a leading or trailing
// apostrophe becomes "_", the name is cut to 31 characters, an empty name is
// "Sheet1", and a name already given (letter case aside) gets " (2)",
// " (3)" ... (the name cut further to make room).
class SheetNames {
 public:
  std::string add(std::string_view wanted);

 private:
  std::vector<std::string> folded_;
};

// Fails with a message naming the limit when a sheet of `rows` rows (the
// header row included) and `columns` columns is larger than Excel opens:
// "the sheet has 1048577 rows, more than the 1048576 a workbook sheet holds".
Status checkSheetSize(size_t rows, size_t columns);

class XlsxWriter {
 public:
  // Starts a workbook that close() will put at `path`.
  static Expected<XlsxWriter> create(const std::string& path);
  XlsxWriter(XlsxWriter&&) noexcept;
  XlsxWriter& operator=(XlsxWriter&&) noexcept;
  ~XlsxWriter();  // without a successful close(), nothing is left on disk

  // Starts a new sheet; later rows go to it. `name` must be one that
  // SheetNames gives (it is checked again here).
  Status addSheet(std::string_view name);
  // The current sheet's layout. Widths (in characters) of columns first to
  // last (from 0) are given before its first row; a merged range (from 0)
  // before the row it begins at, or once its rows are written; the frozen
  // rows and columns at any time. Ranges past the sheet's edge are refused.
  Status setColumnWidth(uint32_t first, uint32_t last, double width);
  Status merge(uint32_t firstRow, uint32_t firstColumn, uint32_t lastRow, uint32_t lastColumn);
  void freeze(uint32_t rows, uint32_t columns);
  // Appends one row to the current sheet. Fails on the limits (rows,
  // columns, text length), on text that is not UTF-8, on a date-time Excel
  // cannot hold, or before any sheet was added. After a failure the workbook
  // is abandoned: every later call fails.
  Status writeRow(std::span<const XlsxCell> cells);
  // Writes the workbook and renames it into place. A workbook without
  // sheets gets one empty sheet named "Sheet1".
  Status close();

  struct State;

 private:
  explicit XlsxWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace workbook
