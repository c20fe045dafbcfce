/*
 * Flattens nested rows by walking each one depth first and turning every leaf into a member keyed
 * by its column. One Flattener serves all rows: the current path and members start afresh with
 * each row, while the columns found so far are kept, so equal paths share a column across rows.
 * Names and members are placed in the document's arena, which lets the result outlive the
 * Flattener.
 */
#include "converter/records/flatten.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace converter {

namespace {

class Flattener {
 public:
  explicit Flattener(Document& doc) : doc_(doc) {}

  Value row(const Value& object) {
    members_.clear();
    path_.clear();
    name_.clear();
    walk(object);
    // The members are copied out because members_ is reused for the next row.
    Member* p = doc_.arena.allocateArray<Member>(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) new (&p[i]) Member(members_[i]);
    return Value::objectRef({p, members_.size()});
  }

  std::vector<std::string_view> header() && { return std::move(header_); }

 private:
  // Goes one step down by `key`, walks `v` there and comes back.
  void step(std::string_view key, const Value& v) {
    const size_t pathSize = path_.size(), nameSize = name_.size();
    const uint32_t n = static_cast<uint32_t>(key.size());
    // The path {"a": {"b": 1}} is stored as 1 a 1 b and the key "a.b" as 3 a.b, so they differ
    // although both are named a.b.
    path_.append(reinterpret_cast<const char*>(&n), sizeof n);  // segments told apart by their length
    path_.append(key);
    if (nameSize) name_ += '.';
    name_.append(key);
    walk(v);
    // Cutting back to the saved sizes lets the next sibling start from the same parent.
    path_.resize(pathSize);
    name_.resize(nameSize);
  }

  void walk(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Object:
        // Empty containers leave the switch and become leaves, so they still get a column.
        if (v.members().empty()) break;
        for (const Member& m : v.members()) step(m.key, m.value);
        return;
      case Value::Kind::List:
        if (v.items().empty()) break;
        for (size_t i = 0; i < v.items().size(); ++i) {
          // Room for the 20 digits of the largest 64-bit index.
          char digits[24];
          auto end = std::to_chars(digits, digits + sizeof digits, i + 1).ptr;
          step({digits, static_cast<size_t>(end - digits)}, v.items()[i]);
        }
        return;
      case Value::Kind::Mapping:
        if (v.pairs().empty()) break;
        for (const Pair& p : v.pairs()) {
          const std::string key = defaultText(p.key);
          step(key, p.value);
        }
        return;
      default: break;
    }
    leaf(v);
  }

  void leaf(const Value& v) {
    Value value = v;
    if (v.kind() == Value::Kind::Object || v.kind() == Value::Kind::Mapping) value = Value::stringRef("{}");
    if (v.kind() == Value::Kind::List) value = Value::stringRef("[]");
    members_.push_back({column(), value});
  }

  // The column of the current path, made when it is new.
  std::string_view column() {
    auto found = byPath_.find(path_);
    if (found != byPath_.end()) return header_[found->second];
    std::string name = name_;
    // With a.b and a.b_2 taken, another path named a.b tries a.b_2 and settles on a.b_3.
    for (int n = 2; byName_.count(name); ++n) name = name_ + "_" + std::to_string(n);
    // byName_ and the header hold views, so the text must be the arena's copy and not the local
    // string.
    const std::string_view kept = doc_.arena.copy(name);
    byName_.emplace(kept);
    byPath_.emplace(path_, header_.size());
    header_.push_back(kept);
    return kept;
  }

  Document& doc_;
  std::string path_, name_;
  std::vector<Member> members_;
  std::vector<std::string_view> header_;
  std::unordered_map<std::string, size_t> byPath_;
  std::unordered_set<std::string_view> byName_;
};

}  // namespace

FlatRows flattenRows(Document& doc, std::span<const Value> rows) {
  Flattener flattener(doc);
  FlatRows flat;
  flat.rows.reserve(rows.size());
  for (const Value& row : rows) flat.rows.push_back(flattener.row(row));
  // Taken last, since any row may still add columns.
  flat.header = std::move(flattener).header();
  return flat;
}

}  // namespace converter
