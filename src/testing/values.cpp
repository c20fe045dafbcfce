/*
 * Copies the braced items into a vector, in the order written, and has the builder's document make
 * the list or object from it.
 */
#include "testing/values.h"

#include <vector>

namespace testing_support {

converter::Value ValueBuilder::list(std::initializer_list<converter::Value> items) {
  std::vector<converter::Value> v(items);
  return doc.list(v);
}

converter::Value ValueBuilder::obj(std::initializer_list<std::pair<std::string_view, converter::Value>> members) {
  std::vector<converter::Member> v;
  for (const auto& [key, value] : members) v.push_back({key, value});
  return doc.object(v);
}

}  // namespace testing_support
