// What a run leaves on disk, end to end: the program on scratch folders.
#include "process/process.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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

// What is not a regular file is never read: reported when named, left out
// silently when found in a folder, and the rest converts.
TEST(RunOutputs, OnlyRegularFilesAreRead) {
  ScratchDir dir;
  dir.write("folder/good.csv", "k\nv\n");
  ASSERT_EQ(::mkfifo(dir.file("folder/pipe.csv").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("folder/zero.txt").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("folder/dir.csv").c_str(), 0755), 0);
  RunResult r = quarvel({"folder", "--to", "json"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "folder/good.csv -> folder/good.json\n");
  EXPECT_EQ(r.err, "Converted 1 of 1 files in T\n");

  r = quarvel({"folder/pipe.csv", "folder/zero.txt", "folder/dir.csv", "folder/good.csv", "--to", "yaml"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "folder/good.csv -> folder/good.yaml\n");
  EXPECT_EQ(r.err,
            "folder/pipe.csv: not a regular file\nfolder/zero.txt: not a regular file\n"
            "folder/dir.csv: no supported files\nConverted 1 of 4 files in T (3 failed)\n");
}

// Links at the output path are replaced by the new file; what they led to stays.
TEST(RunOutputs, LinksAtTheOutputPathAreReplaced) {
  ScratchDir dir;
  dir.write("in.csv", "k\nv\n");
  dir.write("victim.yaml", "keep: me\n");
  dir.write("elsewhere/other.txt", "untouched");
  ASSERT_EQ(::symlink("victim.yaml", dir.file("in.json").c_str()), 0);
  RunResult r = quarvel({"in.csv", "victim.yaml", "--to", "json"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("victim.yaml"), "keep: me\n");
  EXPECT_EQ(dir.read("in.json"), "[\n  {\n    \"k\": \"v\"\n  }\n]\n");
  struct stat st{};
  ASSERT_EQ(::lstat(dir.file("in.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A hard link, and a link to a file outside the output folder.
  ASSERT_EQ(::unlink(dir.file("in.json").c_str()), 0);
  ASSERT_EQ(::link(dir.file("victim.yaml").c_str(), dir.file("in.json").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("elsewhere/other.txt").c_str(), dir.file("in.tsv").c_str()), 0);
  r = quarvel({"in.csv", "--to", "json"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  r = quarvel({"in.csv", "--to", "tsv"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("victim.yaml"), "keep: me\n");
  EXPECT_EQ(dir.read("elsewhere/other.txt"), "untouched");
  EXPECT_EQ(dir.read("in.tsv"), "k\nv\n");
  EXPECT_FALSE(testing_support::hasTemporaries(dir.path()));
}

// A refusal and a failure leave what stood at the output path as it was.
TEST(RunOutputs, RefusalsAndFailuresTouchNothing) {
  ScratchDir dir;
  // Images made by Debian's ffmpeg: a small one, and one too wide for JPEG.
  for (const auto& [name, size] : {std::pair{"photo.png", "4x4"}, {"wide.png", "70000x2"}}) {
    process::Result made = process::run(process::Command{
        "/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", std::string("color=red:s=") + size, "-frames:v", "1",
                            dir.file(name)}});
    ASSERT_TRUE(made.status) << made.output;
  }
  dir.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "truncated");
  dir.write("photo.txt", "notes\n");
  dir.write("wide.jpg", "earlier wide jpeg");
  dir.write("broken.jpg", "earlier broken jpeg");
  dir.write("a.json", "{\"a\": ");
  dir.write("a.yaml", "earlier: yaml\n");
  RunResult r = quarvel({"photo.png", "--to", "txt"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: no listed file converts to txt\n");
  r = quarvel({"wide.png", "broken.png", "--to", "jpg"}, dir.path());
  EXPECT_EQ(r.status, 1);
  r = quarvel({"a.json", "--to", "yaml"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("photo.txt"), "notes\n");
  EXPECT_EQ(dir.read("wide.jpg"), "earlier wide jpeg");
  EXPECT_EQ(dir.read("broken.jpg"), "earlier broken jpeg");
  EXPECT_EQ(dir.read("a.yaml"), "earlier: yaml\n");
  EXPECT_FALSE(testing_support::hasTemporaries(dir.path()));
}

// Two runs at once into one folder: the output is one run's complete file.
TEST(RunOutputs, TwoRunsAtOnceNeverMix) {
  ScratchDir dir;
  std::string one = "k\n", two = "k\n";
  for (int i = 0; i < 200000; ++i) {
    one += "first\n";
    two += "second\n";
  }
  dir.write("x/data.csv", one);
  dir.write("y/data.csv", two);
  RunResult a, b;
  std::thread first([&] { a = quarvel({"x/data.csv", "-d", "out", "--to", "tsv"}, dir.path()); });
  std::thread second([&] { b = quarvel({"y/data.csv", "-d", "out", "--to", "tsv"}, dir.path()); });
  first.join();
  second.join();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  const std::string got = dir.read("out/data.tsv");
  EXPECT_TRUE(got == one || got == two) << got.size();
  EXPECT_EQ(listDir(dir.file("out")), std::vector<std::string>{"data.tsv"});
}

}  // namespace
