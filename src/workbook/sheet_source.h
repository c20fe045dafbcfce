// The workbooks the spreadsheet family reads, behind one door: XLSX (and
// XLSM), XLS and ODS, told apart by their content, each giving its sheets
// in workbook order as tables of the one cell model.
#pragma once

#include "base/error.h"
#include "workbook/table.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace workbook {

class SheetSource {
 public:
  virtual ~SheetSource() = default;
  // Called for each sheet read, in order, with its name and cells (which the
  // callee may take). An error it returns stops the reading and is returned
  // unchanged.
  using SheetFn = std::function<Status(const std::string& name, Table& table)>;
  // Which sheets a read takes, by their place from 0 and their name; the
  // others are skipped unread.
  using SheetPick = std::function<bool(size_t index, const std::string& name)>;
  // Reads the first `count` sheets (all of them when there are fewer), of
  // them only those `pick` takes when it is given. A first sheet without a
  // name is handed over without being read. With `names`, it is set to the
  // names of every sheet of the workbook in order, those not read as well
  // (an ODS document is then parsed to its end, the cells of the sheets not
  // read skipped).
  virtual Status readSheets(size_t count, const SheetFn& onSheet, std::vector<std::string>* names = nullptr,
                            const SheetPick& pick = {}) = 0;
};

// Opens the workbook at `path`: a compound document is read as XLS, a zip
// whose mimetype or manifest says OpenDocument as ODS, any other zip as XLSX.
// The sheets of one readSheets hold at most `maxCells` cells together; a
// sheet that would pass it is refused before its cells are stored. With
// `formulas`, the tables keep their cells' formulas too (Table::formulas),
// each counted as a cell of its own.
Expected<std::unique_ptr<SheetSource>> openWorkbook(const std::string& path, size_t maxCells = kMaxReadCells,
                                                    bool formulas = false);

}  // namespace workbook
