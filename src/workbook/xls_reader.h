// Excel 97-2003 workbooks (.xls): the compound-document container opened
// with libgsf, its workbook stream read by our own BIFF reader. BIFF8 (Excel
// 97 and later) and BIFF5/BIFF7 (Excel 5 and 95, strings in the workbook's
// code page) are read; older versions are refused. Records are streamed, so
// memory stays in proportion to the cells a sheet really holds, whatever its
// records claim.
#pragma once

#include "base/error.h"
#include "workbook/table.h"

#include <memory>
#include <string>
#include <vector>

namespace workbook {

class XlsWorkbook {
 public:
  // Opens the workbook at `path` (or held in `data`) and reads its sheet
  // list, formats and shared strings. Errors: "not a compound document: ...",
  // "no workbook stream in the compound document", "unsupported workbook
  // version", "workbook is password-protected", "workbook stream: ..." for
  // damaged records.
  static Expected<XlsWorkbook> open(const std::string& path);
  static Expected<XlsWorkbook> fromMemory(std::string data);
  // The same for the bytes of a workbook stream alone, without its container.
  static Expected<XlsWorkbook> fromWorkbookStream(std::string data);

  XlsWorkbook(XlsWorkbook&&) noexcept;
  XlsWorkbook& operator=(XlsWorkbook&&) noexcept;
  ~XlsWorkbook();

  // Worksheet names in workbook order (chart and module sheets left out).
  const std::vector<std::string>& sheetNames() const;
  // The cells of sheet `index`, rows in order as in XlsxWorkbook::readRows.
  // The sheets of one read hold at most `maxCells` cells, `cellsBefore` of
  // them in the sheets read before this one: "too large: the sheets hold
  // more than N cells (sheet S)"; the text of a sheet's cells is at most
  // 1 GiB, shared strings counted each time a cell shows them.
  // With `formulas`, the cells' formulas are kept too (Table::formulas),
  // decompiled to OOXML's form; those that cannot be are counted as kept as values.
  Expected<Table> readSheet(size_t index, size_t maxCells = kMaxReadCells, size_t cellsBefore = 0, bool formulas = false);

  struct State;

 private:
  explicit XlsWorkbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace workbook
