// Record lines of delimited text (CSV, TSV), shared by every writer of them:
// fields joined by the delimiter and a line feed; a field is quoted when it
// holds the delimiter, a quote or a line break, begins with white space, or
// is exactly "\."; quotes inside are doubled. A record of one empty field
// is written "" (an empty line would read as no record).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace converter {

class DelimitedLines {
 public:
  explicit DelimitedLines(char delimiter);

  // The line for `fields`, built in storage of this object; the view is
  // valid until the next call.
  std::string_view line(std::span<const std::string_view> fields);

 private:
  bool needsQuotes(std::string_view field) const;

  char delimiter_;
  bool special_[256] = {};  // bytes that force quotes
  std::string line_;
};

}  // namespace converter
