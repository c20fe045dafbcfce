/*
 * Checks single-name matching against a table of cases, then expands arguments inside a scratch
 * folder of empty files. Expansion reads relative patterns from the current directory, so that
 * test moves the whole process there and returns before it compares results.
 */
#include "cmd/globs.h"

#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using cmd::expandGlobs;
using cmd::matchPattern;

TEST(Globs, Match) {
  // "[]a]" is malformed because a class needs a member before its "]". "*[" is malformed whatever
  // the name, since the whole pattern is checked before matching.
  struct Case { const char* pattern; const char* name; bool match; bool malformed; } cases[] = {
      {"*.png", "a.png", true, false},   {"*.png", ".c.png", true, false}, {"*.png", "b.PNG", false, false},
      {"?.png", "a.png", true, false},   {"?.png", "ab.png", false, false}, {"[a-c]x", "bx", true, false},
      {"[^a-c]x", "bx", false, false},   {"[^a-c]x", "dx", true, false},  {"\\*", "*", true, false},
      {"\\*", "a", false, false},        {"[a", "a", false, true},         {"a\\", "a", false, true},
      {"[]a]", "a", false, true},        {"*[", "x", false, true},         {"\u00e9?", "\u00e9\u00e8", true, false},
      {"a*b*c", "axxbyyc", true, false}, {"a*b", "a/b", false, false},
  };
  for (auto& c : cases) {
    bool malformed = false;
    EXPECT_EQ(matchPattern(c.pattern, c.name, &malformed), c.match) << c.pattern << " " << c.name;
    EXPECT_EQ(malformed, c.malformed) << c.pattern;
  }
}

TEST(Globs, Expand) {
  testing_support::ScratchDir dir;
  dir.write("a.png", "");
  dir.write("b.PNG", "");
  dir.write(".c.png", "");
  dir.write("photos/z.png", "");
  dir.write("photos/y.png", "");
  dir.write("more/x.png", "");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto got = expandGlobs({"*.png", "./*.png", "photos/*.png", "*/?.png", "*.xyz", "[a", "./photos/", ""});
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(got, (std::vector<std::string>{".c.png", "a.png", ".c.png", "a.png", "photos/y.png", "photos/z.png",
                                           "more/x.png", "photos/y.png", "photos/z.png", "*.xyz", "[a",
                                           "./photos/", ""}));
}

}  // namespace
