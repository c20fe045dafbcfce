// The cell texts of one sheet, row by row, held compactly: only non-empty
// cells are stored, each with its column, so gaps cost nothing. Texts stay
// valid as long as the table does.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace xlsx {

class Table {
 public:
  Table() = default;
  Table(Table&&) noexcept = default;
  Table& operator=(Table&&) noexcept = default;

  size_t rowCount() const { return rowStarts_.size(); }
  // The columns of row `row` up to its last non-empty cell (0 for an empty row).
  size_t rowWidth(size_t row) const;
  // Sets `out` to exactly `width` texts of row `row`: missing cells are empty
  // texts, cells at or past `width` are left out.
  void rowTexts(size_t row, size_t width, std::vector<std::string_view>& out) const;

  // Appends an empty row.
  void addRow() { rowStarts_.push_back(cells_.size()); }
  // Adds a copy of `text` to the last row at `column`, which must be past its
  // last cell. Empty texts are not stored. REQUIRES: a row was added.
  void addCell(uint32_t column, std::string_view text);
  // Adds `text` without copying it; the caller keeps it alive (see keepAlive).
  void addCellView(uint32_t column, std::string_view text);
  // Keeps `owner` (what views added with addCellView point into) alive with the table.
  void keepAlive(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  // Removes rows from the end until `count` remain.
  void truncateRows(size_t count);
  // The last column of the last row, or -1 when that row has no cell.
  int64_t lastColumn() const;
  // The non-empty cells held.
  size_t cellCount() const { return cells_.size(); }
  // Bytes of text copied into the table so far.
  size_t textBytes() const { return textBytes_; }

 private:
  struct Cell {
    const char* data;
    uint32_t size;
    uint32_t column;
  };
  std::string_view copyText(std::string_view text);

  std::vector<Cell> cells_;
  std::vector<size_t> rowStarts_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t textBytes_ = 0;
  std::vector<std::shared_ptr<const void>> owners_;
};

}  // namespace xlsx
