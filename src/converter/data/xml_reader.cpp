/*
 * Builds a generic value from the parser's events and, for table targets, reshapes it into rows.
 * Builder keeps a stack with one Frame per open element: start pushes it, text adds to the top
 * one, and end pops it, makes its value and hands that to the parent, or makes it the result when
 * no parent is left. Names and strings are put in the Document's arena, so the value must not
 * outlive `doc`.
 */
#include "converter/data/xml_reader.h"

#include "text/white_space.h"
#include "xml/parser.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace converter {

namespace {

// How deep containers may nest in the value (the writers' bound). Every open
// element adds at least one level, so the parser refuses deeper elements.
constexpr int kMaxValueNesting = kMaxNesting;

// The children of one element, grouped by name in order of first appearance.
struct ChildGroup {
  std::string_view name;
  std::vector<Value> values;
  int nesting = 0;  // the deepest nesting of containers among the values
};

struct Frame {
  std::string_view name;
  std::vector<Member> attributes;
  std::vector<ChildGroup> children;
  // Gives the index in `children` of the group with a name. An index stays right when the vector
  // grows, where a pointer would not.
  std::unordered_map<std::string_view, size_t> groupOf;
  std::string text;
};

class Builder : public xml::Handler {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  // An element's text can arrive in several pieces, split by child elements for instance, so it is
  // only joined here and judged in end().
  void text(std::string_view s) override {
    if (!stack_.empty()) stack_.back().text.append(s);
  }

  std::optional<Value> result() const { return tooDeep_ ? std::nullopt : result_; }

  void start(std::string_view name, const char** atts) override {
    Frame& f = stack_.emplace_back();
    f.name = doc_.arena.copy(name);
    // `atts` alternates names and values and ends with a null pointer.
    for (size_t i = 0; atts[i]; i += 2) {
      std::string key = std::string("@") + atts[i];
      f.attributes.push_back({doc_.arena.copy(key), doc_.string(atts[i + 1])});
    }
  }

  // `nesting` counts the container levels of the value: 0 for a leaf, and for an object one more
  // than its deepest member, where a list adds a level of its own. In <r><b/><b/></r> the list is
  // 1, r's object 2 and the object around the root 3.
  void end(std::string_view) override {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Value v;
    int nesting = 0;
    if (f.attributes.empty() && f.children.empty()) {
      if (!f.text.empty()) v = doc_.string(f.text);
    } else {
      std::vector<Member> members = std::move(f.attributes);
      for (const ChildGroup& g : f.children) {
        // A name seen once stays a plain value, so the same element can be a list in one document
        // and a single value in another.
        bool single = g.values.size() == 1;
        members.push_back({g.name, single ? g.values[0] : doc_.list(g.values)});
        nesting = std::max(nesting, g.nesting + (single ? 0 : 1));
      }
      ++nesting;
      std::string_view text = text::trimSpace(f.text);
      if (!text.empty()) members.push_back({"#text", doc_.string(text)});
      // Keys and strings are already in the arena; only the member array is new.
      Member* m = doc_.arena.allocateArray<Member>(members.size());
      std::copy(members.begin(), members.end(), m);
      v = Value::objectRef({m, members.size()});
    }
    if (stack_.empty()) {
      // Lists can make the value deeper than the elements are, which the parser's depth limit does
      // not see. The flag makes result() give nothing.
      if (nesting + 1 > kMaxValueNesting) tooDeep_ = true;
      Member* root = doc_.arena.allocateArray<Member>(1);
      root[0] = {f.name, v};
      result_ = Value::objectRef({root, 1});
      return;
    }
    Frame& parent = stack_.back();
    // The index offered is the one a new group would get; when the name is already known, emplace
    // keeps the old index and `fresh` is false.
    auto [it, fresh] = parent.groupOf.emplace(f.name, parent.children.size());
    if (fresh) parent.children.push_back({f.name, {}});
    ChildGroup& group = parent.children[it->second];
    group.values.push_back(v);
    group.nesting = std::max(group.nesting, nesting);
  }

 private:
  Document& doc_;
  std::vector<Frame> stack_;
  std::optional<Value> result_;
  bool tooDeep_ = false;
};

}  // namespace

std::optional<Value> readXML(Document& doc, std::string_view content) {
  Builder builder(doc);
  if (!xml::parse(content, builder, {.maxDepth = kMaxValueNesting})) return std::nullopt;
  return builder.result();
}

// Anything but an object with one member is returned unchanged, and so is a root that holds only
// text: <a>1.50</a> stays one row with the column "a".
Value xmlRows(Document& doc, const Value& document) {
  if (document.kind() != Value::Kind::Object || document.members().size() != 1) return document;
  const Member& root = document.members()[0];
  std::string_view name;
  std::optional<std::span<const Value>> items;
  // The first repeated element, among the root's children or, failing that, deeper in document order.
  const auto find = [&](const auto& self, const Value& element, int depth) -> void {
    if (element.kind() != Value::Kind::Object || depth > kMaxNesting) return;
    // An element's own members are all checked before any is entered, so a list here wins over one
    // deeper in an earlier sibling: in <r><a><x/><x/></a><b/><b/></r> the rows are the b elements.
    for (const Member& m : element.members()) {
      if (m.value.kind() == Value::Kind::List) {
        name = m.key;
        items = m.value.items();
        return;
      }
    }
    for (const Member& m : element.members()) {
      self(self, m.value, depth + 1);
      if (items) return;
    }
  };
  find(find, root.value, 0);
  if (!items) {
    if (root.value.kind() == Value::Kind::Object) return root.value;  // its children: one row
    return document;
  }
  // Attributes name their columns without the "@" unless a child element of some item has that name.
  std::unordered_set<std::string_view> children;
  for (const Value& item : *items)
    if (item.kind() == Value::Kind::Object)
      for (const Member& m : item.members())
        if (!m.key.starts_with('@')) children.insert(m.key);
  std::vector<Value> rows;
  rows.reserve(items->size());
  std::vector<Member> members;
  for (const Value& item : *items) {
    if (item.kind() != Value::Kind::Object) {
      Member one[] = {{name, item}};
      rows.push_back(doc.object(one));
      continue;
    }
    // Renaming works on a copy of the members, which leaves `document` as it was. The choice holds
    // for all rows: if a single item has a child "id", the attribute stays "@id" in each of them.
    members.assign(item.members().begin(), item.members().end());
    for (Member& m : members)
      if (m.key.size() > 1 && m.key[0] == '@' && !children.count(m.key.substr(1))) m.key = m.key.substr(1);
    rows.push_back(doc.object(members));
  }
  return doc.list(rows);
}

Status convertXML(const DataReader& from, DataInput& in, const DataWriter* to) {
  Document doc;
  std::optional<Value> value = readXML(doc, in.content);
  if (!value) {
    Member fallback[] = {{"xml_content", doc.string(in.content)}};
    value = doc.object(fallback);
  }
  // A target without a writer is refused only here, after the content has been read.
  if (!to) return refusedTarget(from, in.target);
  return to->value(to->table ? xmlRows(doc, *value) : *value, in.output, in.source(true));
}

}  // namespace converter
