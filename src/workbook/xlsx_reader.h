// Office Open XML workbooks (.xlsx, .xlsm) read through the zip wrapper and
// the XML parser: open by path, sheet names in workbook order, every row of a sheet as
// displayed cell texts (number formats applied, formulas by their stored
// result), close. Sheet XML is streamed, never held whole; memory stays in
// proportion to the cell texts.
#pragma once

#include "base/error.h"
#include "workbook/table.h"
#include "zip/archive.h"

#include <memory>
#include <string>
#include <vector>

namespace workbook {

// How a long sheet (or shared strings part) may be spread over threads; the
// rows, and any error, are the same however it is read.
struct ReadOptions {
  // Long sheets cut into pieces parsed on every processor.
  bool pieces = true;
  // Pieces of about this many bytes of sheet XML, for sheets of at least minBytes.
  size_t pieceBytes = size_t{1} << 19;
  size_t minBytes = size_t{2} << 20;
  // When set, receives how many pieces the sheet was read in (0 for one parse).
  size_t* piecesRead = nullptr;
  // The most cells the sheets of one read may hold, and how many the sheets
  // read before this one hold: a sheet that would pass it is refused as it
  // reaches it ("too large: the sheets hold more than N cells (sheet S)").
  size_t maxCells = kMaxReadCells;
  size_t cellsBefore = 0;
  // Whether the cells' formulas are kept in the table (Table::formulas), for
  // a workbook target; they count toward the cells and the text bound.
  bool formulas = false;
};

// Whether the file at `path` begins as a compound document (the older
// binary .xls) does; false when it cannot be read.
bool isCompoundDocument(const std::string& path);

class XlsxWorkbook {
 public:
  // Opens the workbook at `path` and reads its sheet list, styles and shared
  // strings. A zip without a workbook part opens with no sheets. Errors name
  // the cause: "open PATH: not a zip archive", "unsupported workbook file
  // format" (the older compound-document .xls), "parsing xl/workbook.xml: ...".
  // `options` says how the shared strings may be read.
  static Expected<XlsxWorkbook> open(const std::string& path, const ReadOptions& options = {});
  // The same for the bytes of a workbook file held in memory.
  static Expected<XlsxWorkbook> fromMemory(std::string data, const ReadOptions& options = {});

  XlsxWorkbook(XlsxWorkbook&&) noexcept;
  XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;
  ~XlsxWorkbook();

  // The same for an archive already open.
  static Expected<XlsxWorkbook> fromArchive(zip::Archive&& archive, const ReadOptions& options = {});

  // Sheet names in workbook order.
  const std::vector<std::string>& sheetNames() const;

  // Every row of sheet `index` (in sheetNames order): each row runs to its
  // last non-empty cell, the rows to the last row that has one; empty rows
  // before it come back without cells. Errors name the cause ("cell
  // reference ZZZZZZ99999999 is out of range", "shared string 7 is out of
  // range (the workbook has 3)", "parsing xl/worksheets/sheet1.xml: ...").
  Expected<Table> readRows(size_t index, const ReadOptions& options = {}) const;

  // Releases the archive; later reads fail. Closing twice is harmless.
  void close();

 private:
  struct State;
  explicit XlsxWorkbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace workbook
