// The spreadsheet formats as one table: the workbooks read and the targets
// written, each writer row saying what it needs of the sheet (which decides
// the bound it is held to), the settings it accepts and how it writes.
// Every other list of spreadsheet formats is read off this table.
#pragma once

#include "base/error.h"
#include "converter/conversion/format_rows.h"
#include "converter/records/records.h"
#include "workbook/sheet_source.h"
#include "workbook/table.h"
#include "workbook/workbook_output.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace converter {

struct SpreadsheetReader {
  // The extensions it answers to, in lower case.
  std::array<std::string_view, 1> names;
  // Opens the workbook. The workbook room tells XLSX, XLS and ODS apart by
  // their content, so a workbook named for another of them still opens.
  // At most `maxCells` cells are read, over all the sheets read; with
  // `formulas`, the cells' formulas are kept as well.
  Expected<std::unique_ptr<workbook::SheetSource>> (*open)(const std::string& path, size_t maxCells, bool formulas);
};

// The first sheet as the one-sheet writers take it.
struct FirstSheet {
  const workbook::Table& table;
  size_t headerRow;                          // the first row that has a cell
  std::span<const std::string_view> header;  // its texts
  const std::string& name;                   // the sheet's name
  const std::string& output;
};

// One of several sheets as the writers of many tables take them.
struct BookSheet {
  const FirstSheet& sheet;
  Records& records;
};

struct SpreadsheetWriter {
  // The target names it answers to, in lower case.
  std::array<std::string_view, 2> names;
  // kRows: written record by record, held to the padding bound; kWhole: the
  // records built in memory first, held to the in-memory cell bound.
  Needs needs;
  AcceptedSettings settings;
  // What it takes of each cell: the text a person sees (SheetRecords), or
  // its value (TypedSheetRecords), a time of day as text where the format
  // has no time of its own (a YAML 1.1 reader takes 12:00:00 for 43200).
  enum class Cells : uint8_t { kShown, kValues, kValuesTimesAsText };
  Cells cells;
  // Writes the records of the first sheet (every record padded or cut to
  // the header); null for a workbook target.
  Status (*writeSheet)(const FirstSheet& sheet, Records& records);
  // Starts a workbook that gets every sheet; null for a one-sheet target.
  Expected<std::unique_ptr<workbook::WorkbookOutput>> (*createBook)(const std::string& path);
  // The format's name in the refusal of a sheet too sparse to pad out.
  std::string_view shownAs;
  // Writes every sheet into the one file at `output`, in workbook order;
  // null where each sheet goes to a file of its own, and for a workbook target.
  Status (*writeSheets)(std::span<const BookSheet> sheets, const std::string& output) = nullptr;
};

// The reader row an extension names, or null.
const SpreadsheetReader* spreadsheetReader(std::string_view ext);
// The writer row a target names, or null.
const SpreadsheetWriter* spreadsheetWriter(std::string_view target);

}  // namespace converter
