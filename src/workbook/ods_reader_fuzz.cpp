// Fuzzes the ODS reader. An input that starts like a zip is read as a whole
// document; any other input is taken as its content.xml, so the table, cell
// and data-style readers get most of the work.
#include "workbook/ods_reader.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  auto onSheet = [&](const std::string&, workbook::Table& table) -> Status {
    for (size_t r = 0; r < table.rowCount(); ++r) table.rowTexts(r, table.rowWidth(r), texts);
    for (const workbook::CellFormula& f : table.formulas())
      if (f.row >= table.rowCount()) __builtin_trap();  // every formula stands in a row of its table
    return {};
  };
  if (size >= 4 && bytes.compare(0, 4, "PK\x03\x04") == 0) {
    auto book = workbook::OdsWorkbook::fromMemory(std::move(bytes));
    if (book) (void)book->readSheets(SIZE_MAX, onSheet, workbook::kMaxReadCells, nullptr, {}, true);
  } else {
    (void)workbook::OdsWorkbook::readContent(bytes, SIZE_MAX, onSheet, workbook::kMaxReadCells, true);
  }
  return 0;
}
