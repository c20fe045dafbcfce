// Test support: workbooks written by gnumeric's ssconvert from a small
// gnumeric document we write ourselves, so a test states each cell's value
// type, content and number format and gets a real .xls, .xlsx or .ods.
#pragma once

#include "base/error.h"

#include <string>
#include <vector>

namespace testing_support {

struct BookCell {
  enum Kind { kFormula, kBoolean, kNumber, kError, kString };
  int row = 0;
  int column = 0;
  Kind kind = kString;
  std::string content;  // the value as gnumeric writes it ("=A1*2" for a formula, "TRUE", "45000")
  std::string format;   // the number-format code; empty for General
};

struct BookSheet {
  std::string name;
  std::vector<BookCell> cells;
};

// The gnumeric XML document of the sheets.
std::string gnumericDocument(const std::vector<BookSheet>& sheets);

// Writes the sheets to `output` with ssconvert (the format follows the
// extension; `exporter` picks another, e.g. "Gnumeric_Excel:excel_biff7").
Status writeWithSsconvert(const std::vector<BookSheet>& sheets, const std::string& output, const std::string& exporter = "");

// Converts `input` with LibreOffice into `outDir` as `format` ("xlsx", "xls", "ods").
Status convertWithLibreOffice(const std::string& input, const std::string& format, const std::string& outDir);

}  // namespace testing_support
