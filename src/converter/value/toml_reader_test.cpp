/*
 * Checks the TOML reader through the text of what it reads: values of each sort, malformed input,
 * and the limit on nesting. Most cases go through read(), which folds success and failure into one
 * string, so a test can compare either a value or an error message with its position.
 */
#include "converter/value/toml_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using converter::Document;
using converter::Value;

// The Document is local, so the result is turned into text before it goes away. Errors get the
// prefix "ERROR: ", which the other tests look for.
std::string read(std::string_view text) {
  Document doc;
  auto v = converter::parseTOML(doc, text);
  if (!v) return "ERROR: " + v.error().text();
  return converter::defaultText(*v);
}

TEST(TOMLReader, Values) {
  // The expected text lists keys in sorted order, not in the order of the input.
  EXPECT_EQ(read("s = \"x\\ty\"\ni = 8080\nf = 30.0\nb = true\na = [1, \"two\"]\n[t]\nk = 'v'\n[[rows]]\nn = 1\n[[rows]]\nn = 2\n"),
            "map[a:[1 two] b:true f:30 i:8080 rows:[map[n:1] map[n:2]] s:x\ty t:map[k:v]]");
  EXPECT_EQ(read("odt = 1979-05-27T07:32:00.5-07:00\nz = 1979-05-27T07:32:00Z\nldt = 1979-05-27T07:32:00\n"
                 "ld = 1979-05-27\nlt = 07:32:00.999\n"),
            "map[ld:1979-05-27 ldt:1979-05-27T07:32:00 lt:07:32:00.999 odt:1979-05-27T07:32:00.5-07:00 z:1979-05-27T07:32:00Z]");
  // The text form cannot tell an integer from a float, as 30.0 prints as 30 above, so the kinds
  // are compared directly.
  Document doc;
  auto v = converter::parseTOML(doc, "i = 1\nf = 1.0\n");
  ASSERT_TRUE(v);
  for (const auto& m : v->members()) EXPECT_EQ(m.value.kind(), m.key == "i" ? Value::Kind::Integer : Value::Kind::Number);
  EXPECT_EQ(read(""), "map[]");
}

TEST(TOMLReader, BadInput) {
  EXPECT_EQ(read("a = \n"), "ERROR: line 1, column 5: Error while parsing key-value pair: expected value, saw '\\n'");
  // For these inputs only the "ERROR: line " prefix is compared, not the position or the wording.
  // The input with a zero byte is given its length, because a plain literal would end at that
  // byte.
  for (std::string text : std::vector<std::string>{"a = 1\na = 2\n", "[t\n", "a = \"x\n", "a = 99999999999999999999\n", "a = \"\xff\"\n", "= 1\n",
                           std::string("\x00\x01", 2), "a = \xef\xbb\xbd\n", std::string(1000, '[') + "a"}) {
    EXPECT_TRUE(read(text).starts_with("ERROR: line ")) << text.substr(0, 20);
  }
}

// dotted(3) gives "k.k.k". With a one-letter part, dot number n stands at column 2n, which is
// where the columns expected below come from.
std::string dotted(int parts, std::string_view part = "k") {
  std::string key(part);
  for (int i = 1; i < parts; ++i) key.append(".").append(part);
  return key;
}

// Keys, headers and brackets together may build a path of 1000 levels, no
// more; the refusal comes before toml++ recurses (100,000 parts used to
// overflow the stack). Dots inside strings, comments and values count nothing.
TEST(TOMLReader, DepthBound) {
  const std::string dots(5000, '.');
  // A key that is too long is reported at the dot that leads to level 1001: column 2000 for a bare
  // key, 2001 after "[", and 4000 when each part is the three characters of "q" in quotes. Levels
  // add up across constructs: a header of 600 parts leaves room for 400 more, and the 401st is
  // reported at its dot in column 800. In the inline case, 1 + 500 + 499 parts make exactly 1000.
  // With 1000 key parts, [[1]] fails at the second bracket, column 2004.
  struct Case {
    std::string text;
    const char* expected;  // nullptr: read without error
  } cases[] = {
      {dotted(1000) + " = 1\n", nullptr},
      {dotted(1001) + " = 1\n", "ERROR: line 1, column 2000: nested deeper than 1000 levels"},
      {dotted(100000) + " = 1\n", "ERROR: line 1, column 2000: nested deeper than 1000 levels"},
      {std::string("x = 1\n") + dotted(100000, "\"q\"") + " = 1\n", "ERROR: line 2, column 4000: nested deeper than 1000 levels"},
      {std::string("[") + dotted(1000) + "]\n", nullptr},
      {std::string("[") + dotted(1001) + "]\n", "ERROR: line 1, column 2001: nested deeper than 1000 levels"},
      {std::string("[[") + dotted(100000) + "]]\nn = 1\n", "ERROR: line 1, column 2002: nested deeper than 1000 levels"},
      {std::string("[") + dotted(600) + "]\n" + dotted(400) + " = 1\n", nullptr},
      {std::string("[") + dotted(600) + "]\n" + dotted(401) + " = 1\n", "ERROR: line 2, column 800: nested deeper than 1000 levels"},
      {std::string("a = {") + dotted(500) + " = {" + dotted(499) + " = 1}}\n", nullptr},
      {std::string("a = {") + dotted(500) + " = {" + dotted(500) + " = 1}}\n", "ERROR: line 1, column 2006: nested deeper than 1000 levels"},
      {std::string("a = [1.5, {") + dotted(998) + " = 2.5}]\n", nullptr},
      {std::string("a = [1.5, {") + dotted(999) + " = 2.5}]\n", "ERROR: line 1, column 2007: nested deeper than 1000 levels"},
      {dotted(1000) + " = [[1]]\n", "ERROR: line 1, column 2004: nested deeper than 1000 levels"},
      {dotted(999) + " = [[1]]\n", nullptr},
      {std::string("s = \"") + dots + "\\\"\"\n# " + dots + "\n'" + dots + "' = '''\n" + dots + "\n'''\nm = \"\"\"" + dots + "\"\"\"\n",
       nullptr},
  };
  for (const Case& c : cases) {
    std::string got = read(c.text);
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.text.substr(0, 40);
    } else {
      // Only the absence of an error is checked here, and the message is cut short because the
      // value's text can be very long.
      EXPECT_FALSE(got.starts_with("ERROR")) << got.substr(0, 200);
    }
  }
}

}  // namespace
