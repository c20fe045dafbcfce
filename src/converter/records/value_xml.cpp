/*
 * Writes a value tree as an XML document by recursion: element() opens a tag, and containers come
 * back to it for their contents, one level deeper. In an object, scalar members with an @ key
 * become attributes, a scalar #text member becomes the element's own text and the rest become
 * child elements. All of it is appended to one OutputText in call order, so whichever path opens a
 * tag must also end it before the next sibling starts.
 */
#include "converter/records/value_xml.h"

#include "converter/records/xml_names.h"
#include "converter/value/text_output.h"
#include "text/xml_text.h"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace converter {

namespace {

// An absent value counts as a scalar here, so the two tests below rule it out themselves.
bool isScalar(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
    case Value::Kind::Object:
    case Value::Kind::Mapping: return false;
    default: return true;
  }
}

// A lone @ would leave no attribute name, and a list or object has no attribute form, so such
// members become child elements.
bool isAttribute(const Member& m) { return m.key.size() > 1 && m.key[0] == '@' && isScalar(m.value) && !m.value.isAbsent(); }
bool isText(const Member& m) { return m.key == "#text" && isScalar(m.value) && !m.value.isAbsent(); }

class Writer {
 public:
  explicit Writer(OutputText& out) : out_(out) {}

  // Leaves the start tag open after its name, because object() may still add attributes and an
  // empty value ends the tag with a slash.
  void element(std::string_view name, const Value& v, int depth) {
    std::string& text = out_.text();
    indent(text, depth);
    const std::string tag = validXMLName(name);
    text += '<';
    text += tag;
    switch (v.kind()) {
      case Value::Kind::Object: return object(tag, v, depth);
      case Value::Kind::List:
      case Value::Kind::Mapping: {
        // An empty list or mapping leaves the switch for the self-closing form, as an absent value
        // does.
        if (childCount(v) == 0) break;
        text += ">\n";
        children(v, depth + 1);
        close(tag, depth, true);
        return;
      }
      case Value::Kind::Absent: break;
      default:
        text += '>';
        scalar(text, v);
        // No indent before the end tag, since the spaces would become part of the text.
        close(tag, depth, false);
        return;
    }
    text += "/>\n";
    out_.spillIfFull();
  }

 private:
  static size_t childCount(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::List: return v.items().size();
      case Value::Kind::Object: return v.members().size();
      case Value::Kind::Mapping: return v.pairs().size();
      default: return 0;
    }
  }

  static void indent(std::string& text, int depth) { text.append(static_cast<size_t>(depth) * 2, ' '); }

  void scalar(std::string& text, const Value& v) {
    if (v.kind() == Value::Kind::String) {
      text::appendXMLText(text, v.asString());
      return;
    }
    // One scratch string serves the whole tree. Its text is appended before any nested call can
    // overwrite it.
    scratch_.clear();
    appendDefaultText(scratch_, v);
    text::appendXMLText(text, scratch_);
  }

  void close(const std::string& tag, int depth, bool indented) {
    std::string& text = out_.text();
    if (indented) indent(text, depth);
    text += "</";
    text += tag;
    text += ">\n";
    out_.spillIfFull();
  }

  // The items of a list (or the pairs of a general mapping, named by their keys' text) inside an element.
  void children(const Value& v, int depth) {
    if (v.kind() == Value::Kind::List) {
      for (const Value& item : v.items()) element("item", item, depth);
      return;
    }
    for (const Pair& p : v.pairs()) member(defaultText(p.key), p.value, depth);
  }

  // A member: one element of its name, or one per item of a list.
  void member(std::string_view key, const Value& v, int depth) {
    // A key k with the list 1, 2 gives two k elements. An empty list goes on to element() and
    // gives one empty k, since repeating it zero times would lose the key. A list within the list
    // has its entries named item.
    if (v.kind() == Value::Kind::List && !v.items().empty()) {
      for (const Value& item : v.items()) element(key, item, depth);
      return;
    }
    element(key, v, depth);
  }

  // On entry the text ends in an unclosed start tag, so attributes are written during the first
  // pass while child elements are only collected.
  void object(const std::string& tag, const Value& v, int depth) {
    std::string& text = out_.text();
    std::unordered_set<std::string> attributes;
    std::vector<const Member*> asElements;
    const Member* ownText = nullptr;
    for (const Member& m : v.members()) {
      if (isAttribute(m)) {
        std::string name = validXMLName(m.key.substr(1));
        // Different keys can turn into the same valid name, and XML forbids repeating an attribute
        // in a tag, so a later one falls through and becomes a child element.
        if (attributes.insert(name).second) {
          text += ' ';
          text += name;
          text += "=\"";
          if (m.value.kind() == Value::Kind::String) {
            text::appendXMLAttribute(text, m.value.asString());
          } else {
            scratch_.clear();
            appendDefaultText(scratch_, m.value);
            text::appendXMLAttribute(text, scratch_);
          }
          text += '"';
          continue;
        }
      } else if (isText(m) && !ownText) {
        ownText = &m;
        continue;
      }
      asElements.push_back(&m);
    }
    if (!ownText && asElements.empty()) {
      text += "/>\n";
      out_.spillIfFull();
      return;
    }
    text += '>';
    if (ownText) scalar(text, ownText->value);
    // Own text with no child elements stays on one line, so no white space is added to it.
    if (asElements.empty()) return close(tag, depth, false);
    text += '\n';
    for (const Member* m : asElements) member(m->key, m->value, depth + 1);
    close(tag, depth, true);
  }

  OutputText& out_;
  std::string scratch_;
};

}  // namespace

Status writeXMLValue(const Value& v, const std::string& path) {
  OutputText out;
  out.text() += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Writer writer(out);
  if (v.kind() == Value::Kind::Object && v.members().size() == 1) {
    const Member& only = v.members()[0];
    // A list would repeat its element and give the document several roots, and an @ or #text key
    // names no element, so these go under a data root.
    if (only.value.kind() != Value::Kind::List && !only.key.starts_with('@') && only.key != "#text") {
      writer.element(only.key, only.value, 0);
      return out.writeTo(path);
    }
  }
  writer.element("data", v, 0);
  return out.writeTo(path);
}

}  // namespace converter
