// Test support: building generic data values in a few words.
#pragma once

#include "converter/value/value.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace testing_support {

// Lets a test write nested data as nested calls. Strings, lists and objects are made through doc,
// while numbers, booleans and null come from static functions of Value that do not involve doc;
// null() gives the absent value.
class ValueBuilder {
 public:
  converter::Document doc;

  converter::Value str(std::string_view s) { return doc.string(s); }
  converter::Value num(double d) { return converter::Value::number(d); }
  converter::Value integer(int64_t i) { return converter::Value::integer(i); }
  converter::Value boolean(bool b) { return converter::Value::boolean(b); }
  converter::Value null() { return converter::Value::absent(); }
  converter::Value list(std::initializer_list<converter::Value> items);
  converter::Value obj(std::initializer_list<std::pair<std::string_view, converter::Value>> members);
};

}  // namespace testing_support
