// Fuzzes the XLS reader. An input that starts like a compound document is
// read as a whole file (libgsf's container code and our BIFF reader); any
// other input is taken as the workbook stream itself, so the BIFF records
// get most of the work.
#include "workbook/xls_reader.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool container = size >= 8 && bytes.compare(0, 4, "\xD0\xCF\x11\xE0") == 0;
  auto book = container ? workbook::XlsWorkbook::fromMemory(std::move(bytes))
                        : workbook::XlsWorkbook::fromWorkbookStream(std::move(bytes));
  if (!book) return 0;
  std::vector<std::string_view> texts;
  for (size_t i = 0; i < book->sheetNames().size(); ++i) {
    auto table = book->readSheet(i, workbook::kMaxReadCells, 0, true);
    if (!table) continue;
    for (size_t r = 0; r < table->rowCount(); ++r) table->rowTexts(r, table->rowWidth(r), texts);
    for (const workbook::CellFormula& f : table->formulas())
      if (f.row >= table->rowCount()) __builtin_trap();  // every formula stands in a row of its table
  }
  return 0;
}
