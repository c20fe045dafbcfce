/*
 * Pins the exact text the writer produces by building small values with ValueBuilder and comparing
 * whole strings through the yaml helper. The style and order tests call yamlStringStyle and
 * naturalLess directly, so their tables need no layout around the inputs. One test parses the
 * output again. Two write files, to check that a file holds the same text and that a refused value
 * leaves none behind.
 */
#include "converter/value/yaml_writer.h"

#include "converter/value/yaml_reader.h"

#include "testing/scratch.h"
#include "testing/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace std::string_literals;
namespace {

using converter::Value;
using testing_support::ScratchDir;
using testing_support::ValueBuilder;

// Turns a failure into text, so that a comparison shows the error message instead of dereferencing
// an empty result.
std::string yaml(const Value& v) {
  auto text = converter::toYAML(v);
  return text ? *text : "ERROR: " + text.error().text();
}

// A long list is laid out in pieces on several threads; each item is laid
// out as it would be alone, in order, whether the list is the whole document
// or a member's value.
TEST(YAMLWriter, LongListsKeepTheirLayout) {
  ValueBuilder b;
  std::vector<Value> rows;
  std::string alone;
  for (int i = 0; i < 30000; ++i) {
    rows.push_back(b.obj({{"n", b.integer(i)}, {"tags", b.list({b.str(fmt::format("r {}", i)), b.boolean(i % 2)})}}));
    // Each row is written as a one-item list, so the joined texts are what the whole list must
    // look like.
    alone += yaml(b.list({rows.back()}));
  }
  Value list = b.doc.list(rows);
  EXPECT_EQ(yaml(list), alone);
  const std::string nested = yaml(b.obj({{"rows", list}}));
  ASSERT_TRUE(nested.starts_with("rows:\n"));
  std::string indented;
  // Under the key each line moves four columns to the right. Lines end with a line feed, the last
  // included, so find succeeds until alone is used up. The 6 below skips "rows:" and its line
  // feed.
  for (size_t start = 0; start < alone.size();) {
    const size_t end = alone.find('\n', start) + 1;
    indented += "    " + alone.substr(start, end - start);
    start = end;
  }
  EXPECT_EQ(nested.substr(6), indented);
  ScratchDir dir;
  ASSERT_TRUE(converter::writeYAML(list, dir.file("out.yaml")));
  EXPECT_EQ(dir.read("out.yaml"), alone);
}

TEST(YAMLWriter, BlockLayout) {
  ValueBuilder b;
  EXPECT_EQ(yaml(b.obj({{"b", b.integer(1)}, {"a", b.list({b.boolean(true), b.null()})}})),
            "b: 1\na:\n    - true\n    - null\n");
  EXPECT_EQ(yaml(b.obj({{"n", b.num(1000000)}, {"f", b.num(30)}})), "n: 1e+06\nf: 30\n");
  EXPECT_EQ(yaml(b.obj({{"server", b.obj({{"port", b.integer(80)}, {"host", b.str("h")}})}, {"e", b.obj({})}, {"l", b.list({})}})),
            "server:\n    port: 80\n    host: h\ne: {}\nl: []\n");
  // Entries of an item stand two columns after its dash and nested values four more, so the dash
  // under tags is at column 6.
  Value rows = b.list({b.obj({{"name", b.str("Al")}, {"age", b.str("30")}, {"tags", b.list({b.str("x")})}}),
                       b.list({b.integer(1), b.integer(2)}), b.obj({{"k", b.obj({{"z", b.null()}})}})});
  EXPECT_EQ(yaml(rows),
            "- name: Al\n  age: \"30\"\n  tags:\n      - x\n"
            "- - 1\n  - 2\n"
            "- k:\n      z: null\n");
  EXPECT_EQ(yaml(b.null()), "null\n");
  EXPECT_EQ(yaml(b.obj({})), "{}\n");
  EXPECT_EQ(yaml(b.list({})), "[]\n");
  EXPECT_EQ(yaml(b.str("hello")), "hello\n");
}

TEST(YAMLWriter, Scalars) {
  ValueBuilder b;
  EXPECT_EQ(yaml(b.list({b.num(std::nan("")), b.num(std::numeric_limits<double>::infinity()),
                         b.num(-std::numeric_limits<double>::infinity()), b.num(0.00001), b.num(2.5),
                         Value::unsignedInteger(UINT64_MAX), b.boolean(false)})),
            "- .nan\n- .inf\n- -.inf\n- 1e-05\n- 2.5\n- 18446744073709551615\n- false\n");
}

// An object's keys keep their order; the keys of a general mapping are put in natural order.
TEST(YAMLWriter, KeysInTheirOrderAndNaturalOrder) {
  ValueBuilder b;
  EXPECT_EQ(yaml(b.obj({{"col10", b.integer(1)}, {"col2", b.integer(2)}, {"col1", b.integer(3)}})), "col10: 1\ncol2: 2\ncol1: 3\n");
  // Each pair is in natural order, first before second.
  const char* ordered[][2] = {
      {"col2", "col10"}, {"a", "b"}, {"A", "a"}, {"a", "ab"}, {"a1", "ab"}, {"1a", "1_"}, {"_", "a"},
      {"x1", "x01"}, {"x1", "x02"}, {"a10b", "a10c"}, {"9a", "10"}, {"item9", "item10"}, {"é", "ü"},
  };
  // Both directions are checked, so a pair that compares as equal fails too. x1 precedes x01
  // because equal numbers put the shorter run first. 1a precedes 1_ because a letter right after a
  // digit goes first, while elsewhere _ comes before a.
  for (const auto& pair : ordered) {
    EXPECT_TRUE(converter::naturalLess(pair[0], pair[1])) << pair[0] << " < " << pair[1];
    EXPECT_FALSE(converter::naturalLess(pair[1], pair[0])) << pair[1] << " < " << pair[0];
  }
}

TEST(YAMLWriter, StringStyles) {
  using converter::YAMLStringStyle;
  // The last entry is split into two literals, or its hex escape would take in the letter a.
  const char* doubleQuoted[] = {
      "", "30", "-1.5", "1e3", ".5", "0x1F", "0o17", "null", "~", "Null", "true", "False", "yes", "Yes", "YES", "y",
      "N", "no", "on", "OFF", ".inf", "-.inf", ".nan", "1:20", "1_000", "0b101", "2001-12-14", "2001-12-14T21:59:43Z",
      "<<", "- a", "-", "a: b", "a #b", "#x", "key:", " x", "x ", "[a", "{a", "&a", "*a", "!a", "|a", ">a", "'a", "\"a",
      "%a", "@a", "`a", ",a", "---", "...x", "a\tb", "a\rb", "\x7f", "\xc2\x85", "\xef\xbb\xbf" "a",
  };
  for (const char* s : doubleQuoted) EXPECT_EQ(converter::yamlStringStyle(s), YAMLStringStyle::DoubleQuoted) << s;
  // A colon or hash inside a text matters only with a space beside it, so a:b and a#b pass; 1.2.3
  // and 1st merely begin like numbers.
  const char* plain[] = {"hello", "hello world", "-foo", "a:b", "a#b", "1.2.3", "1st", "caf\xc3\xa9", "a,b", "x[1]", "yes please", "http://x.y/z?q=1"};
  for (const char* s : plain) EXPECT_EQ(converter::yamlStringStyle(s), YAMLStringStyle::Plain) << s;
  EXPECT_EQ(converter::yamlStringStyle("a\nb"), YAMLStringStyle::Literal);
  EXPECT_EQ(converter::yamlStringStyle("a\nb", true), YAMLStringStyle::DoubleQuoted);
}

TEST(YAMLWriter, LiteralBlocks) {
  ValueBuilder b;
  // The mark after the bar follows the final line feeds: - for none, nothing for one, + for more.
  // The 4 appears where the first filled line starts with a space, which then stands behind the
  // four columns of indentation.
  struct Case { const char* in; const char* out; } cases[] = {
      {"a\nb", "s: |-\n    a\n    b\n"},
      {"a\nb\n", "s: |\n    a\n    b\n"},
      {"a\n\nb\n\n", "s: |+\n    a\n\n    b\n\n"},
      {" a\nb", "s: |4-\n     a\n    b\n"},
      {"\n\n  x\n", "s: |4\n\n\n      x\n"},
      {"a\n\tb", "s: |-\n    a\n    \tb\n"},
      {"\n", "s: \"\\n\"\n"},
      {"\n\n", "s: \"\\n\\n\"\n"},
      {"a\r\nb", "s: \"a\\r\\nb\"\n"},
      {"a\nb ", "s: \"a\\nb \"\n"},
      {"a\nb \n", "s: \"a\\nb \\n\"\n"},
      {"a\n\x01", "s: \"a\\n\\x01\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml(b.obj({{"s", b.str(c.in)}})), c.out) << c.in;
  EXPECT_EQ(yaml(b.list({b.str("x\ny")})), "- |-\n    x\n    y\n");
  EXPECT_EQ(yaml(b.str("x\ny\n")), "|\n    x\n    y\n");
  EXPECT_EQ(yaml(b.list({b.obj({{"k", b.str("x\ny")}})})), "- k: |-\n      x\n      y\n");
  EXPECT_EQ(yaml(b.obj({{"a\nb", b.integer(1)}})), "\"a\\nb\": 1\n");
}

// Texts of line feeds alone, followed by a sibling at the same indentation,
// read back as they were written (the reader took the sibling into the block).
TEST(YAMLWriter, LineFeedsAloneReadBack) {
  ValueBuilder b;
  for (const char* s : {"\n", "\n\n", "\n\n  x\n"}) {
    // s and t share an indentation, so a block that ran on too far would swallow t. The text of t
    // starts with spaces, so it is itself a literal block with an indicator.
    Value v = b.obj({{"outer", b.obj({{"s", b.str(s)}, {"t", b.str("  db \"\n")}})}});
    std::string text = yaml(v);
    converter::Document doc;
    auto back = converter::parseYAML(doc, text);
    ASSERT_TRUE(back) << text;
    const Value& outer = back->members()[0].value;
    ASSERT_EQ(outer.members().size(), 2u) << text;
    EXPECT_EQ(outer.members()[0].value.asString(), s) << text;
    EXPECT_EQ(outer.members()[1].value.asString(), "  db \"\n") << text;
  }
}

TEST(YAMLWriter, DoubleQuotedEscapes) {
  std::string out;
  // The s suffix keeps the full length; as a C string the text would end at \x00.
  converter::appendYAMLDoubleQuoted(out, "q\"\\\t\n\r\x00\x1b\x7f\xc2\x85\xe2\x80\xa8\xef\xbb\xbf\xc3\xa9"s);
  EXPECT_EQ(out, R"("q\"\\\t\n\r\0\e\x7F\N\L\uFEFF)" "\xc3\xa9\"");
}

TEST(YAMLWriter, InvalidUTF8IsRefusedAndNothingWritten) {
  ValueBuilder b;
  ScratchDir dir;
  auto s = converter::writeYAML(b.obj({{"a", b.str("\xff")}}), dir.file("out.yaml"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "YAML cannot hold text that is not valid UTF-8");
  EXPECT_EQ(dir.read("out.yaml"), "<missing>");
  // Writing to the same path works, so the file was missing because of the refusal and not because
  // of the directory.
  ASSERT_TRUE(converter::writeYAML(b.obj({{"a", b.str("x")}}), dir.file("out.yaml")));
  EXPECT_EQ(dir.read("out.yaml"), "a: x\n");
}

TEST(YAMLWriter, GeneralMappingKeys) {
  ValueBuilder b;
  converter::Pair pairs[] = {{b.str("b"), b.integer(1)}, {Value::integer(10), b.integer(2)}, {Value::integer(2), b.integer(3)},
                             {b.null(), b.integer(4)}, {b.str("true"), b.integer(5)}};
  // Numbers come by value, 2 before 10, and the text "true" is quoted so that it does not read
  // back as a boolean.
  EXPECT_EQ(yaml(b.doc.mapping(pairs)), "null: 4\n2: 3\n10: 2\nb: 1\n\"true\": 5\n");
  converter::Pair numbers[] = {{Value::integer(0), b.integer(1)}, {b.num(0), b.integer(2)}, {b.num(1e6), b.integer(3)}, {b.num(0.5), b.integer(4)}};
  // 0 and 0.0 tie as numbers, so the shorter text goes first. The added .0 keeps the two keys
  // apart; 1e+06 needs none.
  EXPECT_EQ(yaml(b.doc.mapping(numbers)), "0: 1\n0.0: 2\n0.5: 4\n1e+06: 3\n");
}

}  // namespace
