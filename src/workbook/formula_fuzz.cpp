// Fuzzes the formula translator: the input as OOXML and as OpenFormula text,
// and moved as a shared formula. A formula translated one way must come
// back and translate again to the same text.
#include "workbook/formula.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto odf = workbook::toOpenFormula(text)) {
    auto back = workbook::fromOpenFormula(*odf);
    if (!back) std::abort();
    auto again = workbook::toOpenFormula(*back);
    if (!again || *again != *odf) std::abort();
  }
  if (auto ooxml = workbook::fromOpenFormula(text)) {
    if (!text.starts_with("msoxl:=")) {
      auto odf = workbook::toOpenFormula(*ooxml);
      if (!odf) std::abort();
      auto back = workbook::fromOpenFormula(*odf);
      if (!back || *back != *ooxml) std::abort();
    }
  }
  const int64_t rows = size > 0 ? static_cast<int8_t>(data[0]) : 0;
  const int64_t columns = size > 1 ? static_cast<int8_t>(data[1]) : 0;
  (void)workbook::shiftFormula(text, rows, columns);
  return 0;
}
