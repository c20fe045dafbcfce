// Workbook outputs of a workbook (XLSX through the shared XLSX writer, ODS
// through our zip writer): every sheet, each cell with its value, type and
// number-format code. Error cells are written as their text. Nothing is left
// at the output's path unless close() succeeds.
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
};

// A workbook that close() puts at `path`: XLSX, or OpenDocument (ODS).
Expected<std::unique_ptr<WorkbookOutput>> createXlsxOutput(const std::string& path);
Expected<std::unique_ptr<WorkbookOutput>> createOdsOutput(const std::string& path);

// An ISO 8601 date-time ("2023-03-15T07:04:57") of a serial day of the
// 1900 date system, or "" outside the years 1900 to 9999.
std::string isoDateTime(double serial);
// An ISO 8601 duration ("PT07H04M57S", "-PT36H00M00S") of a number of days.
std::string isoDuration(double days);

}  // namespace workbook
