#include "converter/value/list_runs.h"

#include "converter/value/json_reader.h"
#include "converter/value/json_writer.h"
#include "converter/value/yaml_writer.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using converter::Arena;
using converter::ListRuns;
using converter::Value;
using testing_support::ScratchDir;

// The file writeJSON / writeYAML make of the whole value of `text`.
std::string serial(const std::string& text, bool yaml, const ScratchDir& dir) {
  auto doc = converter::readJSON(text);
  EXPECT_TRUE(doc) << text;
  if (!doc) return "<unreadable>";
  const std::string path = dir.file("serial");
  EXPECT_TRUE(yaml ? converter::writeYAML(doc->root, path) : converter::writeJSON(doc->root, path));
  return dir.read("serial");
}

// A top-level array written run by run gives the bytes of the whole value
// written at once, however the runs are cut.
TEST(ListRuns, WriteLikeTheWholeValue) {
  std::string records = "[";
  for (int i = 0; i < 300; ++i) {
    records += fmt::format("{}{{\"id\": {}, \"name\": \"n{}, [x]\", \"tags\": [\"a\", {}], \"sub\": {{\"z\": null, \"a\": {}}}}}",
                           i ? ",\n" : "\n", i, i, i % 2 ? "true" : "false", i * 0.5);
  }
  records += "\n]\n";
  const std::vector<std::string> texts = {
      records,
      "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]",
      "  \n\t[\"a,b\", \"c\\\"],[d\", \"\\\\\", \"e\\u00e9\\ud83d\\ude00\", \"\\n\\t<&>\", \"\xc3\xa9\\u2028\"]  \n",
      "[{}, [], {\"\": \"\"}, [[]], [{}], -0, 1e3, 1.5e-7, 18446744073709551615, -9223372036854775808, 123456789012345678901234]",
      "[{\"k\": 1, \"k\": 2, \"a\": {\"b\": [1, {\"c\": \"d\"}]}}, \"null\", \"yes\", \"- x\", \"a: b\", \"line\\nfeed\\n\", \"\"]",
      "[[[[[[1]]]]], {\"x\": [[[2, 3]]]}, 4, 5, 6, 7, 8]",
      // Runs of backslashes and quoted brackets and commas across every place a text can be cut.
      "[\"\\\\\\\"],[\", \"a\\\\\", \"\\\"\\\\\\\"\", \"[{,}]\", {\"]\": \"}\", \",\": [\",\"]}, \"\\\\\\\\\", \"\\\\\"]",
  };
  ScratchDir dir;
  for (const std::string& text : texts) {
    const std::string json = serial(text, false, dir), yaml = serial(text, true, dir);
    int cut = 0;
    for (size_t piece : {1, 2, 3, 4, 5, 6, 7, 8, 16, 64, 1000}) {
      std::optional<ListRuns> runs = converter::readJSONListRuns(text, piece);
      if (!runs) continue;
      ++cut;
      const std::string path = dir.file("runs");
      auto done = converter::writeJSONRuns(*runs, path);
      ASSERT_TRUE(done && *done) << text << " / " << piece;
      EXPECT_EQ(dir.read("runs"), json) << text << " / " << piece;
      done = converter::writeYAMLRuns(*runs, path);
      ASSERT_TRUE(done && *done) << text << " / " << piece;
      EXPECT_EQ(dir.read("runs"), yaml) << text << " / " << piece;
    }
    EXPECT_GT(cut, 0) << text;
  }
}

// A text with a fault anywhere, or one too deep, is either not cut or not
// written: nothing is created and the whole-text reader is left to tell what
// is wrong.
TEST(ListRuns, FaultsCreateNothing) {
  std::string deep = "[1, 2, 3, " + std::string(1000, '[') + std::string(1000, ']') + ", 4]";
  const std::vector<std::string> bad = {
      "[1, 2, 3, 4, 5,]", "[1, 2, 3, 4, 5] , 6]", "[1, 2, , 3, 4, 5]", "[1, 2, 3, 4, 5", "[1, 2, 3, 4, 5]]",
      "[1, \"2, 3, 4, 5]", "[1, 2, 3, 4, 5] x", "[1, 2, 3, 4, 1e400]", "[1, 2, 3, \"\\x\", 5]", "[1, 2, 3, 4, \"\xff\"]",
      "[1, 2, 3, 4, 5] [", deep, "[1, 2, 3, 4, 5]" + std::string(1001, '['), "[1, 2, 3, 4, 5]" + std::string(1001, '{') + "\"",
  };
  ScratchDir dir;
  for (const std::string& text : bad) {
    ASSERT_FALSE(converter::readJSON(text)) << text;
    for (size_t piece : {1, 3}) {
      std::optional<ListRuns> runs = converter::readJSONListRuns(text, piece);
      if (!runs) continue;
      for (bool yaml : {false, true}) {
        auto done = yaml ? converter::writeYAMLRuns(*runs, dir.file("out")) : converter::writeJSONRuns(*runs, dir.file("out"));
        ASSERT_TRUE(done) << text;
        EXPECT_FALSE(*done) << text;
        EXPECT_EQ(dir.read("out"), "<missing>") << text;
        EXPECT_EQ(testing_support::listDir(dir.path()).size(), 0u) << text;
      }
    }
  }
  // A nesting just within the bound is cut and written.
  std::string within = "[1, 2, 3, " + std::string(999, '[') + std::string(999, ']') + ", 4]";
  std::optional<ListRuns> runs = converter::readJSONListRuns(within, 2);
  ASSERT_TRUE(runs);
  auto done = converter::writeJSONRuns(*runs, dir.file("out"));
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(dir.read("out"), serial(within, false, dir));
}

// A value the writer refuses, or a run that cannot be read, in the last
// run, leaves no file, whether it is found before the file is begun or
// while it is written (runs read once).
TEST(ListRuns, RefusedValuesCreateNothing) {
  ListRuns runs;
  runs.count = 3;
  runs.scratch = [] { return std::make_unique<converter::RunScratch>(); };
  ScratchDir dir;
  for (bool checkFirst : {true, false}) {
    for (bool unreadable : {false, true}) {
      runs.checkFirst = checkFirst;
      runs.read = [unreadable](size_t run, converter::RunScratch&, Arena&, std::vector<Value>& items) -> Status {
        items.push_back(Value::integer(int64_t(run)));
        if (run == 2 && unreadable) return errorf("no");
        if (run == 2) items.push_back(Value::number(std::nan("")));
        return {};
      };
      auto done = converter::writeJSONRuns(runs, dir.file("out.json"));
      ASSERT_TRUE(done);
      EXPECT_FALSE(*done);
      EXPECT_EQ(testing_support::listDir(dir.path()).size(), 0u);
    }
  }
  runs.checkFirst = true;
  // Without it, the runs are written in order.
  runs.read = [](size_t run, converter::RunScratch&, Arena&, std::vector<Value>& items) -> Status {
    items.push_back(Value::integer(int64_t(run)));
    return {};
  };
  auto done = converter::writeJSONRuns(runs, dir.file("out.json"));
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(dir.read("out.json"), "[\n  0,\n  1,\n  2\n]\n");
  done = converter::writeYAMLRuns(runs, dir.file("out.yaml"));
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(dir.read("out.yaml"), "- 0\n- 1\n- 2\n");
  // The output's own errors are reported as writeJSON reports them.
  auto s = converter::writeJSONRuns(runs, dir.file("missing/out.json"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "open " + dir.file("missing/out.json") + ": No such file or directory");
}

}  // namespace
