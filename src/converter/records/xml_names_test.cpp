#include "converter/records/xml_names.h"

#include <gtest/gtest.h>

namespace {

TEST(XMLNames, MakesAnyTextAValidName) {
  struct Case { std::string in, out; } cases[] = {
      {"name", "name"},
      {"first_name-2.x", "first_name-2.x"},
      {"", "_"},
      {"first name", "first_name"},
      {"1st", "_1st"},
      {"-x", "_-x"},
      {".", "_."},
      {"a</b><c>", "a__b__c_"},
      {"x y=\"1\"", "x_y__1_"},
      {"a&b;", "a_b_"},
      {"ns:tag", "ns_tag"},
      {"größe", "größe"},
      {"名前", "名前"},
      {"\xEF\xBB\xBFid", "_id"},    // U+FEFF (a CSV byte-order mark): a fifth-edition name character expat refuses
      {"a\xFF" "b", "a_b"},                    // a byte that is not UTF-8
      {"a\xC3", "a_"},                         // a truncated character
      {"a\xE2\x80\xA8" "b", "a_b"},            // U+2028 is one character, one "_"
      {std::string("a\0b", 3), "a_b"},
      {"\xC2\xB7x", "_\xC2\xB7x"},             // U+00B7 may follow only
      {"na\xEF\xBE\xBF" "x", "na_x"},          // U+FFBF: a name character of XML 1.0's fifth edition that expat refuses
  };
  for (const auto& c : cases) EXPECT_EQ(converter::validXMLName(c.in), c.out) << c.in;
}

}  // namespace
