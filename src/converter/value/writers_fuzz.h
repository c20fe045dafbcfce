// Shared by the data fuzz targets: feeds a value that a reader produced to
// every writer in memory and checks that the JSON and YAML texts read back
// as the same data and that the TOML text is valid TOML. Aborts on a mismatch.
#pragma once

#include "converter/value/json_reader.h"
#include "converter/value/json_writer.h"
#include "converter/value/text_output.h"
#include "converter/value/toml_reader.h"
#include "converter/value/toml_writer.h"
#include "converter/value/yaml_reader.h"
#include "converter/value/yaml_writer.h"
#include "text/utf8.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace converter::fuzzing {

inline bool isNumeric(const Value& v) {
  return v.kind() == Value::Kind::Integer || v.kind() == Value::Kind::Unsigned || v.kind() == Value::Kind::Number;
}

// Call this only for values that pass isNumeric: the default branch reads the payload as a double
// without checking the kind.
inline double numeric(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Integer: return double(v.asInt());
    case Value::Kind::Unsigned: return double(v.asUnsigned());
    default: return v.asNumber();
  }
}

// Equal as data: numbers by value whatever their kind, date-times as their text, objects regardless of order.
inline bool sameData(const Value& a, const Value& b) {
  if (isNumeric(a) && isNumeric(b)) {
    // Integers of one kind are compared exactly, since as doubles 9007199254740993 and
    // 9007199254740992 would be equal. Mixed kinds go through double, so an integer 1 matches a
    // number 1.0.
    if (a.kind() == b.kind() && a.kind() == Value::Kind::Integer) return a.asInt() == b.asInt();
    if (a.kind() == b.kind() && a.kind() == Value::Kind::Unsigned) return a.asUnsigned() == b.asUnsigned();
    double x = numeric(a), y = numeric(b);
    // NaN is unequal to itself, so a pair of NaNs needs its own test to count as the same data.
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  // The order of arguments matters: `a` is the value that was written and `b` the one read back,
  // where a date-time may have become a string.
  if (a.kind() == Value::Kind::DateTime && b.kind() == Value::Kind::String) return a.asDateTime().rfc3339() == b.asString();
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Absent: return true;
    case Value::Kind::Boolean: return a.asBool() == b.asBool();
    case Value::Kind::String: return a.asString() == b.asString();
    case Value::Kind::List: {
      if (a.items().size() != b.items().size()) return false;
      for (size_t i = 0; i < a.items().size(); ++i) {
        if (!sameData(a.items()[i], b.items()[i])) return false;
      }
      return true;
    }
    case Value::Kind::Object: {
      if (a.members().size() != b.members().size()) return false;
      for (const Member& m : a.members()) {
        bool found = false;
        for (const Member& n : b.members()) {
          // Keys are distinct within an object, so the first match settles the result. With equal
          // sizes, finding each key of `a` in `b` also means that `b` has no extra keys.
          if (n.key == m.key) { found = sameData(m.value, n.value); break; }
        }
        if (!found) return false;
      }
      return true;
    }
    case Value::Kind::Mapping: {
      if (a.pairs().size() != b.pairs().size()) return false;
      for (const Pair& p : a.pairs()) {
        bool found = false;
        for (const Pair& q : b.pairs()) {
          // The kinds of the keys must match too, because sameData takes 1 and 1.0 as equal while
          // a mapping may hold both as separate keys. Without this test the search could stop at
          // the wrong pair.
          if (p.key.kind() == q.key.kind() && sameData(p.key, q.key)) { found = sameData(p.value, q.value); break; }
        }
        if (!found) return false;
      }
      return true;
    }
    default: return false;
  }
}

// True when some key or string is not valid UTF-8 (the JSON writer replaces such bytes).
inline bool hasInvalidText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return !text::isValidUtf8(v.asString());
    case Value::Kind::List:
      for (const Value& item : v.items()) {
        if (hasInvalidText(item)) return true;
      }
      return false;
    case Value::Kind::Object:
      for (const Member& m : v.members()) {
        if (!text::isValidUtf8(m.key) || hasInvalidText(m.value)) return true;
      }
      return false;
    case Value::Kind::Mapping:
      for (const Pair& p : v.pairs()) {
        if (hasInvalidText(p.key) || hasInvalidText(p.value)) return true;
      }
      return false;
    default: return false;
  }
}

// Does not return, which is why callers may dereference the parse result right after checking it.
inline void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n--- text ---\n%s\n------------\n", what, text.c_str());
  std::abort();
}

inline void exerciseWriters(const Value& v) {
  // A writer may refuse a value, which is no failure; only text it did produce is checked.
  if (auto json = toJSON(v)) {
    Document doc;
    auto back = parseJSON(doc, *json);
    if (!back) fail(("JSON output does not read back: " + back.error().text()).c_str(), *json);
    // Replaced bytes make the strings differ, so with invalid text the output only has to parse.
    if (!hasInvalidText(v) && !sameData(v, *back)) fail("JSON output reads back as other data", *json);
  }
  // The result and text are dropped; this call only runs the compact writer on the value.
  std::string compact;
  (void)appendCompactJSON(compact, v);
  if (auto yaml = toYAML(v)) {
    Document doc;
    auto back = parseYAML(doc, *yaml);
    if (!back) fail(("YAML output does not read back: " + back.error().text()).c_str(), *yaml);
    // There is no exception for invalid text here: parseYAML refuses input that is not UTF-8, so
    // the writer has to represent such strings in a way that reads back unchanged.
    if (!sameData(v, *back)) fail("YAML output reads back as other data", *yaml);
  }
  std::string toml;
  // The writer runs for every kind of root, but only an object's text is read back, as a TOML
  // document is a table at its top. The data itself is not compared.
  if (appendTOML(toml, v) && v.kind() == Value::Kind::Object) {
    Document doc;
    auto back = parseTOML(doc, toml);
    if (!back) fail(("TOML output does not read back: " + back.error().text()).c_str(), toml);
  }
}

}  // namespace converter::fuzzing
