#include "converter/data/xml_reader.h"

#include "converter/data/data.h"
#include "text/white_space.h"

// The library is built with DTD support; its header declares the entity
// expansion bounds only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace converter {

namespace {

// How deep containers may nest in the value (the writers' bound).
constexpr int kMaxValueNesting = kMaxNesting;
// Entity expansion may not grow the document more than this many times
// once it has produced this many bytes (expat's own defaults, made explicit).
constexpr float kMaxAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 8ull << 20;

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
  std::unordered_map<std::string_view, size_t> groupOf;
  std::string text;
};

class Builder {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<Builder*>(self)->start(name, atts);
  }
  static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<Builder*>(self)->end(); }
  static void XMLCALL onText(void* self, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(self);
    if (!b->stack_.empty()) b->stack_.back().text.append(s, static_cast<size_t>(len));
  }

  bool tooDeep() const { return tooDeep_; }
  std::optional<Value> result() const { return tooDeep_ ? std::nullopt : result_; }
  void setParser(XML_Parser p) { parser_ = p; }

 private:
  void start(const XML_Char* name, const XML_Char** atts) {
    // Every open element adds at least one level of nesting.
    if (stack_.size() >= static_cast<size_t>(kMaxValueNesting)) {
      tooDeep_ = true;
      XML_StopParser(parser_, XML_FALSE);
      return;
    }
    Frame& f = stack_.emplace_back();
    f.name = doc_.arena.copy(name);
    for (size_t i = 0; atts[i]; i += 2) {
      std::string key = std::string("@") + atts[i];
      f.attributes.push_back({doc_.arena.copy(key), doc_.string(atts[i + 1])});
    }
  }

  void end() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Value v;
    int nesting = 0;
    if (f.attributes.empty() && f.children.empty()) {
      if (!f.text.empty()) v = doc_.string(f.text);
    } else {
      std::vector<Member> members = std::move(f.attributes);
      for (const ChildGroup& g : f.children) {
        bool single = g.values.size() == 1;
        members.push_back({g.name, single ? g.values[0] : doc_.list(g.values)});
        nesting = std::max(nesting, g.nesting + (single ? 0 : 1));
      }
      ++nesting;
      std::string_view text = trimSpace(f.text);
      if (!text.empty()) members.push_back({"#text", doc_.string(text)});
      // Keys and strings are already in the arena; only the member array is new.
      Member* m = doc_.arena.allocateArray<Member>(members.size());
      std::copy(members.begin(), members.end(), m);
      v = Value::objectRef({m, members.size()});
    }
    if (stack_.empty()) {
      if (nesting + 1 > kMaxValueNesting) tooDeep_ = true;
      Member* root = doc_.arena.allocateArray<Member>(1);
      root[0] = {f.name, v};
      result_ = Value::objectRef({root, 1});
      return;
    }
    Frame& parent = stack_.back();
    auto [it, fresh] = parent.groupOf.emplace(f.name, parent.children.size());
    if (fresh) parent.children.push_back({f.name, {}});
    ChildGroup& group = parent.children[it->second];
    group.values.push_back(v);
    group.nesting = std::max(group.nesting, nesting);
  }

  Document& doc_;
  XML_Parser parser_ = nullptr;
  std::vector<Frame> stack_;
  std::optional<Value> result_;
  bool tooDeep_ = false;
};

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

std::optional<Value> readXML(Document& doc, std::string_view content) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return std::nullopt;
  XML_Parser p = parser.get();
  // No external entity is ever read: no handler for them, no parameter entities.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification) ||
      !XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold))
    return std::nullopt;
  Builder builder(doc);
  builder.setParser(p);
  XML_SetUserData(p, &builder);
  XML_SetElementHandler(p, &Builder::onStart, &Builder::onEnd);
  XML_SetCharacterDataHandler(p, &Builder::onText);

  // expat takes lengths as int: feed large content in pieces.
  constexpr size_t kPiece = 1 << 30;
  do {
    size_t n = std::min(content.size(), kPiece);
    bool last = n == content.size();
    if (XML_Parse(p, content.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
      return std::nullopt;
    content.remove_prefix(n);
  } while (!content.empty());
  return builder.result();
}

Status convertXML(std::string_view content, const std::string& output, const std::string& target,
                  std::string_view name) {
  Document doc;
  std::optional<Value> value = readXML(doc, content);
  if (!value) {
    Member fallback[] = {{"xml_content", doc.string(content)}};
    value = doc.object(fallback);
  }
  return writeData(*value, output, target, {.name = name, .textFields = true});
}

}  // namespace converter
