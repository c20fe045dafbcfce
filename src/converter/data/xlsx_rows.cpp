/*
 * Turns records into worksheet rows, choosing for each field a cell type that does not change its
 * value: what a double or a workbook date cannot hold faithfully is written as text. A sheet
 * begins with its header row, and record rows are then appended to it, either all at once or in
 * several batches, so a caller can stream a table it never holds whole. The size check, the new
 * sheet and the rows must come in that order, and the book has to be closed at the end.
 */
#include "converter/data/xlsx_rows.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace converter {

namespace {

// Significant digits of a decimal integer (leading and trailing zeros left out).
size_t significantDigits(uint64_t u) {
  // Zero has to leave here, as 0 % 10 is 0 and the loop below would never end.
  if (u == 0) return 0;
  while (u % 10 == 0) u /= 10;
  size_t n = 0;
  for (; u; u /= 10) ++n;
  return n;
}

workbook::DateTime workbookDateTime(const DateTime& dt) {
  workbook::DateTime out;
  out.hasDate = dt.hasDate();
  out.hasTime = dt.hasTime();
  out.year = dt.year;
  out.month = dt.month;
  out.day = dt.day;
  out.hour = dt.hour;
  out.minute = dt.minute;
  // The fraction joins the seconds: 5 s and 250000000 ns become 5.25.
  out.second = dt.second + dt.nanosecond / 1e9;
  return out;
}

// The cell for one field; texts built here go to `scratch`.
workbook::XlsxCell cellFor(const Value& v, CellTypes types, std::string& scratch) {
  // Overwrites the scratch string, so two cells of one row must not share it.
  auto text = [&] {
    scratch.clear();
    appendDefaultText(scratch, v);
    return workbook::XlsxCell::ofText(scratch);
  };
  switch (v.kind()) {
    case Value::Kind::Absent:
      return workbook::XlsxCell::empty();
    case Value::Kind::Boolean:
      return workbook::XlsxCell::ofBoolean(v.asBool());
    case Value::Kind::String:
      // Only texts that read back as the same number are converted; others, such as 007, stay
      // text.
      if (types == CellTypes::NumbersFromText)
        if (auto d = numberFromText(v.asString())) return workbook::XlsxCell::ofNumber(*d);
      return workbook::XlsxCell::ofText(v.asString());
    case Value::Kind::Integer: {
      int64_t i = v.asInt();
      // Negating in unsigned arithmetic keeps the smallest int64_t from overflowing.
      uint64_t magnitude = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
      // A double keeps any 15 significant decimal digits. Thus 1234567890123456 becomes text,
      // while 1000000000000000000 counts as one digit and stays a number.
      if (significantDigits(magnitude) <= 15) return workbook::XlsxCell::ofNumber(static_cast<double>(i));
      return text();
    }
    case Value::Kind::Unsigned:
      if (significantDigits(v.asUnsigned()) <= 15) return workbook::XlsxCell::ofNumber(static_cast<double>(v.asUnsigned()));
      return text();
    case Value::Kind::Number:
      // Cells have no number for NaN or infinity.
      if (std::isfinite(v.asNumber())) return workbook::XlsxCell::ofNumber(v.asNumber());
      return text();
    case Value::Kind::DateTime: {
      const DateTime& dt = v.asDateTime();
      if (dt.kind != DateTime::Kind::OffsetDateTime) {
        workbook::DateTime w = workbookDateTime(dt);
        if (workbook::excelSerial(w) >= 0) return workbook::XlsxCell::ofDateTime(w);
      }
      return text();  // an offset, or a date before 1900: its text
    }
    case Value::Kind::List:
    case Value::Kind::Object:
    case Value::Kind::Mapping:
      return text();
  }
  return workbook::XlsxCell::empty();
}

}  // namespace

// Accepts the number syntax of JSON: no plus sign in front, no spaces, no needless leading zero,
// and a digit on both sides of a point. Anything else, or a number that a double would alter,
// gives nullopt.
std::optional<double> numberFromText(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return std::nullopt;
  // Digits of the integer and fraction parts, to count the significant ones.
  size_t firstNonZero = std::string_view::npos, lastNonZero = 0, digits = 0;
  // Positions count digits only, not the point. For 0.0120 the first nonzero digit is at 2 and the
  // last at 3, which makes 2 significant digits.
  auto take = [&] {
    if (s[i] != '0') {
      if (firstNonZero == std::string_view::npos) firstNonZero = digits;
      lastNonZero = digits;
    }
    ++digits;
    ++i;
  };
  // A leading zero is taken alone, so 007 stops after one digit and fails the end check below.
  if (s[i] == '0') {
    take();
  } else {
    while (digit(i)) take();
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return std::nullopt;
    while (digit(i)) take();
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return std::nullopt;
    while (digit(i)) ++i;
  }
  if (i != n) return std::nullopt;
  const size_t significant = firstNonZero == std::string_view::npos ? 0 : lastNonZero - firstNonZero + 1;
  if (significant > 15) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + n, d);
  // Out of range either way: past the largest double, or so small that it reads as zero.
  if (ec != std::errc() || end != s.data() + n || !std::isfinite(d)) return std::nullopt;
  if (d == 0 && significant > 0) return std::nullopt;
  return d;
}

Status addRecordsSheet(workbook::XlsxWriter& book, std::string_view sheetName, Records& records, CellTypes types) {
  // Counts the header as a row and fails before the sheet is added.
  QV_TRY(workbook::checkSheetSize(records.size() + 1, records.header().size()));
  QV_TRY(addHeaderRow(book, sheetName, records.header()));
  return addRecordRows(book, records, types);
}

Status addHeaderRow(workbook::XlsxWriter& book, std::string_view sheetName, std::span<const std::string_view> header) {
  // Only the width is checked here, because a caller that appends in batches may not know the
  // number of rows yet.
  QV_TRY(workbook::checkSheetSize(1, header.size()));
  QV_TRY(book.addSheet(sheetName));
  std::vector<workbook::XlsxCell> cells(header.size());
  for (size_t i = 0; i < header.size(); ++i) cells[i] = workbook::XlsxCell::ofText(header[i]);
  return book.writeRow(cells);
}

// May be called repeatedly after one header row; each call continues below the last row.
Status addRecordRows(workbook::XlsxWriter& book, Records& records, CellTypes types) {
  const size_t columns = records.header().size();
  std::vector<workbook::XlsxCell> cells(columns);
  // One string for each column keeps every built text intact until its row is written; the strings
  // are reused from row to row.
  std::vector<std::string> scratch(columns);
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    for (size_t i = 0; i < columns; ++i) cells[i] = cellFor(rec[i], types, scratch[i]);
    QV_TRY(book.writeRow(cells));
  }
  return {};
}

Status writeRowsXLSX(Records& records, const std::string& path, std::string_view name, CellTypes types) {
  auto book = workbook::XlsxWriter::create(path);
  if (!book) return std::move(book).error();
  workbook::SheetNames names;
  QV_TRY(addRecordsSheet(*book, names.add(name), records, types));
  return book->close();
}

}  // namespace converter
