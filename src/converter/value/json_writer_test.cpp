/*
 * Pins the JSON writer's output byte for byte: layout, numbers, escapes, compact form, long lists
 * and refusals. Values built with a ValueBuilder go through toJSON, or through writeJSON into a
 * scratch directory where the file itself matters. The string and number forms are called
 * directly; they append, so each case resets its output string first.
 */
#include "converter/value/json_writer.h"

#include "testing/scratch.h"
#include "testing/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using converter::Value;
using testing_support::ScratchDir;
using testing_support::ValueBuilder;

// A refusal comes back as text, so a failed comparison shows the reason and an empty result is not
// dereferenced.
std::string json(const Value& v) {
  auto text = converter::toJSON(v);
  return text ? *text : "ERROR: " + text.error().text();
}

TEST(JSONWriter, IndentedLayoutWithKeysInTheirOrder) {
  ValueBuilder b;
  Value v = b.obj({{"b", b.integer(1)}, {"a", b.list({b.boolean(true), b.null()})}, {"c", b.obj({})}, {"d", b.list({})}});
  EXPECT_EQ(json(v), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  // The given order matches neither byte order (col1, col10, col2) nor ascending numbers, so any
  // sorting of keys would show here.
  EXPECT_EQ(json(b.obj({{"col10", b.null()}, {"col2", b.null()}, {"col1", b.null()}})),
            "{\n  \"col10\": null,\n  \"col2\": null,\n  \"col1\": null\n}");
  EXPECT_EQ(json(b.obj({{"n", b.num(1000000)}, {"f", b.num(30)}})), "{\n  \"n\": 1000000,\n  \"f\": 30\n}");
  EXPECT_EQ(json(b.null()), "null");
  EXPECT_EQ(json(b.obj({})), "{}");
}

TEST(JSONWriter, Numbers) {
  // Neighbouring cases straddle both switches of notation: 1e20 is plain and 1e21 is not, 0.000001
  // is plain and 1e-7 is not. Zero is kept out of the small-magnitude test, and std::to_chars'
  // "1e-07" must lose its padding zero.
  struct Case { double d; const char* text; } cases[] = {
      {30, "30"}, {2.5, "2.5"}, {-0.0, "-0"}, {0, "0"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {1.5e300, "1.5e+300"}, {0.000001, "0.000001"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"}, {-2.5e-10, "-2.5e-10"},
      {0.1 + 0.2, "0.30000000000000004"}, {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) {
    std::string out;
    converter::appendJSONNumber(out, c.d);
    EXPECT_EQ(out, c.text);
  }
  EXPECT_EQ(json(Value::integer(INT64_MIN)), "-9223372036854775808");
  // Integers must not pass through double, which would round this one up to 18446744073709551616.
  EXPECT_EQ(json(Value::unsignedInteger(UINT64_MAX)), "18446744073709551615");
}

TEST(JSONWriter, StringEscapes) {
  // After an invalid byte the writer moves on by one, so the cut-off sequence e2 82 gives two
  // replacements. The literal before "b" is split because b is a hex digit and would join the \xff
  // escape.
  struct Case { std::string in; const char* out; } cases[] = {
      {"<b> & c", R"("<b> & c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xff" "b\xe2\x82", R"("a\ufffdb\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is not valid UTF-8
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    converter::appendJSONString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Each escape at every place around the eight-byte steps of the scan, in
// texts of every length up to two steps and a half, after what is already
// written.
TEST(JSONWriter, StringEscapesAtEveryOffset) {
  // The NUL needs the counted constructor; from a plain literal it would be an empty string.
  const std::pair<std::string, std::string> escapes[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"},
      {"<", "<"}, {"&", "&"}, {">", ">"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"}, {"\xe2\x80\xa8", "\\u2028"},
  };
  for (size_t length = 0; length <= 20; ++length) {
    const std::string plain(length, 'a');
    // The leading "x" must survive both the single-copy path, which resizes the string, and the
    // escaping path.
    std::string out = "x";
    converter::appendJSONString(out, plain);
    EXPECT_EQ(out, "x\"" + plain + "\"") << length;
    for (size_t at = 0; at < length; ++at) {
      for (const auto& [in, escaped] : escapes) {
        // One 'a' gives way to the whole sequence. With length 16 and place 9, the first eight
        // bytes pass as a block, the second block stops the scan, and byte 9 is reached singly.
        std::string text = plain;
        text.replace(at, 1, in);
        std::string expect = "x\"" + plain.substr(0, at) + escaped + plain.substr(at + 1) + "\"";
        out = "x";
        converter::appendJSONString(out, text);
        EXPECT_EQ(out, expect) << length << " " << at;
      }
    }
  }
}

TEST(JSONWriter, CompactForm) {
  ValueBuilder b;
  std::string out;
  ASSERT_TRUE(converter::appendCompactJSON(out, b.obj({{"b", b.str("x")}, {"a", b.list({b.num(1.5), b.obj({})})}})));
  EXPECT_EQ(out, R"({"b":"x","a":[1.5,{}]})");
}

TEST(JSONWriter, DateTimeIsQuotedRFC3339) {
  ValueBuilder b;
  converter::DateTime dt;
  // Half a second loses its trailing zeros, and -420 minutes becomes -07:00.
  dt.year = 1979; dt.month = 5; dt.day = 27; dt.hour = 7; dt.minute = 32; dt.nanosecond = 500000000; dt.offsetMinutes = -420;
  EXPECT_EQ(json(b.doc.dateTime(dt)), "\"1979-05-27T07:32:00.5-07:00\"");
}

// A long list is laid out in pieces on several threads; the text is the
// serial layout byte for byte, nested lists and objects included.
TEST(JSONWriter, LongListsKeepTheirLayout) {
  ValueBuilder b;
  std::vector<Value> rows;
  std::string want = "{\n  \"rows\": [";
  for (int i = 0; i < 30000; ++i) {
    const std::string name = fmt::format("r{}", i);
    rows.push_back(b.obj({{"n", b.integer(i)}, {"tags", b.list({b.str(name), b.boolean(i % 2 == 0)})}}));
    // Rows sit at depth 2, hence four spaces: each piece has to carry the list's depth, and take
    // its comma from the index in the whole list, not in the piece.
    want += fmt::format("{}\n    {{\n      \"n\": {},\n      \"tags\": [\n        \"{}\",\n        {}\n      ]\n    }}",
                        i ? "," : "", i, name, i % 2 == 0 ? "true" : "false");
  }
  want += "\n  ]\n}";
  Value v = b.obj({{"rows", b.doc.list(rows)}});
  EXPECT_EQ(json(v), want);
  ScratchDir dir;
  ASSERT_TRUE(converter::writeJSON(v, dir.file("out.json")));
  EXPECT_EQ(dir.read("out.json"), want + "\n");  // the file ends with a line feed
}

TEST(JSONWriter, UnrepresentableValuesWriteNothing) {
  ValueBuilder b;
  ScratchDir dir;
  const std::string path = dir.file("out.json");
  converter::Pair pair{Value::integer(1), b.str("x")};
  // The bad numbers are nested, so the check made before writing has to descend into lists and
  // objects.
  struct Case { Value v; const char* error; } cases[] = {
      {b.list({b.num(std::nan(""))}), "JSON cannot hold the number NaN"},
      {b.obj({{"x", b.num(-std::numeric_limits<double>::infinity())}}), "JSON cannot hold the number -Inf"},
      {b.doc.mapping({&pair, 1}), "JSON cannot hold a mapping whose keys are not all strings"},
  };
  for (const auto& c : cases) {
    auto s = converter::writeJSON(c.v, path);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
    // All cases share one path, so a file left behind by any of them would be noticed.
    EXPECT_EQ(dir.read("out.json"), "<missing>");
  }
}

TEST(JSONWriter, WritesTheFile) {
  ValueBuilder b;
  ScratchDir dir;
  ASSERT_TRUE(converter::writeJSON(b.obj({{"a", b.str("x")}}), dir.file("out.json")));
  EXPECT_EQ(dir.read("out.json"), "{\n  \"a\": \"x\"\n}\n");
  // Null is writable JSON, so this failure comes from opening the file.
  auto s = converter::writeJSON(b.null(), dir.file("missing/out.json"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "open " + dir.file("missing/out.json") + ": No such file or directory");
}

}  // namespace
