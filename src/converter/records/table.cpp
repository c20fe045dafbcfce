/*
 * Stores text records as views in separately allocated blocks, so adding one never moves those
 * before it. The header must be set first, since its width decides where a record starts in its
 * block and how many fit.
 */
#include "converter/records/table.h"

#include <algorithm>

namespace converter {

namespace {
constexpr size_t kFieldsPerBlock = 1 << 16;
}

void Table::setHeader(std::span<const std::string_view> header) {
  if (header.size() != header_.size()) blocks_.clear();  // spare blocks are sized for the old header
  header_.assign(header.begin(), header.end());
  hasHeader_ = true;
  // With 10 columns a later block holds 65536 / 10 = 6553 records. The max calls prevent a
  // division by zero and a block of no records.
  perBlock_ = std::max<size_t>(1, kFieldsPerBlock / std::max<size_t>(1, header_.size()));
}

void Table::addRecord(std::span<const std::string_view> fields) {
  // With 6553 records per block, record 16 is slot 0 of block 1 and record 6569 is slot 0 of block
  // 2.
  size_t slot = count_ < kFirstBlock ? count_ : (count_ - kFirstBlock) % perBlock_;
  const size_t block = count_ < kFirstBlock ? 0 : 1 + (count_ - kFirstBlock) / perBlock_;
  // After clearRecords() the block may still be there, and it is then refilled.
  if (slot == 0 && block == blocks_.size()) {
    size_t records = count_ < kFirstBlock ? kFirstBlock : perBlock_;
    blocks_.emplace_back(new std::string_view[records * std::max<size_t>(1, header_.size())]);
  }
  std::copy(fields.begin(), fields.end(), blocks_[block].get() + slot * header_.size());
  ++count_;
}

void Table::clearRecords() {
  count_ = 0;
  // Ends the life of text from keep(), so views of it must not be used afterwards.
  arena_ = Arena();
}

}  // namespace converter
