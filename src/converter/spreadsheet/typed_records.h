// The records of a sheet with every cell as the value it holds, for the
// targets that keep types (JSON, YAML, TOML, NDJSON, XML, SQL): numbers as numbers at
// their full value (whole ones as integers), booleans as booleans, numbers whose format shows a date
// or a time of day as date-times (TOML and YAML write them natively, JSON as
// ISO 8601 text), errors and texts as text, empty cells absent (null, or
// left out by TOML).
#pragma once

#include "converter/records/records.h"
#include "converter/value/value.h"
#include "workbook/table.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

class TypedSheetRecords final : public Records {
 public:
  // The rows of `table` from `first` on, each padded with empty cells to the
  // header's width or cut to it. With `keepValues`, every record's values
  // stay valid as long as the records do (for writers that hold them all);
  // otherwise until the next call of record(). With `timesAsText`, a time
  // of day is its ISO 8601 text ("12:00:00") rather than a date-time.
  TypedSheetRecords(const workbook::Table& table, size_t first, std::span<const std::string_view> header, bool keepValues,
                    bool timesAsText = false);
  std::span<const std::string_view> header() const override { return header_; }
  size_t size() const override { return table_.rowCount() > first_ ? table_.rowCount() - first_ : 0; }
  std::span<const Value> record(size_t r) override;

 private:
  enum class Shown : uint8_t { kNumber, kDate, kTime, kDateTime };
  Value valueOf(const workbook::SheetCell& cell);

  const workbook::Table& table_;
  size_t first_;
  std::span<const std::string_view> header_;
  bool keep_, timesAsText_;
  std::vector<Shown> shown_;  // by number-format index
  std::vector<workbook::SheetCell> cells_;
  std::vector<Value> fields_;
  std::deque<DateTime> dates_;     // what the date-time values point at
  std::deque<std::string> texts_;  // and the times of day as text
};

}  // namespace converter
