// The walk every value writer makes before it touches a file: does the value
// hold anything this writer refuses? One walk for all writers, which differ
// only in their rules; a container nested kMaxNesting deep is refused by all.
#pragma once

#include "converter/value/value.h"

#include <string_view>

namespace converter {

// `Rules` says what one writer refuses, as static members:
//   static bool scalar(const Value& v);       a scalar it cannot write
//   static bool key(std::string_view key);    an object key it cannot write
//   static constexpr bool kMappings;          every general mapping (else only
//                                             those with a list, object or
//                                             mapping as a key, the keys walked too)
// True when `v` (at nesting `depth`) holds something the writer refuses. A
// template so that each writer's walk is compiled with its rules inline.
template <typename Rules>
bool refusedBy(const Value& v, int depth) {
  switch (v.kind()) {
    case Value::Kind::List:
      if (v.items().empty()) return false;
      if (depth >= kMaxNesting) return true;
      for (const Value& item : v.items()) {
        if (refusedBy<Rules>(item, depth + 1)) return true;
      }
      return false;
    case Value::Kind::Object:
      if (v.members().empty()) return false;
      if (depth >= kMaxNesting) return true;
      for (const Member& m : v.members()) {
        if (Rules::key(m.key) || refusedBy<Rules>(m.value, depth + 1)) return true;
      }
      return false;
    case Value::Kind::Mapping:
      if constexpr (Rules::kMappings) {
        return true;
      } else {
        if (v.pairs().empty()) return false;
        if (depth >= kMaxNesting) return true;
        for (const Pair& p : v.pairs()) {
          switch (p.key.kind()) {
            case Value::Kind::List:
            case Value::Kind::Object:
            case Value::Kind::Mapping: return true;
            default: break;
          }
          if (refusedBy<Rules>(p.key, depth + 1) || refusedBy<Rules>(p.value, depth + 1)) return true;
        }
        return false;
      }
    default: return Rules::scalar(v);
  }
}

}  // namespace converter
