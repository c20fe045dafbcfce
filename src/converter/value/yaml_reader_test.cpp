#include "converter/value/yaml_reader.h"

#include "converter/value/json_writer.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using converter::Document;
using converter::Value;

std::string read(std::string_view text) {
  auto doc = converter::readYAML(std::string(text));
  if (!doc) return "ERROR: " + doc.error().text();
  return converter::defaultText(doc->root);
}

// A parse failure is recorded by EXPECT_TRUE and the test runs on with Absent, which is also the
// correct kind for texts such as "~".
Value::Kind kindOf(std::string_view text) {
  static Document doc;
  auto v = converter::parseYAML(doc, text);
  EXPECT_TRUE(v) << text;
  return v ? v->kind() : Value::Kind::Absent;
}

TEST(YAMLReader, CoreSchemaScalars) {
  using K = Value::Kind;
  // Kind and printed text are both needed: 30 and '30' print the same but are an Integer and a
  // String. The numeric cases sit on the borders: 18446744073709551615 is the largest Unsigned, a
  // larger integer becomes a Number, and 1e400 exceeds a double and stays a String.
  struct Case { const char* text; K kind; const char* value; } cases[] = {
      {"~", K::Absent, "<nil>"}, {"null", K::Absent, "<nil>"}, {"NULL", K::Absent, "<nil>"}, {"a:", K::Object, "map[a:<nil>]"},
      {"true", K::Boolean, "true"}, {"False", K::Boolean, "false"}, {"yes", K::String, "yes"}, {"on", K::String, "on"},
      {"30", K::Integer, "30"}, {"-7", K::Integer, "-7"}, {"+7", K::Integer, "7"}, {"017", K::Integer, "17"},
      {"0o17", K::Integer, "15"}, {"0x1F", K::Integer, "31"}, {"0x", K::String, "0x"},
      {"18446744073709551615", K::Unsigned, "18446744073709551615"}, {"99999999999999999999", K::Number, "1e+20"},
      {"1.5", K::Number, "1.5"}, {".5", K::Number, "0.5"}, {"1e3", K::Number, "1000"}, {"-1.", K::Number, "-1"},
      {".inf", K::Number, "+Inf"}, {"-.Inf", K::Number, "-Inf"}, {".NaN", K::Number, "NaN"}, {"1e400", K::String, "1e400"},
      {"1_000", K::String, "1_000"}, {"2001-12-14", K::String, "2001-12-14"}, {"1:20", K::String, "1:20"},
      {"'30'", K::String, "30"}, {"\"true\"", K::String, "true"}, {"!!str 30", K::String, "30"}, {"!!float 3", K::Number, "3"},
      {"!!int \"0x10\"", K::Integer, "16"}, {"!custom 30", K::String, "30"}, {"|\n  30\n", K::String, "30\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindOf(c.text), c.kind) << c.text;
    EXPECT_EQ(read(c.text), c.value) << c.text;
  }
  EXPECT_EQ(read("!!int abc"), "ERROR: line 1, column 7: cannot read \"abc\" as !!int");
}

TEST(YAMLReader, AnchorsAliasesAndMerges) {
  EXPECT_EQ(read("a: &x [1, 2]\nb: *x\n"), "map[a:[1 2] b:[1 2]]");
  // The key written in c wins, so x is 9. Between merged mappings the earlier one in the list
  // wins, so y is 2 from b, and only z comes from m.
  EXPECT_EQ(read("base: &b {x: 1, y: 2}\nmore: &m {y: 3, z: 4}\n"
                 "c:\n  <<: [*b, *m]\n  x: 9\n"),
            "map[base:map[x:1 y:2] c:map[x:9 y:2 z:4] more:map[y:3 z:4]]");
  EXPECT_EQ(read("a: &k 1\nb:\n  \"<<\": x\n"), "map[a:1 b:map[<<:x]]");
  EXPECT_EQ(read("a:\n  <<: 1\n"), "ERROR: line 2, column 3: a merge key needs a mapping or a list of mappings");
  EXPECT_EQ(read("a: *nope\n"), "ERROR: line 1, column 5: unknown anchor \"nope\"");
  // Each level repeats the one before nine times, so a9 would expand to 9^10, about 3.5 billion
  // scalars. The reader has to stop long before that.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    bomb += fmt::format("a{0}: &a{0} [*a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}]\n", i, i - 1);
  }
  std::string got = read(bomb);
  EXPECT_TRUE(got.ends_with("aliases expand the document too far")) << got;
}

// Aliases are bounded by the text they expand to, not only by their count:
// a big anchored scalar named many times is refused at the alias that takes
// the text past 16 MiB and ten times the input; a few names of it are kept.
TEST(YAMLReader, AliasesAreBoundedByTheirText) {
  const std::string big(1 << 20, 'x');
  std::string few = "a: &a " + big + "\nb: [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n";
  EXPECT_FALSE(read(few).starts_with("ERROR")) << read(few).substr(0, 200);
  std::string bomb = "a: &a " + big + "\nb:\n";
  for (int i = 0; i < 200000; ++i) bomb += "- *a\n";
  const uint64_t bound = (uint64_t{16} << 20) + 10 * uint64_t{bomb.size()};
  // Each alias counts its text and one byte more; the list counts one.
  const uint64_t refused = (bound - 1) / ((1 << 20) + 1) + 1;
  const uint64_t line = 2 + refused;
  auto doc = converter::readYAML(bomb);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), ErrorKind::kTooLarge);
  EXPECT_EQ(read(bomb), fmt::format("ERROR: line {}, column 4: too large: aliases expand the document past {} bytes", line, bound));
  // A long list whose every item names its own anchor, each well within the
  // bound: read in pieces, the items together still pass it.
  std::string items;
  const std::string word(1000, 'w');
  for (int i = 0; i < 3000; ++i) {
    items += "- [&a " + word;
    for (int j = 0; j < 20; ++j) items += ", *a";
    items += "]\n";
  }
  for (size_t piece : {size_t{4096}, size_t{1} << 20}) {
    auto pieces = converter::readYAMLInPieces(items, piece);
    ASSERT_FALSE(pieces);
    EXPECT_EQ(pieces.error().kind(), ErrorKind::kTooLarge);
  }
}

TEST(YAMLReader, DocumentsKeysAndMappings) {
  EXPECT_EQ(read(""), "<nil>");
  EXPECT_EQ(read("# only a comment\n"), "<nil>");
  EXPECT_EQ(read("a: 1\n---\nb: 2\n"), "map[a:1]");
  // Later documents are not converted, but a syntax error in one is an error.
  EXPECT_EQ(read("a: 1\n--- [\n"), "ERROR: line 3, column 1: flow sequence without a closing bracket");
  EXPECT_EQ(read("a: 1\nb: 2\na: 3\n"), "ERROR: line 3, column 1: duplicate mapping key \"a\"");
  EXPECT_EQ(read("1: a\n1: b\n"), "ERROR: line 2, column 1: duplicate mapping key 1");
  // A single key that is not a string is enough to turn the root into a Mapping.
  auto doc = converter::readYAML("1: a\nb: c\n~: d\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root.kind(), Value::Kind::Mapping);
  EXPECT_EQ(converter::defaultText(doc->root), "map[1:a <nil>:d b:c]");
  EXPECT_EQ(read("? [a, b]\n: c\n"), "ERROR: line 1, column 3: a mapping key must be a scalar");
}

TEST(YAMLReader, BadInput) {
  struct Case { std::string text; const char* error; } cases[] = {
      {"a: [1, 2\nb: 3\n", "ERROR: line 3, column 1: flow sequence without a closing bracket"},
      {"a: b: c\n", nullptr},
      {"\"abc", nullptr},
      {"a: 'x\n", nullptr},
      {"- a\nb: c\n", nullptr},
      {"a: \xff\n", "ERROR: the text is not valid UTF-8"},
      // Text after the root node is never dropped without a word.
      {"word1  # comment\nword2\n", "ERROR: line 2, column 1: missing document start"},
      {"--- key1: value1\n    key2: value2\n", "ERROR: line 1, column 9: invalid mapping in plain multiline"},
      {"[a, b]\n- c\n", "ERROR: line 2, column 1: missing document start"},
      {"a: 1\n...\n{b\n", "ERROR: line 4, column 1: missing comma in flow mapping"},
      {std::string("a: 1\n\x00\x01\x02", 7), "ERROR: line 2, column 1: control character U+0000 is not allowed"},
      {std::string(1000000, '['), "ERROR: nested deeper than 1000 levels"},
      {std::string(1001, '[') + std::string(1001, ']'), "ERROR: nested deeper than 1000 levels"},
      // The parser's teardown after this fault crashed the process.
      {"? 2:\t|", "ERROR: line 1, column 5: cannot use tab for indentation of block entry"},
  };
  for (const auto& c : cases) {
    std::string got = read(c.text);
    EXPECT_TRUE(got.starts_with("ERROR: ")) << c.text.substr(0, 20) << " gave " << got;
    if (c.error) {
      EXPECT_EQ(got, c.error) << c.text.substr(0, 20);
    }
  }
  // Block nesting is counted as well.
  std::string deep;
  for (size_t i = 0; i < 1001; ++i) {
    deep.append(i, ' ');
    deep += "-\n";
  }
  EXPECT_EQ(read(deep).substr(0, 7), "ERROR: ");
  EXPECT_EQ(read(std::string(1000, '[') + std::string(1000, ']')).substr(0, 4), "[[[[");
}

// A long block sequence read in pieces gives the value of the one parse,
// however it is cut; a text a cut cannot be trusted with (an alias to
// another piece, a quoted scalar or flow collection across a cut, a
// directive, later documents, a fault) gives the one parse's value or error.
TEST(YAMLReader, PiecesReadLikeTheWholeText) {
  std::string records;
  for (int i = 0; i < 40; ++i) {
    records += fmt::format("- id: {}\n  name: \"n{}\"\n  tags: [a, {}]\n  sub:\n    - z: ~\n    - {}\n", i, i, i % 2 ? "true" : "x", i * 0.5);
  }
  const std::vector<std::string> texts = {
      records,
      "# head\n---\n- 1\n- 2\n-\n  a: b\n- |\n  text\n  - not an item\n- >\n  folded\n\n- 'q'\n- -1\n- - nested\n  - list\n",
      "- a\r\n- b\r\n-\r\n  - c\r\n- d  # comment\n# between\n- e\n",
      "- &x 1\n- *x\n- 2\n- 3\n- *x\n",
      "- \"spans\n- a cut\"\n- 2\n- 3\n- 4\n",
      "- 'spans\n- a cut'\n- 2\n- 3\n- 4\n",
      "- [1,\n- 2]\n- 3\n- 4\n",
      "- {a: 1,\n- b: 2}\n- 3\n- 4\n",
      "%YAML 1.2\n---\n- 1\n- 2\n- 3\n- 4\n",
      "%TAG !e! tag:example.com,2000:\n---\n- !e!x 1\n- !e!x 2\n- 3\n",
      "- 1\n- 2\n---\n- 3\n- 4\n...\n- 5\n",
      "- 1\n- 2\n--- [\n- 3\n",
      "- 1\n- 2\nkey: value\n- 3\n- 4\n",
      "- a: 1\n  a: 2\n- b\n- c\n",
      "- a\n- b\n- [\n- c\n",
      "- 1\n- 2\n- !!int x\n- 4\n",
      "- 1\n- 2\n- \x01\n- 4\n",
      "- 1\n- 2\n- 3\n  - 4\n- 5\n",
      "- 1\n-2\n- 3\n- 4\n- 5\n",
      "key:\n- 1\n- 2\n- 3\n- 4\n",
      // A directive, or a carriage return alone, ends a line libfyaml reads as the document's end.
      "- a\n%YAML 1.2\n- b\n- c\n", "- a\r%x\n- b\n- c\n", "- a\r- b\n- c\n- d\n",
      // An item's node at column 0 reads one way before the end of the text, another before an item.
      "- 1\n-\nq\n- 2\n- 3\n- 4\n", "- 1\n- a\nb\n- 2\n- 3\n", "- a: 0\n  b:\n  :- z\n- c: 5\n- d\n",
  };
  for (const std::string& text : texts) {
    const std::string whole = read(text);
    for (size_t piece : {1, 2, 3, 5, 8, 13, 64}) {
      auto doc = converter::readYAMLInPieces(text, piece);
      EXPECT_EQ(doc ? converter::defaultText(doc->root) : "ERROR: " + doc.error().text(), whole) << text << " / " << piece;
    }
  }
  // The records are cut.
  std::optional<converter::ListRuns> runs = converter::readYAMLListRuns(records, 64);
  ASSERT_TRUE(runs);
  EXPECT_GT(runs->count, 10u);
}

// Runs of a block sequence written as JSON give the bytes of the whole value
// written; a run that cannot be read alone (an alias to an earlier run)
// leaves no file, and the caller reads the whole.
TEST(YAMLReader, RunsWriteLikeTheWholeValue) {
  testing_support::ScratchDir dir;
  std::string records;
  for (int i = 0; i < 100; ++i) records += fmt::format("- id: {}\n  v: [{}, \"s\\t{}\"]\n", i, i * 1.5, i);
  auto doc = converter::readYAML(records);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(converter::writeJSON(doc->root, dir.file("whole.json")));
  for (size_t piece : {1, 7, 100, 1000}) {
    std::optional<converter::ListRuns> runs = converter::readYAMLListRuns(records, piece);
    ASSERT_TRUE(runs);
    auto done = converter::writeJSONRuns(*runs, dir.file("runs.json"));
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(dir.read("runs.json"), dir.read("whole.json")) << piece;
  }
  for (const std::string& bad : {records + "- &a 1\n" + records + "- *a\n", "- &m {k: 1}\n" + records + "- <<: *m\n  j: 2\n"}) {
    ASSERT_TRUE(converter::readYAML(bad));
    std::optional<converter::ListRuns> runs = converter::readYAMLListRuns(bad, 100);
    ASSERT_TRUE(runs);
    auto done = converter::writeJSONRuns(*runs, dir.file("bad.json"));
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
    EXPECT_EQ(dir.read("bad.json"), "<missing>");
  }
}

}  // namespace
