/*
 * Packs the rows into one flat array of cells, where rowStarts_ gives the index of each row's
 * first cell and a row ends where the next begins, the last at the end of cells_. Cells can join
 * only the last row, so rows are filled in order.
 */
#include "xlsx/table.h"

#include <algorithm>
#include <cstring>

namespace xlsx {

namespace {
constexpr size_t kBlockSize = 1 << 20;
}  // namespace

size_t Table::rowWidth(size_t row) const {
  const size_t begin = rowStarts_[row];
  const size_t end = row + 1 < rowStarts_.size() ? rowStarts_[row + 1] : cells_.size();
  // Cells at columns 0 and 4 give width 5. The cast comes before the addition, so the largest
  // uint32_t column cannot wrap to 0.
  return begin == end ? 0 : size_t{cells_[end - 1].column} + 1;
}

void Table::rowTexts(size_t row, size_t width, std::vector<std::string_view>& out) const {
  out.assign(width, std::string_view());
  const size_t begin = rowStarts_[row];
  const size_t end = row + 1 < rowStarts_.size() ? rowStarts_[row + 1] : cells_.size();
  // Stopping at the first column past `width` relies on columns ascending within a row.
  for (size_t i = begin; i < end && cells_[i].column < width; ++i) {
    out[cells_[i].column] = std::string_view(cells_[i].data, cells_[i].size);
  }
}

std::string_view Table::copyText(std::string_view text) {
  if (text.size() > left_) {
    const size_t size = std::max(kBlockSize, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(next_, text.data(), text.size());
  std::string_view copy(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  textBytes_ += text.size();
  return copy;
}

void Table::addCell(uint32_t column, std::string_view text) {
  if (text.empty()) return;
  addCellView(column, copyText(text));
}

void Table::addCellView(uint32_t column, std::string_view text) {
  if (text.empty()) return;
  cells_.push_back({text.data(), static_cast<uint32_t>(text.size()), column});
}

void Table::truncateRows(size_t count) {
  if (count >= rowStarts_.size()) return;
  // Runs before rowStarts_ shrinks, while entry `count` still exists.
  cells_.resize(rowStarts_[count]);
  rowStarts_.resize(count);
}

int64_t Table::lastColumn() const {
  if (rowStarts_.empty() || rowStarts_.back() == cells_.size()) return -1;
  return cells_.back().column;
}

}  // namespace xlsx
