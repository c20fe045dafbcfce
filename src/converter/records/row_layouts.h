// The text of one record in each row-by-row output (indented JSON list
// elements, NDJSON lines, delimited lines), shared by the streaming writers
// and by the CSV path that lays out pieces of a large input on several
// threads, so both give the same bytes.
#pragma once

#include "base/error.h"
#include "converter/records/delimited.h"
#include "converter/records/records.h"
#include "converter/value/value.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// Each record as an element of the indented JSON row list (as writeJSON lays
// it out), under the sorted keys of the header (recordKeys).
class RowsJSONLayout {
 public:
  explicit RowsJSONLayout(std::span<const std::string_view> header);
  // Appends one element, after the separator unless it is the list's first.
  Status append(std::string& out, std::span<const Value> rec, bool first) const;

 private:
  std::vector<RecordKey> keys_;
  std::vector<std::string> prefixes_;
};

// Each record as one compact JSON object and a line feed, keys in ascending byte order.
class RowsNDJSONLayout {
 public:
  explicit RowsNDJSONLayout(std::span<const std::string_view> header);
  Status append(std::string& out, std::span<const Value> rec) const;

 private:
  std::vector<RecordKey> keys_;
};

// Each record as a delimited line (delimited.h), fields in their text form
// (fieldText), an absent value (null, or a member a row lacks) an empty field.
class DelimitedLayout {
 public:
  DelimitedLayout(char delimiter, size_t columns) : lines_(delimiter), fields_(columns), scratch_(columns) {}
  std::string_view header(std::span<const std::string_view> names) { return lines_.line(names); }
  // The line of `rec`, valid until the next call.
  std::string_view line(std::span<const Value> rec) {
    for (size_t i = 0; i < fields_.size(); ++i)
      fields_[i] = rec[i].isAbsent() ? std::string_view() : fieldText(rec[i], scratch_[i]);
    return lines_.line(fields_);
  }

 private:
  DelimitedLines lines_;
  std::vector<std::string_view> fields_;
  std::vector<std::string> scratch_;
};

}  // namespace converter
