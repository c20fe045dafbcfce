/*
 * Checks the JSON reader through printed values and exact error texts. `read` turns a text into
 * one string, either the value in its default form or the error, while `one` hands back the value
 * itself for tests that look at kinds and bits. Texts that parse in `read` go through the
 * whole-text reader as well, and later tests add the piecewise reader, so the ways of reading are
 * held to the same result.
 */
#include "converter/value/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using converter::Document;
using converter::Value;

// A failed parse returns before the whole-text reader runs, so the two are compared only on
// success. Their errors can differ: "[01]" gives "invalid number 01" here, and the same words
// followed by a line and column from readJSON.
std::string read(std::string_view text) {
  Document doc;
  auto v = converter::parseJSON(doc, text);
  if (!v) return "ERROR: " + v.error().text();
  // The whole-text reader agrees with the line reader.
  auto whole = converter::readJSON(std::string(text));
  EXPECT_TRUE(whole) << text;
  // EXPECT_TRUE does not stop the test, so the result is checked again before it is dereferenced.
  if (whole) {
    EXPECT_EQ(converter::defaultText(whole->root), converter::defaultText(*v)) << text;
  }
  return converter::defaultText(*v);
}

// The caller owns `doc` because the value's strings live in its arena; a local document would
// leave them dangling. On a failed parse the test is marked failed and goes on with a default
// Value.
Value one(Document& doc, std::string_view text) {
  auto v = converter::parseJSON(doc, text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

TEST(JSONReader, NumbersKeepIntegers) {
  Document doc;
  // The cases stand on both sides of each limit: 9223372036854775807 is the last signed value, one
  // more is unsigned, and 18446744073709551616 no longer fits 64 bits. Below the signed minimum
  // there is no wider integer, so that number goes straight to a double.
  struct Case { const char* text; Value::Kind kind; } kinds[] = {
      {"30", Value::Kind::Integer}, {"-30", Value::Kind::Integer}, {"9223372036854775807", Value::Kind::Integer},
      {"-9223372036854775808", Value::Kind::Integer}, {"9223372036854775808", Value::Kind::Unsigned},
      {"18446744073709551615", Value::Kind::Unsigned}, {"18446744073709551616", Value::Kind::Number},
      {"-9223372036854775809", Value::Kind::Number}, {"-0", Value::Kind::Number}, {"30.0", Value::Kind::Number},
      {"3e1", Value::Kind::Number}, {"1E+2", Value::Kind::Number}, {"1e-400", Value::Kind::Number},
  };
  for (const auto& c : kinds) EXPECT_EQ(one(doc, c.text).kind(), c.kind) << c.text;
  EXPECT_EQ(one(doc, "18446744073709551615").asUnsigned(), 18446744073709551615ull);
  EXPECT_EQ(one(doc, "18446744073709551616").asNumber(), 18446744073709551616.0);
  // The sign bit is tested because -0.0 == 0.0 holds, so comparing values would not notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(one(doc, "-0").asNumber()));
  // A number too small for a double becomes zero, whereas one too large, as below, is an error.
  EXPECT_EQ(one(doc, "1e-400").asNumber(), 0.0);
  EXPECT_EQ(read("[1, 2.5, 0.00001, 1000000.0]"), "[1 2.5 1e-05 1e+06]");
  EXPECT_EQ(read("1e400"), "ERROR: number 1e400 is out of range");
  EXPECT_EQ(read("-1e400"), "ERROR: number -1e400 is out of range");
  // Four hundred digits without an exponent are still beyond the double range; the message quotes
  // only the first 40 of them.
  EXPECT_EQ(read(std::string(400, '9')), "ERROR: number " + std::string(40, '9') + "... is out of range");
}

TEST(JSONReader, StringsAndObjects) {
  EXPECT_EQ(read(R"({"b": "x\ty\u00e9\ud83d\ude00\"\/", "a": [true, false, null, {}, []]})"),
                 "map[a:[true false <nil> map[] []] b:x\ty\xc3\xa9\xf0\x9f\x98\x80\"/]");
  EXPECT_EQ(read(R"(["\ud800", "\udc00x"])"), "[\xef\xbf\xbd \xef\xbf\xbdx]");  // lone surrogates
  EXPECT_EQ(read(R"({"a": 1, "b": 2, "a": 3})"), "map[a:3 b:2]");
  std::string many = "{";
  // Each of the 20 keys comes twice, 20 steps apart: k1 gets 1 and then 21. k0 is set a third time
  // after the loop, to "last".
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 20) + "\": " + std::to_string(i) + ",";
  many += "\"k0\": \"last\"}";
  Document doc;
  Value v = one(doc, many);
  ASSERT_EQ(v.members().size(), 20u);
  // The printed keys are in byte order, so k10 follows k1 directly; the 23 characters end within
  // its value, 30.
  EXPECT_EQ(converter::defaultText(v).substr(0, 23), "map[k0:last k1:21 k10:3");
  EXPECT_EQ(read("  \"top\"  "), "top");
  EXPECT_EQ(read("null"), "<nil>");
}

TEST(JSONReader, BadInput) {
  // A null `error` means only that the text must be refused; the wording is then left open.
  struct Case { std::string text; const char* error; } cases[] = {
      {"", "ERROR: no JSON value found"},
      {"  \n", "ERROR: no JSON value found"},
      {"\"\xff\"", "ERROR: the text is not valid UTF-8"},
      {"[1] 2", nullptr},
      {"\"a\" 2", "ERROR: unexpected content after the JSON value"},
      {"[1,]", nullptr},
      {"{\"a\" 1}", nullptr},
      {"{\"a\": 1", nullptr},
      {"[\"abc", nullptr},
      {"[01]", "ERROR: invalid number 01"},
      {"[1.]", "ERROR: invalid number 1."},
      {"[tru]", nullptr},
      {"\"a\\x\"", "ERROR: invalid escape \\x in a string"},
      {"[\"a\x01\"]", nullptr},
      {std::string(1000000, '['), nullptr},
      {std::string(1001, '[') + std::string(1001, ']'), "ERROR: nested deeper than 1000 levels"},
      {std::string("\x00\x01\x02\xff", 4), nullptr},
  };
  for (const auto& c : cases) {
    std::string got = read(c.text);
    EXPECT_TRUE(got.starts_with("ERROR: ")) << c.text.substr(0, 20) << " gave " << got;
    if (c.error) {
      EXPECT_EQ(got, c.error) << c.text.substr(0, 20);
    }
  }
  // The deepest nesting allowed, one level less than the refused case in the table.
  EXPECT_EQ(read(std::string(1000, '[') + std::string(1000, ']')).substr(0, 4), "[[[[");
}

TEST(JSONReader, BigArraysAreReadInPieces) {
  // Commas, brackets, escaped quotes and a string holding a single backslash stand where a cut
  // between items could go wrong if strings or nested values were misread.
  const std::string good = R"([{"a": "x,]\"[", "b": [1, {"c": "\\"}]}, 2, "s", [3, [4]], {"d": null}, 5.5, true, "\\\"", 7, 8])";
  Document doc;
  const std::string expected = converter::defaultText(one(doc, good));
  for (size_t piece : {1, 2, 5, 16}) {
    auto whole = converter::readJSONInPieces(good, piece);
    ASSERT_TRUE(whole) << piece;
    EXPECT_EQ(converter::defaultText(whole->root), expected) << piece;
  }
  // Malformed arrays give the same errors as when read whole.
  for (std::string bad : std::vector<std::string>{"[1, 2, 3, 4, 5,]", "[1, 2, 3, 4, 5] , 6]", "[1, 2, , 3, 4, 5]", "[1, 2, 3, 4, 5",
                                                  "[1, 2, 3, 4, 5]]", "[1, \"2, 3, 4, 5]", "[1, 2, 3, 4, 5] x", "[1, 2, 1e400, 4]"}) {
    auto pieces = converter::readJSONInPieces(bad, 1);
    auto whole = converter::readJSON(bad);  // too small to be cut: read whole
    ASSERT_FALSE(pieces) << bad;
    ASSERT_FALSE(whole) << bad;
    // The texts are compared with their line and column, so an error found in a later piece must
    // be placed by its position in the whole text.
    EXPECT_EQ(pieces.error().text(), whole.error().text()) << bad;
  }
}

// Brackets outside strings nest at most 1000 deep, in every reader and in
// every build (the sanitizer build used to stop on simdjson's own check).
TEST(JSONReader, NestingBoundComesFirst) {
  const std::string deep = "nested deeper than 1000 levels";
  std::string objects;
  for (int i = 0; i < 1001; ++i) objects += "{\"k\":";
  // Many of the texts are malformed as well, yet where `refused` is set the nesting error must
  // win. The mixed case counts both bracket kinds together: 1 + 500 + 501 levels. Where it is
  // false, brackets inside strings do not count, even after an escaped quote.
  struct Case {
    std::string text;
    bool refused;
  } cases[] = {
      {std::string(1000000, '['), true},
      {std::string(5000000, '{'), true},
      {objects + "1" + std::string(1001, '}'), true},
      {std::string("[") + std::string(500, '{') + "\"a\":" + std::string(501, '[') + std::string(501, ']') + std::string(500, '}') + "]", true},
      {std::string("[\"") + std::string(5000, '[') + "\", \"\\\"" + std::string(5000, '{') + "\"]", false},
      {std::string(1000, '[') + std::string(1000, ']'), false},
      {std::string("[") + std::string(3000, ']') + std::string(999, '[') + "]", false},
  };
  for (const Case& c : cases) {
    Document doc;
    auto line = converter::parseJSON(doc, c.text);
    auto whole = converter::readJSON(c.text);
    auto pieces = converter::readJSONInPieces(c.text, 1);
    for (const Status& s : {line ? Status() : Status(line.error()), whole ? Status() : Status(whole.error()),
                            pieces ? Status() : Status(pieces.error())}) {
      if (c.refused) {
        ASSERT_FALSE(s) << c.text.substr(0, 30);
        // The match is exact, so this error carries no line or column, even from the whole-text
        // reader.
        EXPECT_EQ(s.error().text(), deep);
      } else if (!s) {
        // A text within the bound may still fail, as the one with surplus closing brackets does,
        // but not because of its nesting.
        EXPECT_NE(s.error().text(), deep) << c.text.substr(0, 30);
      }
    }
  }
}

// The whole-file reader says where a syntax error is: the line, and the
// column in characters.
TEST(JSONReader, ErrorsGiveTheirPosition) {
  struct Case { std::string text, error; } cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": [1, 2, tru]\n}", "the JSON element does not have the requested type at line 3, column 15"},
      {"{\"a\": 1,\n \"b\": }", "the JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc at line 2, column 7"},
      {"[\"\xc3\xa9\xc3\xa9\", \"\\x\"]", "invalid escape \\x in a string at line 1, column 12"},
      {"[1, 2\n\n", "unexpected end of input: an array or object is not closed at line 1, column 6"},
      {"[01]", "invalid number 01 at line 1, column 2"},
  };
  for (const Case& c : cases) {
    auto doc = converter::readJSON(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().text(), c.error) << c.text;
  }
  // An empty file has no position to give.
  auto empty = converter::readJSON("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "no JSON value found");
}

}  // namespace
