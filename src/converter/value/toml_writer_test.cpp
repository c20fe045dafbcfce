/*
 * Checks the TOML writer's exact output, its refusals, its count of dropped nulls and its handling
 * of the file. Most cases build a value, render it in memory and compare the whole text, so that
 * order, indentation and blank lines are all pinned. The last test writes one path repeatedly and
 * looks at content, permissions and the directory listing.
 */
#include "converter/value/toml_writer.h"

#include "testing/scratch.h"
#include "testing/values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace {

using converter::Value;
using testing_support::ScratchDir;
using testing_support::ValueBuilder;

// Failures come back as text with an `ERROR: ` prefix, so successes and refusals can be compared
// alike; any partial output is discarded.
std::string toml(const Value& v) {
  std::string out;
  auto s = converter::appendTOML(out, v);
  return s ? out : "ERROR: " + s.error().text();
}

TEST(TOMLWriter, DocumentLayout) {
  ValueBuilder b;
  // The double 1000000 already has an exponent and gets no `.0`, the double 30 needs one, and the
  // integer 8080 must stay without.
  EXPECT_EQ(toml(b.obj({{"n", b.num(1000000)}, {"f", b.num(30)}, {"i", b.integer(8080)}})), "n = 1e+06\nf = 30.0\ni = 8080\n");
  // `name` moves ahead of `server` because it is plain, while `port` stays before `host`: within a
  // group the source order holds.
  EXPECT_EQ(toml(b.obj({{"server", b.obj({{"port", b.integer(8080)}, {"host", b.str("h")}})}, {"name", b.str("x")}})),
            "name = \"x\"\n\n[server]\n  port = 8080\n  host = \"h\"\n");
  Value rows = b.list({b.obj({{"name", b.str("Alice")}, {"age", b.str("30")}}), b.obj({{"name", b.str("Bob")}, {"age", b.str("25")}})});
  EXPECT_EQ(toml(b.obj({{"data", rows}})),
            "[[data]]\n  name = \"Alice\"\n  age = \"30\"\n\n[[data]]\n  name = \"Bob\"\n  age = \"25\"\n");
  // Deeper tables: no blank line before nested headers, but before every [[...]] block.
  Value deep = b.obj({{"a", b.obj({{"b", b.obj({{"c", b.integer(1)}})}, {"l", b.list({b.obj({{"x", b.integer(1)}})})}, {"z", b.boolean(true)}})}});
  EXPECT_EQ(toml(deep), "[a]\n  z = true\n  [a.b]\n    c = 1\n\n  [[a.l]]\n    x = 1\n");
  EXPECT_EQ(toml(b.obj({{"a", b.null()}, {"b", b.num(2)}})), "b = 2.0\n");
  EXPECT_EQ(toml(b.obj({})), "");
  EXPECT_EQ(toml(b.null()), "");
  // An empty object still gets its header, but an empty list is a plain value and so comes first.
  EXPECT_EQ(toml(b.obj({{"e", b.obj({})}, {"l", b.list({})}})), "l = []\n\n[e]\n");
}

TEST(TOMLWriter, Values) {
  ValueBuilder b;
  converter::DateTime local;
  local.kind = converter::DateTime::Kind::LocalDate;
  local.year = 1979; local.month = 5; local.day = 27;
  Value v = b.obj({
      {"s", b.str("\b\t\n\f\r\"\\\x01\x7f\xc3\xa9")},
      {"nums", b.list({b.num(std::nan("")), b.num(std::numeric_limits<double>::infinity()), b.num(-std::numeric_limits<double>::infinity()),
                       b.num(-0.0), b.num(1.5), b.num(1e-5), b.num(123456)})},
      {"mixed", b.list({b.integer(1), b.obj({{"b", b.str("x")}, {"a", b.null()}, {"c", b.list({b.boolean(false)})}}), b.obj({})})},
      {"d", b.doc.dateTime(local)},
      {"a b", b.integer(1)},
      {"", b.integer(2)},
      {"k_-9", b.integer(3)},
  });
  EXPECT_EQ(toml(v),
            "s = \"\\b\\t\\n\\f\\r\\\"\\\\\\u0001\\u007F\xc3\xa9\"\n"
            "nums = [nan, inf, -inf, -0.0, 1.5, 1e-05, 123456.0]\n"
            "mixed = [1, {b = \"x\", c = [false]}, {}]\n"
            "d = 1979-05-27\n"
            "\"a b\" = 1\n"
            "\"\" = 2\n"
            "k_-9 = 3\n");
  EXPECT_EQ(toml(b.num(42)), "42.0");
  EXPECT_EQ(toml(b.list({b.str("a"), b.integer(1)})), "[\"a\", 1]");
}

TEST(TOMLWriter, Refusals) {
  ValueBuilder b;
  converter::Pair pair{Value::integer(1), b.str("x")};
  // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer, so it is the
  // smallest value refused for its size.
  struct Case { Value v; const char* error; } cases[] = {
      {b.list({b.obj({{"a", b.integer(1)}})}), "only a table may stand at the top level of a TOML document"},
      {b.obj({{"big", Value::unsignedInteger(9223372036854775808ull)}}),
       "TOML cannot hold the integer 9223372036854775808: it is above the signed 64-bit range"},
      {b.obj({{"m", b.doc.mapping({&pair, 1})}}), "TOML cannot hold a mapping whose keys are not all strings"},
      {b.obj({{"s", b.str("\xff")}}), "TOML cannot hold text that is not valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml(c.v), std::string("ERROR: ") + c.error);
}

// TOML has no null: every one is left out, and counted.
TEST(TOMLWriter, NullsAreLeftOutAndCounted) {
  ValueBuilder b;
  // A list that loses its only element stays as `[]`: in the second case `x` and the null inside
  // `y` make the count 2, yet `y` is still written.
  struct Case {
    Value v;
    const char* toml;
    size_t dropped;
  } cases[] = {
      {b.obj({{"a", b.list({b.integer(1), b.null(), b.integer(2)})}, {"n", b.null()}}), "a = [1, 2]\n", 2},
      {b.obj({{"t", b.obj({{"x", b.null()}, {"y", b.list({b.null()})}})}}), "[t]\n  y = []\n", 2},
      {b.null(), "", 1},
      {b.obj({{"a", b.integer(1)}}), "a = 1\n", 0},
  };
  for (const Case& c : cases) {
    std::string out;
    // Set to zero for each case because the writer adds to the count.
    size_t dropped = 0;
    ASSERT_TRUE(converter::appendTOML(out, c.v, &dropped));
    EXPECT_EQ(out, c.toml);
    EXPECT_EQ(dropped, c.dropped) << c.toml;
  }
}

TEST(TOMLWriter, StreamsToTheFileAndKeepsTheEarlierOneOnFailure) {
  ValueBuilder b;
  ScratchDir dir;
  const std::string path = dir.file("out.toml");
  ASSERT_TRUE(converter::writeTOML(b.obj({{"a", b.integer(1)}}), path));
  EXPECT_EQ(dir.read("out.toml"), "a = 1\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A list holding one empty object is still a list of tables, so it is refused at the top before
  // any text is made. The earlier content must survive, with no other file left beside it.
  auto s = converter::writeTOML(b.list({b.obj({})}), path);
  ASSERT_FALSE(s);
  EXPECT_EQ(dir.read("out.toml"), "a = 1\n");
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"out.toml"});
  // A dropped null is a success with no text, so here the earlier content is replaced by an empty
  // file.
  ASSERT_TRUE(converter::writeTOML(b.null(), path));
  EXPECT_EQ(dir.read("out.toml"), "");
  ASSERT_TRUE(converter::writeTOML(b.num(42), path));
  EXPECT_EQ(dir.read("out.toml"), "42.0");
}

}  // namespace
