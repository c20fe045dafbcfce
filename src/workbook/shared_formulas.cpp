/*
 * Resolves shared formulas in two passes over the table's list: the first notes one formula with
 * text per group, the second shifts that text to each member without its own and rebuilds the list
 * without those that fail.
 */
#include "workbook/shared_formulas.h"

#include "workbook/formula.h"

#include <optional>
#include <unordered_map>

namespace workbook {

void resolveSharedFormulas(Table& table) {
  std::vector<CellFormula>& formulas = table.formulas();
  std::unordered_map<int64_t, CellFormula> first;  // group -> the formula that holds its text
  bool any = false;
  for (const CellFormula& f : formulas) {
    if (f.shared < 0) continue;
    any = true;
    // emplace keeps the first text of a group, and the entry is a copy because the second pass
    // moves the originals away.
    if (!f.text.empty()) first.emplace(f.shared, f);
  }
  if (!any) return;
  size_t lost = 0;
  std::vector<CellFormula> resolved;
  resolved.reserve(formulas.size());
  for (CellFormula& f : formulas) {
    if (f.shared >= 0 && f.text.empty()) {
      auto it = first.find(f.shared);
      std::optional<std::string> moved;
      if (it != first.end()) {
        const CellFormula& from = it->second;
        // From row 1 to row 4 in the same column the shift is 3 and 0; above or left it is
        // negative.
        moved = shiftFormula(from.text, int64_t{f.row} - from.row, int64_t{f.column} - from.column);
      }
      if (!moved) {
        ++lost;
        continue;
      }
      f.text = std::move(*moved);
    }
    resolved.push_back(std::move(f));
  }
  for (CellFormula& f : resolved) f.shared = -1;
  formulas = std::move(resolved);
  table.countFormulasKeptAsValues(lost);
}

}  // namespace workbook
