// The cells of one sheet, row by row, the one cell model every workbook
// reader fills: each cell's type, value, number-format code and displayed
// text. Only non-empty cells are stored, each with its column, so gaps cost
// nothing. Texts stay valid as long as the table does.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace workbook {

enum class CellType : uint8_t { Empty, Number, Text, Boolean, Error };

// The most cells the workbook readers store for one read, over all its
// sheets (24 bytes each, their texts apart); a writer that costs more per
// cell asks for fewer.
inline constexpr size_t kMaxReadCells = size_t{1} << 24;

// One cell as readers hand it in and writers take it out.
struct SheetCell {
  CellType type = CellType::Empty;
  // Number: the value; dates and times are serial days in the 1900 date
  // system whatever the workbook's own. Boolean: 1 or 0.
  double number = 0;
  // What the application shows: the number format applied to a number,
  // TRUE or FALSE, the error's text ("#DIV/0!"), a string as it stands.
  std::string_view text;
  // Index of the cell's number-format code in the table (0 is General).
  uint32_t format = 0;
};

// A cell's formula, kept when a reader is asked for formulas (for a
// workbook target): its text in OOXML's A1 form without "=", whatever the
// workbook it came from.
struct CellFormula {
  uint32_t row = 0, column = 0;  // the cell, from 0 (its row in the table)
  std::string text;
  // A shared formula's number in its sheet, -1 for none: the first cell of
  // the group holds the text, the others none until the reader resolves them.
  int64_t shared = -1;
  // An array formula's extent from this cell (rows and columns), 0 for none.
  uint32_t arrayRows = 0, arrayColumns = 0;
};

// How a sheet is laid out, kept with its formulas for a workbook target:
// column widths (in characters of the default font, as OOXML gives them),
// merged ranges and the rows and columns frozen at the top and left.
struct SheetLayout {
  struct Width {
    uint32_t first, last;  // columns from 0
    double width;
  };
  struct Merge {
    uint32_t firstRow, firstColumn, lastRow, lastColumn;  // from 0
  };
  // The most widths and merged ranges kept for one sheet.
  static constexpr size_t kMaxEntries = size_t{1} << 16;
  std::vector<Width> widths;
  std::vector<Merge> merges;
  uint32_t frozenRows = 0, frozenColumns = 0;
  void addWidth(Width w) {
    if (widths.size() < kMaxEntries && w.first <= w.last && w.width >= 0 && w.width <= 255) widths.push_back(w);
  }
  void addMerge(Merge m) {
    if (merges.size() < kMaxEntries && m.firstRow <= m.lastRow && m.firstColumn <= m.lastColumn &&
        (m.firstRow != m.lastRow || m.firstColumn != m.lastColumn))
      merges.push_back(m);
  }
};

class Table {
 public:
  // The longest text a cell holds: 512 MiB less one byte.
  static constexpr size_t kMaxCellText = (size_t{1} << 29) - 1;

  Table();
  Table(Table&&) noexcept = default;
  Table& operator=(Table&&) noexcept = default;

  size_t rowCount() const { return rowStarts_.size(); }
  // The columns of row `row` up to its last non-empty cell (0 for an empty row).
  size_t rowWidth(size_t row) const;
  // Sets `out` to exactly `width` texts of row `row`: missing cells are empty
  // texts, cells at or past `width` are left out.
  void rowTexts(size_t row, size_t width, std::vector<std::string_view>& out) const;
  // The same as whole cells; missing cells are Empty.
  void rowCells(size_t row, size_t width, std::vector<SheetCell>& out) const;

  // The index of number-format code `code`, added when new; General (or the
  // empty code) is 0, and so is any code past the 65,535th of a table.
  uint32_t formatIndex(std::string_view code);
  const std::string& formatCode(uint32_t index) const { return formats_[index < formats_.size() ? index : 0]; }
  size_t formatCount() const { return formats_.size(); }

  // Appends an empty row.
  void addRow() { rowStarts_.push_back(cells_.size()); }
  // Adds a text cell holding a copy of `text` to the last row at `column`,
  // which must be past its last cell and below 65,536. Cells with empty
  // texts are not stored; a text longer than kMaxCellText is refused ("too
  // large: cell text of N bytes (at most 536870911)") and nothing is added.
  // REQUIRES: a row was added.
  Status addCell(uint32_t column, std::string_view text) { return addCell(column, SheetCell{CellType::Text, 0, text, 0}); }
  // Adds `cell` with a copy of its text.
  Status addCell(uint32_t column, const SheetCell& cell);
  // Adds `cell` without copying its text; the caller keeps it alive (see keepAlive).
  Status addCellView(uint32_t column, const SheetCell& cell);
  Status addCellView(uint32_t column, std::string_view text) { return addCellView(column, SheetCell{CellType::Text, 0, text, 0}); }
  // A copy of `text` the table keeps, for cells added with addCellView to show.
  std::string_view keepText(std::string_view text) { return copyText(text); }
  // Keeps `owner` (what views added with addCellView point into) alive with the table.
  void keepAlive(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  // Appends the rows of `piece` after this table's: its texts copied, the
  // views it holds kept as they are (and what they point into kept alive),
  // its format codes given this table's indexes, its formulas moved to the
  // rows they now stand in, those without a result counted.
  void appendRows(Table&& piece);
  // Removes rows from the end until `count` remain.
  void truncateRows(size_t count);
  // The last column of the last row, or -1 when that row has no cell.
  int64_t lastColumn() const;
  // Bytes of text of the cells added so far, copied or not (a text that
  // many cells show counts once for each), and the cells stored.
  size_t textBytes() const { return textBytes_; }
  size_t cellCount() const { return cells_.size(); }
  // Formula cells the reader found without a stored result (left empty: no
  // formula is evaluated here), counted by the reader.
  size_t formulasWithoutResult() const { return formulasWithoutResult_; }
  void countFormulasWithoutResult(size_t n) { formulasWithoutResult_ += n; }

  // The formulas kept, in the order the reader met them (row by row), and
  // the formulas it could not keep (their cells hold their values).
  std::vector<CellFormula>& formulas() { return formulas_; }
  const std::vector<CellFormula>& formulas() const { return formulas_; }
  // Adds a formula of the cell at `column` of the last row. REQUIRES: a row was added.
  void addFormula(uint32_t column, CellFormula formula) {
    formula.row = static_cast<uint32_t>(rowStarts_.size() - 1);
    formula.column = column;
    formulaBytes_ += formula.text.size();
    formulas_.push_back(std::move(formula));
  }
  // Adds a formula of any cell; rows are added up to its own.
  void addFormulaAt(CellFormula formula) {
    while (rowStarts_.size() <= formula.row) addRow();
    formulaBytes_ += formula.text.size();
    formulas_.push_back(std::move(formula));
  }
  size_t formulaBytes() const { return formulaBytes_; }
  size_t formulasKeptAsValues() const { return formulasKeptAsValues_; }
  SheetLayout& layout() { return layout_; }
  const SheetLayout& layout() const { return layout_; }
  void countFormulasKeptAsValues(size_t n) { formulasKeptAsValues_ += n; }

 private:
  // 24 bytes a cell: the type sits in the top bits of the text's size.
  struct Stored {
    const char* data;
    double number;
    uint32_t sizeAndType;
    uint16_t column;
    uint16_t format;
    uint32_t size() const { return sizeAndType & kSizeMask; }
    CellType type() const { return static_cast<CellType>(sizeAndType >> 29); }
  };
  static constexpr uint32_t kSizeMask = static_cast<uint32_t>(kMaxCellText);

  // Cells in blocks of a fixed size, so a growing sheet never copies (or
  // holds twice) what it has read.
  class Cells {
   public:
    size_t size() const { return size_; }
    Stored& operator[](size_t i) { return blocks_[i >> kShift][i & kMask]; }
    const Stored& operator[](size_t i) const { return blocks_[i >> kShift][i & kMask]; }
    const Stored& back() const { return (*this)[size_ - 1]; }
    void push_back(const Stored& s) {
      if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique<Stored[]>(kMask + 1));
      (*this)[size_++] = s;
    }
    void shrink(size_t n) {
      if (n < size_) size_ = n;
    }

   private:
    static constexpr size_t kShift = 13;
    static constexpr size_t kMask = (size_t{1} << kShift) - 1;
    std::vector<std::unique_ptr<Stored[]>> blocks_;
    size_t size_ = 0;
  };

  std::string_view copyText(std::string_view text);
  size_t rowEnd(size_t row) const { return row + 1 < rowStarts_.size() ? rowStarts_[row + 1] : cells_.size(); }

  Cells cells_;
  std::vector<size_t> rowStarts_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<size_t> blockSizes_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t textBytes_ = 0;
  size_t formulasWithoutResult_ = 0;
  std::vector<CellFormula> formulas_;
  size_t formulaBytes_ = 0, formulasKeptAsValues_ = 0;
  SheetLayout layout_;
  std::vector<std::string> formats_;
  std::unordered_map<std::string, uint32_t> formatIndex_;
  std::vector<std::shared_ptr<const void>> owners_;
};

}  // namespace workbook
