// Workbook output of table-shaped data: the records of a view as one sheet
// of typed cells (header row first), through the shared XLSX writer.
#pragma once

#include "base/error.h"
#include "converter/records/records.h"
#include "workbook/xlsx_writer.h"

#include <optional>
#include <string>
#include <string_view>

namespace converter {

// How the fields of a source become cells.
enum class CellTypes {
  // Values keep their kind: numbers are numbers, booleans booleans,
  // date-times dates (one with an offset is its text), absent values empty
  // cells, strings and nested values (in their default text form) text.
  // Integers of more than 15 significant digits, which a cell's double would
  // round, and non-finite numbers are written as their text.
  FromValues,
  // As FromValues, and a string that is a plain decimal number of at most 15
  // significant digits, finite (-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)
  // is a number: "1.50" becomes 1.5, while "007", "1e400" and
  // "12345678901234567890" stay text. For the fields of text sources (CSV,
  // TSV, SQL, XML).
  NumbersFromText,
};

// The number a field of a text source stands for, when it stands for one.
std::optional<double> numberFromText(std::string_view s);

// Adds a sheet of `records` to `book`: the header as text cells, then one row
// per record. Excel's limits are checked before the first row is written.
Status addRecordsSheet(workbook::XlsxWriter& book, std::string_view sheetName, Records& records, CellTypes types);

// The same in steps, for records that come in parts: the sheet and its
// header row (the column limit checked first), then the rows of each part.
Status addHeaderRow(workbook::XlsxWriter& book, std::string_view sheetName, std::span<const std::string_view> header);
Status addRecordRows(workbook::XlsxWriter& book, Records& records, CellTypes types);

// A workbook of one sheet named after `name` (made acceptable by
// workbook::SheetNames) holding `records`, written to `path`; nothing is left
// at `path` when it fails.
Status writeRowsXLSX(Records& records, const std::string& path, std::string_view name, CellTypes types);

}  // namespace converter
