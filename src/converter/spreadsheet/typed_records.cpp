/*
 * Turns sheet rows into typed values. The constructor sorts each number format into date, time,
 * both or plain number once, so that record() can convert a row's cells through valueOf with a
 * mere lookup. Date-times, and times turned to text, are stored in deques that the returned values
 * point into, while the span itself is the one fields_ buffer that each call overwrites.
 */
#include "converter/spreadsheet/typed_records.h"

#include "workbook/iso_dates.h"
#include "workbook/number_format.h"

#include <cmath>
#include <optional>

namespace converter {

namespace {

// A whole number as an integer (as the applications read it back: 3, not
// 3.0), while a double holds every integer up to it exactly.
Value numberOf(double d) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // 3.0 becomes the integer 3 and 2.5 stays a double. NaN fails the first test and infinity the
  // second, so neither reaches the cast.
  if (d == std::trunc(d) && std::fabs(d) <= kExact) return Value::integer(static_cast<int64_t>(d));
  return Value::number(d);
}

}  // namespace

TypedSheetRecords::TypedSheetRecords(const workbook::Table& table, size_t first, std::span<const std::string_view> header,
                                     bool keepValues, bool timesAsText)
    : table_(table), first_(first), header_(header), keep_(keepValues), timesAsText_(timesAsText), fields_(header.size()) {
  // Format 0 is not parsed below and keeps this default of a plain number.
  shown_.resize(table.formatCount(), Shown::kNumber);
  for (uint32_t f = 1; f < table.formatCount(); ++f) {
    const workbook::NumberFormat format = workbook::NumberFormat::parse(table.formatCode(f));
    const bool date = format.showsDate(), time = format.showsTimeOfDay();
    shown_[f] = date && time ? Shown::kDateTime : date ? Shown::kDate : time ? Shown::kTime : Shown::kNumber;
  }
}

std::span<const Value> TypedSheetRecords::record(size_t r) {
  if (!keep_) {
    // This ends the life of whatever the previous record's values point at.
    dates_.clear();
    texts_.clear();
  }
  table_.rowCells(first_ + r, header_.size(), cells_);
  for (size_t i = 0; i < cells_.size(); ++i) fields_[i] = valueOf(cells_[i]);
  return fields_;
}

Value TypedSheetRecords::valueOf(const workbook::SheetCell& cell) {
  switch (cell.type) {
    case workbook::CellType::Empty: return Value::absent();
    case workbook::CellType::Boolean: return Value::boolean(cell.number != 0);
    case workbook::CellType::Text:
    case workbook::CellType::Error: return Value::stringRef(cell.text);
    case workbook::CellType::Number: break;
  }
  // A format index outside the table is treated as a plain number.
  const Shown shown = cell.format < shown_.size() ? shown_[cell.format] : Shown::kNumber;
  DateTime dt;
  if (shown == Shown::kTime) {
    // A time of day alone: a fraction of a day; longer spans stay numbers.
    const int64_t seconds = cell.number >= 0 ? std::llround(cell.number * 86400) : -1;
    // The test runs on rounded seconds: 0.5 gives 43200, or 12:00:00, while 0.999999 rounds up to
    // 86400 and stays a number, as does 1.5. Negative values arrive here as -1.
    if (seconds < 0 || seconds >= 86400) return numberOf(cell.number);
    dt.kind = DateTime::Kind::LocalTime;
    dt.hour = static_cast<int>(seconds / 3600);
    // For 45296 seconds the three fields are 12, 34 and 56.
    dt.minute = static_cast<int>(seconds / 60 % 60);
    dt.second = static_cast<int>(seconds % 60);
    // The value refers to the string held in texts_, not to a temporary.
    if (timesAsText_) return Value::stringRef(texts_.emplace_back(dt.rfc3339()));
  } else if (shown != Shown::kNumber) {
    const std::optional<workbook::CivilTime> t = workbook::civilTimeOf(cell.number);
    // A number with no civil time falls back to its plain numeric value.
    if (!t) return numberOf(cell.number);
    // A date shown without its time keeps the time it holds, when it holds one.
    const bool withTime = shown == Shown::kDateTime || t->hour != 0 || t->minute != 0 || t->second != 0;
    // A date-only format over a value with half a day in it thus yields a date-time at 12:00:00,
    // whereas a date-time format keeps its kind even at midnight.
    dt.kind = withTime ? DateTime::Kind::LocalDateTime : DateTime::Kind::LocalDate;
    dt.year = t->year;
    dt.month = t->month;
    dt.day = t->day;
    dt.hour = t->hour;
    dt.minute = t->minute;
    dt.second = t->second;
  } else {
    return numberOf(cell.number);
  }
  // Appending to a deque leaves existing elements in place, so pointers given out for earlier
  // cells stay valid; a vector could move them.
  dates_.push_back(dt);
  return Value::dateTimeRef(&dates_.back());
}

}  // namespace converter
