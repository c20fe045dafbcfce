/*
 * Runs expandGlobs on relative patterns in a scratch folder, which must be the working folder
 * during the call and is left again before the results are compared.
 */
#include "cmd/globs.h"

#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using cmd::expandGlobs;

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
