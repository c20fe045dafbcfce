// Spreadsheets: the first sheet of a workbook to CSV, TSV, JSON, YAML, TOML,
// XML, NDJSON, SQL, a text table or an HTML table, written by the records
// writers, or every sheet to XLSX or ODS. The first row that
// has a cell is the header (rows above it are skipped); every later row is a
// record, padded with empty cells to the header's width or cut to it. The
// formats are rows of one table (spreadsheet_formats.cpp).
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "converter/records/records.h"
#include "workbook/table.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// Converts the first sheet of the workbook `job.input` (its kind from
// `job.ext`) to `job.target` at `job.output`; with the sheet setting, the
// sheet it names ("Totals", "2": by name, else by number from 1; an unknown
// one fails naming the workbook's sheets), or every sheet ("all"): into one
// file where the target holds several tables, else one file a sheet named
// by job.nameOutput("-SHEET").
Status convertSpreadsheet(const Conversion& job);

// Whether `target`, given every sheet, writes one file a sheet (CSV, TSV, NDJSON).
bool writesFilePerSheet(std::string_view target);

// The family's format table as the catalogue check sees it.
FamilyFormats spreadsheetFamilyFormats();

// The records of a sheet: the rows of `table` from `first` on, each padded
// with empty cells to the header's width or cut to it.
class SheetRecords final : public Records {
 public:
  SheetRecords(const workbook::Table& table, size_t first, std::span<const std::string_view> header)
      : table_(table), first_(first), header_(header), fields_(header.size()) {}
  std::span<const std::string_view> header() const override { return header_; }
  size_t size() const override { return table_.rowCount() > first_ ? table_.rowCount() - first_ : 0; }
  std::span<const Value> record(size_t r) override;

 private:
  const workbook::Table& table_;
  size_t first_;
  std::span<const std::string_view> header_;
  std::vector<std::string_view> cells_;
  std::vector<Value> fields_;
};

}  // namespace converter
