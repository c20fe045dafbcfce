#include "converter/converter.h"

#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using converter::outputPathFor;
using testing_support::ScratchDir;

TEST(Convert, OutputNaming) {
  struct Case { const char* input; const char* target; const char* dir; const char* output; } cases[] = {
      {"photos/Cat.JPG", "png", "", "photos/Cat.png"},
      {"photos/Cat.JPG", "png", "out", "out/Cat.png"},
      {"./notes.md", "html", "", "notes.html"},
      {".env", "json", "", ".json"},
      {"a.tar.gz", "json", "", "a.tar.json"},
      {"a.json", "json", "", "a_converted.json"},
      {"./a.json", "json", "", "a_converted.json"},
      {"Photo.JPEG", "webp", "", "Photo.webp"},
      {"README", "txt", "", "README.txt"},
  };
  for (auto& c : cases) EXPECT_EQ(outputPathFor(c.input, c.target, c.dir), c.output) << c.input;
}

TEST(Convert, UnknownCategoryIsRefused) {
  auto r = converter::Convert("a.tar.gz", "json", "");
  EXPECT_EQ(r.InputPath, "a.tar.gz");
  EXPECT_EQ(r.OutputPath, "a.tar.json");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "unsupported file type: gz");
  r = converter::Convert("Makefile", "json", "");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "unsupported file type: ");
}

TEST(Convert, ListedFilesAreNeverTargets) {
  // a.csv -> json and a.json -> csv would otherwise overwrite each other.
  std::vector<std::string> listed = {"a.csv", "a.json", "a_converted.json"};
  EXPECT_EQ(outputPathFor("a.csv", "json", "", listed), "a_converted_2.json");
  EXPECT_EQ(outputPathFor("a.json", "csv", "", listed), "a_converted.csv");
  EXPECT_EQ(outputPathFor("x/b.png", "webp", "", listed), "x/b.webp");
}

TEST(Convert, SameFileByAnotherSpelling) {
  ScratchDir dir;
  dir.write("a.json", "{}");
  dir.write("a.yaml", "x: 1");
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("link").c_str()), 0);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::vector<std::string> listed = {"a.json", "a.yaml"};
  // -d naming the input's own folder by its absolute path, or through a link
  std::string absolute = outputPathFor("a.json", "json", dir.path());
  std::string linked = outputPathFor("a.json", "json", "link");
  // link/a.yaml is the listed a.yaml itself
  std::string listedTwin = outputPathFor("a.json", "yaml", "link", listed);
  std::string fresh = outputPathFor("a.json", "toml", "link", listed);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(absolute, dir.path() + "/a_converted.json");
  EXPECT_EQ(linked, "link/a_converted.json");
  EXPECT_EQ(listedTwin, "link/a_converted.yaml");
  EXPECT_EQ(fresh, "link/a.toml");
}

}  // namespace
