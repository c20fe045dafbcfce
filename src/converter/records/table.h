// A table of text: a header record and data records that all have as many
// fields as the header. Fields are views; the text they point at belongs
// either to the caller (a table read from content the caller keeps) or to
// the table's own arena (text handed to keep()). Records are stored in
// blocks, so a table of millions of records grows without copying.
#pragma once

#include "converter/value/value.h"

#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace converter {

class Table {
 public:
  Table() = default;
  Table(Table&&) = default;
  Table& operator=(Table&&) = default;

  // Sets the header; its size fixes the number of fields of every record.
  void setHeader(std::span<const std::string_view> header);
  // REQUIRES: a header was set and fields.size() == columns().
  void addRecord(std::span<const std::string_view> fields);
  // Drops every record and kept text but keeps the header and the memory
  // the records took, so that refilling the table allocates nothing new.
  void clearRecords();
  // A copy of `text` that lives as long as the table.
  std::string_view keep(std::string_view text) { return arena_.copy(text); }

  // False until a header is set (an input without any record).
  bool hasHeader() const { return hasHeader_; }
  size_t columns() const { return header_.size(); }
  std::span<const std::string_view> header() const { return header_; }
  // The number of data records (the header not counted).
  size_t size() const { return count_; }
  std::span<const std::string_view> record(size_t i) const {
    // The first block is small, so that small tables stay small; every later one holds perBlock_ records.
    if (i < kFirstBlock) return {blocks_[0].get() + i * header_.size(), header_.size()};
    i -= kFirstBlock;
    return {blocks_[1 + i / perBlock_].get() + (i % perBlock_) * header_.size(), header_.size()};
  }

 private:
  static constexpr size_t kFirstBlock = 16;
  std::vector<std::string_view> header_;
  bool hasHeader_ = false;
  std::vector<std::unique_ptr<std::string_view[]>> blocks_;  // those in use, then spare ones
  size_t perBlock_ = 1;
  size_t count_ = 0;
  Arena arena_;
};

}  // namespace converter
