// Shared formulas, as XLSX and XLS store them: one formula written once for
// a group of cells, each cell of the group taking it moved to its place.
#pragma once

#include "workbook/table.h"

namespace workbook {

// Gives each cell of a shared group (CellFormula::shared) its own text, the
// group's first formula moved by the cell's distance from it (shiftFormula);
// a cell whose group has no formula, or whose moved formula would leave the
// sheet, loses its formula and is counted as kept as a value. Afterwards no
// formula of the table is shared.
void resolveSharedFormulas(Table& table);

}  // namespace workbook
