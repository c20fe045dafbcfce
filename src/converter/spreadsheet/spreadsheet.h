// Spreadsheets: the first sheet of a workbook to CSV, TSV, JSON, YAML, XML or
// an HTML table. The first row that has a cell is the header (rows above it
// are skipped); every later row is a record, padded with empty cells to the
// header's width or cut to it.
#pragma once

#include "base/error.h"
#include "xlsx/table.h"

#include <span>
#include <string>
#include <string_view>

namespace converter {

// Converts the first sheet of the workbook `input` (its kind from `ext`) to
// `target` at `output`.
Status convertSpreadsheet(const std::string& input, const std::string& output, const std::string& ext, const std::string& target);

// The records of a sheet: the rows of `table` from `first` on.
struct SheetRecords {
  const xlsx::Table& table;
  size_t first = 0;
  size_t size() const { return table.rowCount() > first ? table.rowCount() - first : 0; }
};

using SheetHeader = std::span<const std::string_view>;

// The header line and every record through a 4096-byte buffer (0666 less the
// umask). A cell is quoted when it holds the delimiter, a double quote or a
// line break, begins with white space, or is exactly "\."; the empty cell never.
Status writeSpreadsheetDelimited(SheetHeader header, const SheetRecords& records, const std::string& output, char delimiter);

// A JSON array of one object per record keyed by the header texts (the later
// of equal headers wins); "null" when there are no records.
Status writeSpreadsheetJSON(SheetHeader header, const SheetRecords& records, const std::string& output);

// The same list as a YAML block sequence; "[]" when there are no records.
Status writeSpreadsheetYAML(SheetHeader header, const SheetRecords& records, const std::string& output);

// <spreadsheet> with one <row> per record and one element per header cell,
// named by the header text made a valid XML name.
Status writeSpreadsheetXML(SheetHeader header, const SheetRecords& records, const std::string& output);

// An HTML page with a bordered table: the header in <thead>, one <tbody> line per record.
Status writeSpreadsheetHTML(SheetHeader header, const SheetRecords& records, const std::string& output);

}  // namespace converter
