/*
 * Lays out one record as JSON, either as an indented list element or as a compact line. The
 * constructors settle the keys from the header and append() picks each key's column, so a record
 * needs as many fields as that header. If a field cannot be written, append() returns the error
 * and leaves the partial row in `out`.
 */
#include "converter/records/row_layouts.h"

#include "converter/value/json_writer.h"

#include <algorithm>

namespace converter {

namespace {

// A field inside a JSON row: a string, null for an absent value, else its compact JSON.
Status appendRowField(std::string& out, const Value& v) {
  if (v.kind() == Value::Kind::String) {
    appendJSONString(out, v.asString());
    return {};
  }
  if (v.isAbsent()) {
    out += "null";
    return {};
  }
  return appendCompactJSON(out, v);
}

}  // namespace

RowsJSONLayout::RowsJSONLayout(std::span<const std::string_view> header) : keys_(recordKeys(header)) {
  // The text before a value is the same in every row, so it is built once per key; the separator
  // is part of it from the second key on.
  for (size_t k = 0; k < keys_.size(); ++k) {
    std::string p = k ? ",\n    " : "\n    ";  // "    \"key\": " with the separator before it
    appendJSONString(p, keys_[k].name);
    p += ": ";
    prefixes_.push_back(std::move(p));
  }
}

Status RowsJSONLayout::append(std::string& out, std::span<const Value> rec, bool first) const {
  out += first ? "  {" : ",\n  {";
  for (size_t k = 0; k < keys_.size(); ++k) {
    out += prefixes_[k];
    QV_TRY(appendRowField(out, rec[keys_[k].column]));
  }
  // A header without names gives {} on one line, with no line feed inside.
  out += keys_.empty() ? "}" : "\n  }";
  return {};
}

RowsNDJSONLayout::RowsNDJSONLayout(std::span<const std::string_view> header) : keys_(recordKeys(header)) {
}

Status RowsNDJSONLayout::append(std::string& out, std::span<const Value> rec) const {
  out += '{';
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (k) out += ',';
    appendJSONString(out, keys_[k].name);
    out += ':';
    QV_TRY(appendRowField(out, rec[keys_[k].column]));
  }
  out += "}\n";
  return {};
}

}  // namespace converter
