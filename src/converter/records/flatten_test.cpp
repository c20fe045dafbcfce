/*
 * Checks flattening on rows read from JSON text: column names and their order, the values leaves
 * keep, and names that two paths share. A helper prints the header and the rows as strings so that
 * whole results can be compared.
 */
#include "converter/records/flatten.h"

#include "converter/value/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using converter::Document;
using converter::Value;

// The header and each row's leaves ("name=text") of the rows of a JSON list.
std::vector<std::string> flat(std::string json) {
  // The names and values are read while this document is alive, and the returned strings are
  // copies.
  auto doc = converter::readJSON(std::move(json));
  EXPECT_TRUE(doc) << doc.error().text();
  converter::FlatRows f = converter::flattenRows(*doc, doc->root.items());
  std::vector<std::string> out;
  std::string header;
  for (std::string_view name : f.header) header += std::string(name) + "|";
  out.push_back(header);
  for (const Value& row : f.rows) {
    std::string line;
    for (const converter::Member& m : row.members()) line += std::string(m.key) + "=" + converter::defaultText(m.value) + "|";
    out.push_back(line);
  }
  return out;
}

TEST(Flatten, PathsNameTheColumnsInFirstSeenOrder) {
  // The header keeps tags.1 ahead of age, as Ann's row showed it first, but Bob's row lists its
  // leaves in its own order and lacks the columns it has no leaf for.
  EXPECT_EQ(flat(R"([{"name": "Ann", "address": {"city": "Oslo", "zip": 1}, "tags": ["a", "b"]},
                     {"name": "Bob", "age": 3, "tags": ["c"]}])"),
            (std::vector<std::string>{"name|address.city|address.zip|tags.1|tags.2|age|",
                                      "name=Ann|address.city=Oslo|address.zip=1|tags.1=a|tags.2=b|",
                                      "name=Bob|age=3|tags.1=c|"}));
}

TEST(Flatten, LeavesKeepTheirValues) {
  auto doc = converter::readJSON(R"([{"n": null, "b": true, "x": 1.5, "e": {}, "l": [], "d": [[1]]}])");
  ASSERT_TRUE(doc);
  converter::FlatRows f = converter::flattenRows(*doc, doc->root.items());
  ASSERT_EQ(f.rows.size(), 1u);
  auto m = f.rows[0].members();
  ASSERT_EQ(m.size(), 6u);
  // A null is still a leaf, so it counts among the six members.
  EXPECT_TRUE(m[0].value.isAbsent());
  EXPECT_EQ(m[1].value.kind(), Value::Kind::Boolean);
  EXPECT_EQ(m[2].value.asNumber(), 1.5);
  EXPECT_EQ(m[3].value.asString(), "{}");
  EXPECT_EQ(m[4].value.asString(), "[]");
  EXPECT_EQ(m[5].key, "d.1.1");
}

// A flattened name that another path already gave keeps both columns.
TEST(Flatten, ANameTwoPathsGiveIsKeptTwice) {
  // The nested path takes a.b, the key "a.b" then gets a.b_2, and the key "a.b_2" finds that taken
  // and becomes a.b_2_2. In the second row "a.b" is a known path, so its 4 goes under a.b_2 again.
  EXPECT_EQ(flat(R"([{"a": {"b": 1}, "a.b": 2, "a.b_2": 3}, {"a.b": 4}])"),
            (std::vector<std::string>{"a.b|a.b_2|a.b_2_2|", "a.b=1|a.b_2=2|a.b_2_2=3|", "a.b_2=4|"}));
}

}  // namespace
