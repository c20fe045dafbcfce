/*
 * Checks the path helpers against tables of literal inputs and expected text. Cleaning, joining
 * and splitting are compared with fixed answers, and the three extension helpers share one table.
 * The last test uses cleanPath as the reference for isClean, and dirPath as the reference for
 * cleanDirPath.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, CleanPath) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "."}, {".", "."}, {"./a.png", "a.png"}, {"a//b/", "a/b"}, {"a/./b/../c", "a/c"},
      {"/../a", "/a"}, {"../../a", "../../a"}, {"a/..", "."}, {"/", "/"}, {"photos/", "photos"},
  };
  for (auto& c : cases) EXPECT_EQ(paths::cleanPath(c.in), c.out) << c.in;
}

TEST(Paths, JoinDirBase) {
  // The joined text "./a.webp" loses its "." element in cleaning.
  EXPECT_EQ(paths::joinPath(".", "a.webp"), "a.webp");
  EXPECT_EQ(paths::joinPath("out/", "Cat.png"), "out/Cat.png");
  EXPECT_EQ(paths::joinPath("", ""), "");
  EXPECT_EQ(paths::dirPath("photos/Cat.JPG"), "photos");
  EXPECT_EQ(paths::dirPath("Cat.JPG"), ".");
  EXPECT_EQ(paths::dirPath("/a"), "/");
  EXPECT_EQ(paths::baseName("photos/"), "photos");
  EXPECT_EQ(paths::baseName(""), ".");
}

TEST(Paths, Extensions) {
  struct Case { const char* path; const char* literal; const char* key; const char* stem; } cases[] = {
      {"a/photo.JPG", ".JPG", "jpg", "photo"}, {"archive.tar.gz", ".gz", "gz", "archive.tar"}, {".env", ".env", "env", ""},
      {"README", "", "", "README"}, {"photos.d/README", "", "", "README"}, {"name.", ".", "", "name"},
      // the Kelvin sign lower-cases to a plain k
      {"clip.MKV", ".MKV", "mkv", "clip"}, {"clip.M\u212AV", ".M\u212AV", "mkv", "clip"},
  };
  // In the Kelvin sign case the literal extension keeps the sign's three UTF-8 bytes, while the
  // key holds a one-byte "k".
  for (auto& c : cases) {
    EXPECT_EQ(paths::literalExtension(c.path), c.literal) << c.path;
    EXPECT_EQ(paths::extensionOf(c.path), c.key) << c.path;
    EXPECT_EQ(paths::stemOf(c.path), c.stem) << c.path;
  }
}

TEST(Paths, IsCleanAgreesWithCleanPath) {
  // Names such as "..a" and "a/..b" only begin with dots, so they must count as ordinary elements.
  const char* cases[] = {"",     ".",    "..",    "/",    "//",    "a",    "a/",    "/a",    "a//b", "./a",
                         "a/.",  "a/..", "../a",  "../..", "../../a", "a/../b", "/..", "/../a", "..a", "a/..b",
                         ".a/b", "a/b/c", "/a/b", "../a/..", "a/./b", "x/y/"};
  for (const char* path : cases) {
    const bool clean = paths::cleanPath(path) == path;
    EXPECT_EQ(paths::isClean(path), clean) << path;
    // cleanDirPath requires a clean path, so the two are compared only for those.
    if (clean) EXPECT_EQ(paths::cleanDirPath(path), paths::dirPath(path)) << path;
  }
}

}  // namespace
