// Workbook outputs of a workbook (XLSX through the shared XLSX writer, ODS
// through our zip writer): every sheet, each cell with its value, type,
// number-format code and formula (with the value as its stored result).
// Error cells are written as their text. Nothing is left at the output's
// path unless close() succeeds.
#pragma once

#include "base/error.h"
#include "workbook/table.h"

#include <memory>
#include <string>

namespace workbook {

class WorkbookOutput {
 public:
  virtual ~WorkbookOutput() = default;
  // Appends a sheet named after `name` (made acceptable and distinct).
  virtual Status addSheet(const std::string& name, const Table& table) = 0;
  // Writes the workbook and puts it in place.
  virtual Status close() = 0;
  // The formulas of the sheets added that the format could not be given
  // (their cells hold their values).
  virtual size_t formulasKeptAsValues() const { return 0; }
};

// A workbook that close() puts at `path`: XLSX, or OpenDocument (ODS).
Expected<std::unique_ptr<WorkbookOutput>> createXlsxOutput(const std::string& path);
Expected<std::unique_ptr<WorkbookOutput>> createOdsOutput(const std::string& path);

}  // namespace workbook
