// What a run leaves on disk, end to end: the program on scratch folders.
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using testing_support::listDir;
using testing_support::ScratchDir;

struct RunResult {
  int status;
  std::string out, err;
};

RunResult quarvel(const std::vector<std::string>& args, const std::string& cwd) {
  RunResult r;
  r.status = testing_support::runQuarvel(args, cwd, &r.out, &r.err);
  r.err = std::regex_replace(r.err, std::regex("(Converted \\d+ of \\d+ files in )[0-9.hms]+"), "$1T");
  return r;
}

TEST(RunOutputs, FilesThatWouldShareAnOutputGetNamesOfTheirOwn) {
  ScratchDir dir;
  dir.write("a.csv", "k\ncsv\n");
  dir.write("a.json", "[{\"k\": \"json\"}]");
  dir.write("x/012.md", "# x\n");
  dir.write("y/012.md", "# y\n");
  RunResult r = quarvel({"a.csv", "a.json", "--to", "yaml"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.csv -> a.yaml\na.json -> a_converted.yaml\n");
  EXPECT_EQ(dir.read("a.yaml"), "- k: csv\n");
  EXPECT_EQ(dir.read("a_converted.yaml"), "- k: json\n");

  // The "_converted" fallback: a.csv to csv cannot be a.csv itself.
  r = quarvel({"a.csv", "a.json", "--to", "csv"}, dir.path());
  EXPECT_EQ(r.out, "a.csv -> a_converted.csv\na.json -> a_converted_2.csv\n");
  EXPECT_EQ(dir.read("a_converted.csv"), "k\ncsv\n");
  EXPECT_EQ(dir.read("a_converted_2.csv"), "k\njson\n");

  r = quarvel({"x", "y", "-d", "out", "--to", "txt"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x/012.md -> out/012.txt\ny/012.md -> out/012_converted.txt\n");
  EXPECT_EQ(listDir(dir.file("out")), (std::vector<std::string>{"012.txt", "012_converted.txt"}));
  EXPECT_NE(dir.read("out/012.txt"), dir.read("out/012_converted.txt"));
}

}  // namespace
