// Fuzzes the BIFF8 formula decompiler: the first byte says how many of the
// bytes after the next four are tokens (the rest are the extra data), the
// next three the cell's row and column; three sheets and a few EXTERNSHEET
// entries (the workbook's own sheets, another workbook's, a range of sheets,
// a sheet past the list, a deleted one) stand for the workbook's links.
#include "workbook/biff_formula.h"
#include "workbook/formula.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t tokens = std::min<size_t>(data[0], size - 5);
  const uint32_t row = static_cast<uint32_t>(data[1] | data[2] << 8), column = data[3];
  std::span<const uint8_t> rest(data + 5, size - 5);
  static const workbook::BiffLinks links{{"Data", "My Sheet", "Chart"},
                                         {{0, 0, 0}, {0, 1, 1}, {1, 0, 0}, {0, 0, 2}, {0, 7, 7}, {0, -1, -1}},
                                         {true, false}};
  if (auto text = workbook::decompileBiffFormula(rest.first(tokens), rest.subspan(tokens), row, column, links)) {
    if (text->size() > workbook::kMaxFormulaText) std::abort();
  }
  return 0;
}
