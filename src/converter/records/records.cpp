/*
 * Presents text tables and object rows as spans of Values, and holds the helpers that choose
 * row-object keys and turn a field into text. Both views refill one vector on each record() call
 * and return a span over it, so a caller must finish with a row before asking for the next.
 * ObjectRecords sorts the header positions once and merges them with each row's sorted members.
 */
#include "converter/records/records.h"

#include <algorithm>
#include <map>

namespace converter {

std::span<const Value> TableRecords::record(size_t r) {
  auto rec = table_.record(r);
  for (size_t i = 0; i < rec.size(); ++i) fields_[i] = Value::stringRef(rec[i]);
  return fields_;
}

// `header_` is declared before `order_` and `fields_`, so it is already filled when their sizes
// are taken from it.
ObjectRecords::ObjectRecords(std::span<const Value> rows, std::vector<std::string_view> header, Value missing)
    : rows_(rows), header_(std::move(header)), missing_(missing), order_(header_.size()), fields_(header_.size()) {
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return header_[a] < header_[b]; });
}

std::span<const Value> ObjectRecords::record(size_t r) {
  const Value& row = rows_[r];
  // Walk the header in ascending order beside the row's members in the same order.
  sorted_.assign(row.members().begin(), row.members().end());
  std::sort(sorted_.begin(), sorted_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  auto next = sorted_.begin();
  for (size_t i : order_) {
    while (next != sorted_.end() && next->key < header_[i]) ++next;
    const bool found = next != sorted_.end() && next->key == header_[i] && !next->value.isAbsent();
    // Stored by header position, not by sorted position: for a header of b, a the walk handles a
    // first and puts it in fields_[1].
    fields_[i] = found ? next->value : missing_;
  }
  return fields_;
}

std::vector<RecordKey> recordKeys(std::span<const std::string_view> header) {
  std::vector<RecordKey> keys;
  std::map<std::string_view, size_t> seen;
  for (size_t i = 0; i < header.size(); ++i) {
    // On a repeat, `it->second` is the index of the existing key: for a, b, a the key a keeps its
    // first place and its column changes from 0 to 2.
    auto [it, fresh] = seen.emplace(header[i], keys.size());
    if (fresh) keys.push_back({header[i], i});
    else keys[it->second].column = i;
  }
  return keys;
}

std::string_view fieldText(const Value& v, std::string& scratch) {
  if (v.kind() == Value::Kind::String) return v.asString();
  scratch.clear();
  appendDefaultText(scratch, v);
  return scratch;
}

}  // namespace converter
