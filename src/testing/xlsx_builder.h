// Test support: small .xlsx workbooks written by our own code, with the parts
// a test names (sheet XML, shared strings, styles) and room to damage them.
#pragma once

#include "testing/zip_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct WorkbookLayout {
  struct Sheet {
    std::string name;
    std::string rows;  // the content of <sheetData>: "<row r=\"1\"><c ...>...</c></row>..."
  };
  std::vector<Sheet> sheets;
  // The shared strings; no sharedStrings part when absent.
  std::optional<std::vector<std::string>> sharedStrings;
  // Number format codes: cell format (s="N") N >= 1 uses formats[N-1]; no styles part when empty.
  std::vector<std::string> formats;
  bool date1904 = false;
  // Entries that replace the generated part of the same name or are added.
  std::vector<ZipEntry> parts;
};

// The zip entries of the workbook.
std::vector<ZipEntry> workbookEntries(const WorkbookLayout& layout);

// Writes the workbook to `path`; false on failure.
bool writeWorkbook(const std::string& path, const WorkbookLayout& layout);

// A sheet of one-row-per-vector cells given as inline strings (empty texts are left out).
std::string inlineRows(const std::vector<std::vector<std::string>>& rows);

// Escapes &, <, > and " for XML text and attributes.
std::string xmlEscape(const std::string& text);

}  // namespace testing_support
