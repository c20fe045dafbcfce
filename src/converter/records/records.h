// The records view: a table of rows as every table-shaped writer reads it
// (delimited text, HTML tables, SQL statements, XML rows, JSON and NDJSON
// rows, workbooks). A view has header names and records of exactly as many
// fields, each field a generic value (a string for text sources). Tables of
// text, rows of objects and the sheets of a workbook each give one.
#pragma once

#include "converter/records/table.h"
#include "converter/value/value.h"

#include <span>
#include <string_view>
#include <vector>

namespace converter {

class Records {
 public:
  virtual ~Records() = default;
  virtual std::span<const std::string_view> header() const = 0;
  // The number of records (the header not counted).
  virtual size_t size() const = 0;
  // The fields of record `r`, exactly header().size() of them. The span and
  // what it points at stay valid until the next call. REQUIRES: r < size().
  virtual std::span<const Value> record(size_t r) = 0;
};

// The records of a table of text, each field a string.
class TableRecords final : public Records {
 public:
  explicit TableRecords(const Table& table) : table_(table), fields_(table.columns()) {}
  std::span<const std::string_view> header() const override { return table_.header(); }
  size_t size() const override { return table_.size(); }
  std::span<const Value> record(size_t r) override;

 private:
  const Table& table_;
  std::vector<Value> fields_;
};

// Rows of objects under a fixed header: each field the row's member of that
// name, or `missing` (absent unless given) when the row has none or its
// member is absent.
class ObjectRecords final : public Records {
 public:
  // REQUIRES: no name repeats in `header`.
  ObjectRecords(std::span<const Value> rows, std::vector<std::string_view> header, Value missing = Value::absent());
  std::span<const std::string_view> header() const override { return header_; }
  size_t size() const override { return rows_.size(); }
  std::span<const Value> record(size_t r) override;

 private:
  std::span<const Value> rows_;
  std::vector<std::string_view> header_;
  Value missing_;
  std::vector<size_t> order_;  // header positions in ascending byte order of the names
  std::vector<Member> sorted_;
  std::vector<Value> fields_;
};

// The keys of row objects made from a header: one per distinct name, in the
// order names first appear, each taking the rightmost column of that name.
struct RecordKey {
  std::string_view name;
  size_t column;
};
std::vector<RecordKey> recordKeys(std::span<const std::string_view> header);

// The text of a field in flat outputs: a string as it is, anything else in
// its default text form (built in `scratch`, so the view lasts as long as
// `scratch` is not changed).
std::string_view fieldText(const Value& v, std::string& scratch);

}  // namespace converter
