/*
 * Stores a table's cells in one flat list, with the index of each row's first cell kept apart, so
 * a row is the stretch between two starts. Texts are pointers, either into blocks the table grows
 * itself or into memory held elsewhere, and format codes are kept once and referred to by a 16-bit
 * index. Cells of a row must be added by ascending column, because the width and the row reads
 * rely on that order. Tables built in pieces are joined by appendRows, which renumbers what was
 * relative to the piece.
 */
#include "workbook/table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace workbook {

namespace {
// Text blocks grow from the first size to the last, so a small table (or a
// piece of a sheet) holds little it does not use.
constexpr size_t kFirstBlockSize = 1 << 16;
constexpr size_t kBlockSize = 1 << 20;

// True for the empty code and for "general" in any case; the length check also keeps the index
// inside the literal.
bool isGeneralCode(std::string_view code) {
  if (code.size() != 7 && !code.empty()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(code[i])) != "general"[i]) return false;
  }
  return true;
}
}  // namespace

// Index 0 is the General format from the start, which lets formatIndex and addCellView fall back
// to 0.
Table::Table() : formats_{std::string()} {}

// Takes the last cell's column plus one, so cells in columns 0 and 4 give a width of 5.
size_t Table::rowWidth(size_t row) const {
  const size_t begin = rowStarts_[row];
  const size_t end = rowEnd(row);
  return begin == end ? 0 : size_t{cells_[end - 1].column} + 1;
}

// Columns without a cell stay empty views, and the loop stops at the first cell at or past width.
// The views point at the stored text and do not own it.
void Table::rowTexts(size_t row, size_t width, std::vector<std::string_view>& out) const {
  out.assign(width, std::string_view());
  const size_t end = rowEnd(row);
  for (size_t i = rowStarts_[row]; i < end && cells_[i].column < width; ++i) {
    out[cells_[i].column] = std::string_view(cells_[i].data, cells_[i].size());
  }
}

void Table::rowCells(size_t row, size_t width, std::vector<SheetCell>& out) const {
  out.assign(width, SheetCell());
  const size_t end = rowEnd(row);
  for (size_t i = rowStarts_[row]; i < end && cells_[i].column < width; ++i) {
    const Stored& s = cells_[i];
    out[s.column] = SheetCell{s.type(), s.number, std::string_view(s.data, s.size()), s.format};
  }
}

// Once 65536 codes are held, a new one becomes General, as its index would not fit the cell's 16
// bits; codes already known are still found.
uint32_t Table::formatIndex(std::string_view code) {
  if (isGeneralCode(code)) return 0;
  auto known = formatIndex_.find(std::string(code));
  if (known != formatIndex_.end()) return known->second;
  if (formats_.size() > 0xFFFF) return 0;
  formatIndex_.emplace(std::string(code), static_cast<uint32_t>(formats_.size()));
  formats_.emplace_back(code);
  return static_cast<uint32_t>(formats_.size() - 1);
}

// Earlier blocks are never moved or resized, so pointers into them stay valid. A text larger than
// the next block gets one of its own size: a first text of 100,000 bytes takes a block of exactly
// that, and the next block is then 200,000.
std::string_view Table::copyText(std::string_view text) {
  if (text.size() > left_) {
    const size_t grown = blockSizes_.empty() ? kFirstBlockSize : std::min(kBlockSize, blockSizes_.back() * 2);
    const size_t size = std::max(grown, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    blockSizes_.push_back(size);
    next_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(next_, text.data(), text.size());
  std::string_view copy(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return copy;
}

namespace {
Status tooLongText(size_t size) {
  return kindError(ErrorKind::kTooLarge, "too large: cell text of {} bytes (at most {})", size, Table::kMaxCellText);
}
}  // namespace

// Repeats the checks of addCellView before copying, so a cell that is dropped or refused takes no
// block space.
Status Table::addCell(uint32_t column, const SheetCell& cell) {
  if (cell.text.empty() || cell.type == CellType::Empty || column > 0xFFFF) return {};
  if (cell.text.size() > kMaxCellText) return tooLongText(cell.text.size());
  SheetCell copy = cell;
  copy.text = copyText(cell.text);
  return addCellView(column, copy);
}

// Stores only the pointer, so the text must outlive the table's use of it. Empty cells and columns
// past 65535 are dropped without an error.
Status Table::addCellView(uint32_t column, const SheetCell& cell) {
  if (cell.text.empty() || cell.type == CellType::Empty || column > 0xFFFF) return {};
  if (cell.text.size() > kMaxCellText) return tooLongText(cell.text.size());
  // The length takes the low 29 bits and the type the top 3: type value 2 with 5 bytes is
  // 0x40000005. This holds only while lengths stay below 2^29 and types below 8.
  cells_.push_back({cell.text.data(), cell.number, static_cast<uint32_t>(cell.text.size()) | static_cast<uint32_t>(cell.type) << 29,
                    static_cast<uint16_t>(column), static_cast<uint16_t>(cell.format < formats_.size() ? cell.format : 0)});
  textBytes_ += cell.text.size();
  return {};
}

void Table::appendRows(Table&& piece) {
  std::vector<uint16_t> formats(piece.formats_.size());
  // Maps the piece's format indexes to this table's, as the same code may stand at a different
  // index in each.
  for (size_t i = 0; i < formats.size(); ++i) formats[i] = static_cast<uint16_t>(formatIndex(piece.formats_[i]));
  const size_t first = cells_.size();
  const auto rowsBefore = static_cast<uint32_t>(rowStarts_.size());
  for (size_t start : piece.rowStarts_) rowStarts_.push_back(first + start);
  // The block of the piece that held the last text copied: most hold one.
  size_t block = 0;
  // Tells whether a text lies in one of the piece's blocks. Addresses are compared as integers
  // because ordering pointers into different arrays is unspecified.
  auto owned = [&](const char* data) {
    const auto at = reinterpret_cast<uintptr_t>(data);
    for (size_t tries = 0; tries < piece.blocks_.size(); ++tries, block = (block + 1) % piece.blocks_.size()) {
      const auto begin = reinterpret_cast<uintptr_t>(piece.blocks_[block].get());
      if (at >= begin && at < begin + piece.blockSizes_[block]) return true;
    }
    return false;
  };
  for (size_t i = 0; i < piece.cells_.size(); ++i) {
    Stored s = piece.cells_[i];
    // Texts in the piece's blocks are copied, since those blocks go with the piece; other texts
    // keep their pointers, and the piece's owners are taken over below.
    if (!piece.blocks_.empty() && owned(s.data)) s.data = copyText(std::string_view(s.data, s.size())).data();
    s.format = formats[s.format];
    cells_.push_back(s);
    textBytes_ += s.size();
  }
  for (auto& owner : piece.owners_) owners_.push_back(std::move(owner));
  formulasWithoutResult_ += piece.formulasWithoutResult_;
  formulasKeptAsValues_ += piece.formulasKeptAsValues_;
  formulaBytes_ += piece.formulaBytes_;
  for (CellFormula& f : piece.formulas_) {
    f.row += rowsBefore;
    formulas_.push_back(std::move(f));
  }
  // The layout's places are the sheet's own, wherever the piece stood.
  for (const SheetLayout::Width& w : piece.layout_.widths) layout_.addWidth(w);
  for (const SheetLayout::Merge& m : piece.layout_.merges) layout_.addMerge(m);
  // A piece without frozen panes leaves the earlier setting alone; of several with them, the last
  // appended wins.
  if (piece.layout_.frozenRows > 0 || piece.layout_.frozenColumns > 0) {
    layout_.frozenRows = piece.layout_.frozenRows;
    layout_.frozenColumns = piece.layout_.frozenColumns;
  }
  // Must stay last: it releases the blocks the texts were copied from and leaves the piece an
  // empty table.
  piece = Table();
}

void Table::truncateRows(size_t count) {
  if (count >= rowStarts_.size()) return;
  // The start of the first dropped row is the number of cells kept, so it is read before resize
  // removes it. With starts 0, 3, 5 and a count of 2, five cells stay.
  cells_.shrink(rowStarts_[count]);
  rowStarts_.resize(count);
  std::erase_if(formulas_, [&](const CellFormula& f) { return f.row >= count; });
}

// Looks at the last row only, and gives -1 when there is no row or that row has no cells.
int64_t Table::lastColumn() const {
  if (rowStarts_.empty() || rowStarts_.back() == cells_.size()) return -1;
  return cells_.back().column;
}

}  // namespace workbook
